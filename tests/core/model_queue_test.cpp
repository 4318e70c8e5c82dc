#include "core/model_queue.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// The model queue took the place of the plain blocking queue: the consumer waits for the producer and
// gets every piece in order, and it can take everything queued at once.
TEST(ModelQueue, ConsumerWaitsForProducersInOrder) {
    orvant::ModelQueue queue;
    EXPECT_FALSE(queue.try_pop().has_value());

    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i)
            queue.push(std::to_string(i));
    });
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(std::get<std::string>(queue.pop()), std::to_string(i));
    producer.join();
    EXPECT_EQ(queue.size(), 0u);

    queue.push("late");
    queue.push(orvant::ModelItem{});
    std::deque<orvant::ModelItem> all;
    queue.pop_all(all);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(std::get<std::string>(all[0]), "late");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(all[1]));
}

// The stop reason travels with the queue of its own reply, not through a value shared by every call.
TEST(ModelQueue, StopReasonBelongsToItsQueue) {
    orvant::ModelQueue first, second;
    EXPECT_EQ(first.stop_reason(), std::nullopt);
    std::thread([&] { first.set_stop_reason("max_tokens"); }).join();
    second.set_stop_reason("end_turn");
    EXPECT_EQ(first.stop_reason(), std::optional<std::string>("max_tokens"));
    EXPECT_EQ(second.stop_reason(), std::optional<std::string>("end_turn"));
}

} // namespace
