#pragma once

// An unbounded channel with many senders and one receiver. Values cross by move. The receiver sees
// "disconnected" once every sender is gone and the queue is empty; a send fails once the receiver
// is gone. A receiver that waits in poll(2) rather than in `recv` hands the channel a `Wakeup`,
// which every send and the last sender's going notify.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "kesmarin/wakeup.hpp"

namespace kesmarin {

enum class RecvError { Empty, Timeout, Disconnected };

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::shared_ptr<Wakeup> wakeup;
};

}  // namespace detail

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone; the value is then dropped.
    bool send(T value) const {
        if (!state_) return false;
        std::shared_ptr<Wakeup> wakeup;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
            wakeup = state_->wakeup;
        }
        state_->ready.notify_one();
        if (wakeup) wakeup->notify();
        return true;
    }

private:
    void release() {
        if (!state_) return;
        bool last;
        std::shared_ptr<Wakeup> wakeup;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
            wakeup = state_->wakeup;
        }
        if (last) {
            state_->ready.notify_all();
            if (wakeup) wakeup->notify();
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // From now on every send, and the last sender's going, notifies `wakeup`; it is notified at
    // once when something is already waiting.
    void notify_to(std::shared_ptr<Wakeup> wakeup) {
        bool waiting;
        {
            std::lock_guard lock(state_->mutex);
            state_->wakeup = wakeup;
            waiting = !state_->queue.empty() || state_->senders == 0;
        }
        if (waiting && wakeup) wakeup->notify();
    }

    // Never waits: Empty when nothing is queued yet.
    std::expected<T, RecvError> try_recv() {
        std::lock_guard lock(state_->mutex);
        return take_locked();
    }

    // Never waits: everything queued so far, in order, taken under one lock.
    std::expected<std::deque<T>, RecvError> try_recv_all() {
        std::deque<T> all;
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) {
            return std::unexpected(state_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
        }
        all.swap(state_->queue);
        return all;
    }

    // Waits for a value or for the last sender to go.
    std::expected<T, RecvError> recv() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take_locked();
    }

    template <class Rep, class Period>
    std::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(state_->mutex);
        if (!state_->ready.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; })) {
            return std::unexpected(RecvError::Timeout);
        }
        return take_locked();
    }

private:
    std::expected<T, RecvError> take_locked() {
        if (state_->queue.empty()) {
            return std::unexpected(state_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
        }
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    // Queued values are dropped with the receiver, so senders stop holding them.
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->wakeup.reset();
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kesmarin
