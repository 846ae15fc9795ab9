/*
 * Runs broker calls one at a time on a thread per lane, so the submitting thread does not wait for
 * them. submit queues a job, serve runs it, and the resulting Outcome goes out on the channel. A
 * job that cannot run yields its Outcome through not_run instead. The Lane and its thread share
 * the queue and flags under one mutex, and share ownership of them, so a thread abandoned by close
 * still has valid state.
 */
#include "lanes.hpp"

#include <exception>

#include "app.hpp"  // Outcome is instantiated with App complete (GCC 12 needs it)
#include "debug_log.hpp"

namespace kesmarin::tui {

using SteadyClock = std::chrono::steady_clock;

Result<Lane> Lane::start(std::string name, SharedBrokerHandle handle, Sender<Outcome> outcomes) {
    auto shared = std::make_shared<Shared>(std::move(handle), std::move(outcomes));
    auto thread = start_thread(std::move(name), [shared] { serve(shared); });
    if (!thread) return fail(thread.error());
    return Lane(std::move(shared), std::move(*thread));
}

Lane::~Lane() {
    // A moved-from Lane has no shared state and nothing to close. Zero grace means destruction
    // does not wait for a running call.
    if (shared_) (void)close(std::chrono::milliseconds(0));
}

void Lane::serve(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        LaneJob job;
        {
            std::unique_lock lock(shared->mutex);
            shared->ready.wait(lock, [&] { return shared->closed || !shared->jobs.empty(); });
            if (shared->closed) return;  // the waiting jobs went back with the close
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
            // Urgent jobs sit at the front, so while the count is above zero the job just taken
            // was one of them.
            if (shared->urgent > 0) --shared->urgent;
            // Set under the same lock as the pop, so idle() cannot see an empty queue while a job
            // is about to start.
            shared->running = true;
        }
        Outcome outcome;
        if (job.start_by && SteadyClock::now() > *job.start_by) {
            outcome = job.not_run(std::string(kNotRunStale));
        } else {
            try {
                // The lock is released here, so submit and close are not held up by a slow broker
                // call.
                outcome = job.run(*shared->handle);
            } catch (const std::exception& e) {
                // An exception leaving the thread function would end the program.
                outcome = job.not_run(fmt::format("failed: {}", e.what()));
            }
        }
        // The outcome is on the channel before the lane counts as idle again.
        if (outcome) (void)shared->outcomes.send(std::move(outcome));
        std::lock_guard lock(shared->mutex);
        shared->running = false;
    }
}

bool Lane::idle() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->running && shared_->jobs.empty();
}

void Lane::submit(LaneJob job, bool urgent) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->closed) {
            if (urgent) {
                // Urgent jobs keep their own order ahead of the rest: with U1, a, b queued and a
                // count of 1, U2 goes in at index 1, giving U1, U2, a, b.
                shared_->jobs.insert(shared_->jobs.begin() + static_cast<std::ptrdiff_t>(shared_->urgent++), std::move(job));
            } else {
                shared_->jobs.push_back(std::move(job));
            }
            shared_->ready.notify_one();
            return;
        }
    }
    if (Outcome outcome = job.not_run(std::string(kNotRunClosed))) (void)shared_->outcomes.send(std::move(outcome));
}

bool Lane::close(std::chrono::milliseconds grace) {
    std::deque<LaneJob> waiting;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        // The jobs are taken out under the lock and answered after it, so not_run can use the lane
        // without deadlock.
        waiting.swap(shared_->jobs);
        shared_->urgent = 0;
    }
    shared_->ready.notify_all();
    for (LaneJob& job : waiting) {
        if (Outcome outcome = job.not_run(std::string(kNotRunClosed))) (void)shared_->outcomes.send(std::move(outcome));
    }
    const bool ended = thread_.join_for(grace);
    if (!ended && grace.count() > 0) debug_log("a broker call was still running when its lane closed; it is abandoned");
    return ended;
}

void Lanes::close(std::chrono::milliseconds grace) {
    // Both lanes share one grace period: of 500 ms, a trading lane that takes 300 leaves 200 for
    // data, and one that uses it all leaves 0.
    const auto until = SteadyClock::now() + grace;
    (void)trading.close(grace);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
    (void)data.close(std::max(left, std::chrono::milliseconds(0)));
}

Result<Lanes> start_lanes(const SharedBrokerHandle& handle, const Sender<Outcome>& outcomes) {
    auto trading = Lane::start("lane-trading", handle, outcomes);
    if (!trading) return fail(trading.error());
    auto data = Lane::start("lane-data", handle, outcomes);
    // Returning here destroys the trading lane already started, which closes it.
    if (!data) return fail(data.error());
    return Lanes{std::move(*trading), std::move(*data)};
}

}  // namespace kesmarin::tui
