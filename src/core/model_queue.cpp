/*
 * Passes items from a producer to a waiting consumer, with the deque, the waiting flag and the
 * stop reason under one mutex. A consumer that finds nothing sets the flag and sleeps on the
 * atomic counter; the next push clears the flag and raises the counter.
 */
#include "core/model_queue.h"

namespace orvant {

void ModelQueue::push(ModelItem item) {
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
        // One wake-up per wait: pieces pushed before the stream is running again need none.
        wake = m_waiting;
        m_waiting = false;
    }
    if (wake) {
        m_wakeups.fetch_add(1);
        m_wakeups.notify_one();
    }
}

void ModelQueue::wait_for_items(std::unique_lock<std::mutex>& lock) {
    while (m_items.empty()) {
        // The stream sleeps without the mutex, so waking it never contends with the next push.
        unsigned seen = m_wakeups.load();
        // The counter was read before the mutex is released. A push that slips in before the sleep
        // changes it, so wait returns at once and no wake-up is lost.
        m_waiting = true;
        lock.unlock();
        m_wakeups.wait(seen);
        lock.lock();
    }
    m_waiting = false;
}

ModelItem ModelQueue::pop() {
    std::unique_lock lock(m_mutex);
    wait_for_items(lock);
    ModelItem item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

std::optional<ModelItem> ModelQueue::try_pop() {
    std::lock_guard lock(m_mutex);
    if (m_items.empty())
        return std::nullopt;
    ModelItem item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

void ModelQueue::pop_all(std::deque<ModelItem>& out) {
    std::unique_lock lock(m_mutex);
    wait_for_items(lock);
    // Swapping avoids moving items one by one and leaves the queue with the caller's empty deque.
    if (out.empty()) {
        out.swap(m_items);
    } else {
        for (auto& item : m_items)
            out.push_back(std::move(item));
        m_items.clear();
    }
}

std::size_t ModelQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

void ModelQueue::set_stop_reason(std::optional<std::string> reason) {
    std::lock_guard lock(m_mutex);
    m_stop_reason = std::move(reason);
}

std::optional<std::string> ModelQueue::stop_reason() const {
    std::lock_guard lock(m_mutex);
    return m_stop_reason;
}

} // namespace orvant
