#pragma once

// The queue between one model thread and one event stream: text pieces, then at most one failure,
// then always the end marker.

#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvant {

// Holds the error of a failed call; its text is never sent to the client.
struct ModelFailure {
    std::exception_ptr exc;
};
// Text pieces, then at most one failure, then always the end marker (the empty alternative).
using ModelItem = std::variant<std::monostate, std::string, ModelFailure>;

// Thread-safe, unbounded FIFO between one model thread and one stream. Unlike a plain blocking queue
// it wakes the consumer once per wait (not once per item), the consumer sleeps without holding or
// re-taking the mutex on wake-up, and it can take everything queued under one lock: at the rate a
// fast reply arrives, per-piece wake-ups and lock hand-offs cost more than the rest of the relay.
class ModelQueue {
public:
    void push(ModelItem item);
    // Waits (without polling) until an item is there.
    ModelItem pop();
    std::optional<ModelItem> try_pop();
    // Waits until at least one item is there, then moves every queued item to the end of `out`.
    void pop_all(std::deque<ModelItem>& out);
    std::size_t size() const;
    // The stop reason the model gave with this queue's reply (set before the end marker).
    void set_stop_reason(std::optional<std::string> reason);
    std::optional<std::string> stop_reason() const;

private:
    // Waits until at least one item is there; `lock` holds m_mutex on return.
    void wait_for_items(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::deque<ModelItem> m_items;
    std::optional<std::string> m_stop_reason; // guarded by m_mutex
    bool m_waiting = false;                   // guarded by m_mutex
    std::atomic<unsigned> m_wakeups{0};       // waited on without the mutex
};
// Shared: the model thread may outlive a stream whose client has left.
using ModelQueuePtr = std::shared_ptr<ModelQueue>;

inline ModelQueuePtr make_model_queue() {
    return std::make_shared<ModelQueue>();
}

// Hands each item of `q` before the end marker to `take` (text pieces and failures, in arrival order);
// stops early when `take` returns false.
template <typename Take> void drain_model_queue(ModelQueue& q, Take take) {
    std::deque<ModelItem> batch;
    for (;;) {
        q.pop_all(batch);
        for (; !batch.empty(); batch.pop_front()) {
            ModelItem& item = batch.front();
            if (std::holds_alternative<std::monostate>(item) || !take(item))
                return;
        }
    }
}

// The stream pump: appends each text piece of `q` to `acc` and hands it to `send`, up to the end marker
// or until `send` returns false (then *stopped is set: the client left). Returns the failure's error,
// or null.
template <typename Send>
std::exception_ptr pump_model_queue(ModelQueue& q, std::vector<std::string>& acc, Send send, bool* stopped = nullptr) {
    std::exception_ptr failure;
    if (stopped)
        *stopped = false;
    drain_model_queue(q, [&](ModelItem& item) {
        if (auto* f = std::get_if<ModelFailure>(&item)) {
            failure = f->exc;
            return true;
        }
        const std::string& piece = acc.emplace_back(std::move(std::get<std::string>(item)));
        if (!send(piece)) {
            if (stopped)
                *stopped = true;
            return false;
        }
        return true;
    });
    return failure;
}

} // namespace orvant
