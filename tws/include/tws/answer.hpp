#pragma once

// The receiving side of one request's answer or of a subscription: items in arrival order, then
// an end marker or a failure (an error from TWS for this request, or the connection closing).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tws {

template <class T>
struct Received {
    enum class Kind { item, empty, end, failed };
    Kind kind = Kind::empty;
    std::optional<T> item;
    std::string error;

    bool is_item() const { return kind == Kind::item; }
};

// Shared between the reader thread, which fills it, and the one consumer.
template <class T>
class AnswerQueue {
public:
    void push(T item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            items_.push_back(std::move(item));
        }
        cv_.notify_one();
    }
    void end() { close(std::nullopt); }
    void fail(std::string reason) { close(std::move(reason)); }

    Received<T> try_take() {
        std::lock_guard lock(mutex_);
        return take_locked();
    }
    // Waits for the next item or the close; `timeout` bounds the wait when given.
    Received<T> take(std::optional<std::chrono::milliseconds> timeout) {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return !items_.empty() || closed_; };
        if (timeout) {
            if (!cv_.wait_for(lock, *timeout, ready)) {
                return {Received<T>::Kind::failed, std::nullopt, "no answer from TWS within the time allowed"};
            }
        } else {
            cv_.wait(lock, ready);
        }
        return take_locked();
    }

    // Waits up to `timeout` for the next item or the close; empty when neither came.
    Received<T> poll(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
        return take_locked();
    }

private:
    void close(std::optional<std::string> failure) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            failure_ = std::move(failure);
        }
        cv_.notify_all();
    }
    Received<T> take_locked() {
        if (!items_.empty()) {
            Received<T> r{Received<T>::Kind::item, std::move(items_.front()), {}};
            items_.pop_front();
            return r;
        }
        if (!closed_) return {};
        if (failure_) return {Received<T>::Kind::failed, std::nullopt, *failure_};
        return {Received<T>::Kind::end, std::nullopt, {}};
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<T> items_;
    bool closed_ = false;
    std::optional<std::string> failure_;
};

// Owns the consumer's end; dropping it stops the routing of further messages to it.
template <class T>
class Answer {
public:
    Answer(std::shared_ptr<AnswerQueue<T>> queue, std::function<void()> detach, int request_id = -1)
        : queue_(std::move(queue)), detach_(std::move(detach)), request_id_(request_id) {}
    Answer(Answer&& other) noexcept
        : queue_(std::move(other.queue_)), detach_(std::exchange(other.detach_, nullptr)), request_id_(other.request_id_) {}
    Answer& operator=(Answer&&) = delete;
    Answer(const Answer&) = delete;
    ~Answer() {
        if (detach_) detach_();
    }

    Received<T> next(std::optional<std::chrono::milliseconds> timeout = std::nullopt) { return queue_->take(timeout); }
    Received<T> try_next() { return queue_->try_take(); }
    Received<T> poll(std::chrono::milliseconds timeout) { return queue_->poll(timeout); }
    // The request id the answer belongs to, for the cancel of a subscription; -1 when none.
    int request_id() const { return request_id_; }

private:
    std::shared_ptr<AnswerQueue<T>> queue_;
    std::function<void()> detach_;
    int request_id_;
};

}  // namespace tws
