/*
 * Checks that an empty queue yields no value, that pop() waits for a producer on another thread
 * and keeps its order, and that pop_for() returns an item already queued without needing its
 * limit.
 */
#include "core/blocking_queue.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

TEST(BlockingQueue, ConsumerWaitsForProducersInOrder) {
    orvant::BlockingQueue<std::string> queue;
    EXPECT_FALSE(queue.try_pop().has_value());
    EXPECT_FALSE(queue.pop_for(std::chrono::milliseconds(10)).has_value());

    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i)
            queue.push(std::to_string(i));
    });
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(queue.pop(), std::to_string(i));
    producer.join();
    EXPECT_EQ(queue.size(), 0u);

    queue.push("late");
    EXPECT_EQ(queue.pop_for(std::chrono::seconds(5)), "late");
}

} // namespace
