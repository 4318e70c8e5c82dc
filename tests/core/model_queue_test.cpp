#include "core/model_queue.h"

#include <gtest/gtest.h>
#include <stdexcept>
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

// The pump hands the pieces on in order, keeps the failure for the caller and stops at once when the
// receiver is gone.
TEST(ModelQueue, PumpPiecesFailureAndReceiverGone) {
    {
        orvant::ModelQueue queue;
        queue.push("a");
        queue.push(orvant::ModelFailure{std::make_exception_ptr(std::runtime_error("boom"))});
        queue.push(orvant::ModelItem{});
        std::vector<std::string> acc, sent;
        bool stopped = true;
        auto failure = orvant::pump_model_queue(
            queue, acc, [&](const std::string& piece) { return sent.push_back(piece), true; }, &stopped);
        EXPECT_EQ(acc, (std::vector<std::string>{"a"}));
        EXPECT_EQ(sent, acc);
        EXPECT_FALSE(stopped);
        ASSERT_TRUE(failure);
        EXPECT_THROW(std::rethrow_exception(failure), std::runtime_error);
    }
    orvant::ModelQueue queue;
    for (const char* piece : {"one", "two", "three"})
        queue.push(piece);
    queue.push(orvant::ModelItem{});
    std::vector<std::string> acc;
    bool stopped = false;
    auto failure = orvant::pump_model_queue(
        queue, acc, [](const std::string& piece) { return piece != "two"; }, &stopped);
    EXPECT_FALSE(failure);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(acc, (std::vector<std::string>{"one", "two"}));
}

} // namespace
