/*
 * Lets orders go out one after another, each turn waiting for the one it follows. start returns
 * true once this turn may write; on_socket and end then tell the turns behind how far it got. A
 * turn whose deadline passes while it waits is dropped, and those behind it go on to wait for the
 * one before it.
 */
#include "kesmarin/send_turn.hpp"

#include <algorithm>
#include <utility>

namespace kesmarin {

void SendTurn::follow(std::shared_ptr<SendTurn> before) {
    std::lock_guard lock(mutex_);
    before_ = std::move(before);
}

bool SendTurn::start() {
    std::shared_ptr<SendTurn> ahead;
    {
        std::lock_guard lock(mutex_);
        // Copied out so that waiting on the turn ahead does not hold this turn's own lock.
        ahead = before_;
    }
    while (ahead) {
        if (!wait_behind(ahead)) return drop();
    }
    std::lock_guard lock(mutex_);
    // Passed by the order after it: its deadline came while it waited.
    if (state_ != State::Waiting) return false;
    if (Clock::now() > deadline_) {
        state_ = State::Dropped;
        changed_.notify_all();
        return false;
    }
    state_ = State::Writing;
    before_.reset();
    return true;
}

bool SendTurn::wait_behind(std::shared_ptr<SendTurn>& ahead) {
    std::shared_ptr<SendTurn> next;
    {
        SendTurn& a = *ahead;
        std::unique_lock lock(a.mutex_);
        for (;;) {
            // `next` stays empty here: a turn that was written had itself waited for those before
            // it.
            if (a.state_ == State::Written) break;
            const auto now = Clock::now();
            if (a.state_ == State::Writing && a.passable_at_ && now >= *a.passable_at_) break;
            if (a.state_ == State::Waiting && now >= a.deadline_) {
                // It can no longer go out: taken from it now, so that it never starts late.
                a.state_ = State::Dropped;
                a.changed_.notify_all();
            }
            if (a.state_ == State::Dropped) {
                // A dropped turn still has its before_, which only a start that succeeds clears,
                // so the chain stays whole.
                next = a.before_;
                break;
            }
            if (now > deadline_) return false;
            auto until = a.state_ == State::Waiting ? std::min(a.deadline_, deadline_) : deadline_;
            if (a.state_ == State::Writing && a.passable_at_) until = std::min(until, *a.passable_at_);
            // The latest time point means no deadline; adding to it would overflow.
            if (until == Clock::time_point::max()) {
                a.changed_.wait(lock);
            } else {
                a.changed_.wait_until(lock, until + std::chrono::microseconds(1));
            }
        }
    }
    ahead = std::move(next);
    return true;
}

bool SendTurn::drop() {
    std::lock_guard lock(mutex_);
    if (state_ == State::Waiting) {
        state_ = State::Dropped;
        changed_.notify_all();
    }
    return false;
}

void SendTurn::on_socket(Clock::duration settle) {
    std::lock_guard lock(mutex_);
    // Only the first call while writing counts, so a repeat cannot push the time back.
    if (state_ != State::Writing || passable_at_) return;
    passable_at_ = Clock::now() + settle;
    changed_.notify_all();
}

void SendTurn::end() {
    std::lock_guard lock(mutex_);
    if (state_ == State::Waiting) {
        state_ = State::Dropped;
    } else if (state_ == State::Writing) {
        state_ = State::Written;
    } else {
        return;
    }
    changed_.notify_all();
}

}  // namespace kesmarin
