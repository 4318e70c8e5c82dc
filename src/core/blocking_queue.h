/*
 * A deque behind one mutex, with a condition variable that push signals. Consumers choose how long
 * to wait: pop until an item comes, pop_for up to a limit, and try_pop not at all. Items leave in
 * the order they were pushed.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace orvant {

// Thread-safe FIFO: producers push, one consumer pops and waits without polling.
template <typename T> class BlockingQueue {
public:
    void push(T item) {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(item));
        }
        // Signalled after the lock is released, so the woken consumer need not wait for it.
        m_ready.notify_one();
    }

    T pop() {
        std::unique_lock lock(m_mutex);
        // The test guards against spurious wake-ups and returns at once for an item pushed
        // earlier.
        m_ready.wait(lock, [&] { return !m_items.empty(); });
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    // Absent when nothing arrived within `timeout`.
    template <typename Rep, typename Period> std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_for(lock, timeout, [&] { return !m_items.empty(); }))
            return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    std::optional<T> try_pop() {
        std::lock_guard lock(m_mutex);
        if (m_items.empty())
            return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    // A snapshot: other threads may change the count before the caller uses it.
    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
};

} // namespace orvant
