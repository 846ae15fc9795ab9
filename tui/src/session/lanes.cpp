/*
 * Runs broker calls on worker threads that share one queue, and sends what each job yields back as
 * an Outcome. submit queues a job and links its turn under the mutex; serve takes jobs from the
 * front, runs or refuses them, ends the turn and sends the outcome; close empties the queue and
 * reports those jobs itself. Each thread holds the Shared state by shared_ptr, so a call that
 * outlives its Lane still has its handle and channel.
 */
#include "session/lanes.hpp"

#include <exception>

#include "app/app.hpp"  // Outcome is instantiated with App complete (GCC 12 needs it)
#include "app/debug_log.hpp"

namespace kesmarin::tui {

using SteadyClock = std::chrono::steady_clock;

namespace {

// How many calls of the trading and cancel lanes may wait for their answers at once.
constexpr std::size_t kWideLane = 4;

// Tells the loop that `job` never ran; its turn passes to the next order.
void report_not_run(LaneJob& job, std::string_view why, Sender<Outcome>& outcomes) {
    if (job.turn) job.turn->end();
    if (Outcome outcome = job.not_run(std::string(why))) (void)outcomes.send(std::move(outcome));
}

}  // namespace

Result<Lane> Lane::start(std::string name, SharedBrokerHandle handle, Sender<Outcome> outcomes, std::size_t width) {
    auto shared = std::make_shared<Shared>(std::move(handle), std::move(outcomes));
    std::vector<OwnedThread> threads;
    for (std::size_t i = 0; i < std::max<std::size_t>(width, 1); ++i) {
        auto thread = start_thread(name, [shared] { serve(shared); });
        if (!thread) {
            // The threads already started are waiting on the queue; a Lane around them lets close
            // wake them to end.
            Lane started(std::move(shared), std::move(threads));
            (void)started.close(std::chrono::milliseconds(0));
            return fail(thread.error());
        }
        threads.push_back(std::move(*thread));
    }
    return Lane(std::move(shared), std::move(threads));
}

Lane::~Lane() {
    // A moved-from Lane has no shared state and nothing to close.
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
            // Raised under the same lock as the pop, so idle() cannot see the job as neither
            // waiting nor running.
            ++shared->running;
        }
        Outcome outcome;
        if (job.start_by && SteadyClock::now() > *job.start_by) {
            outcome = job.not_run(std::string(kNotRunStale));
        } else {
            try {
                outcome = job.run(*shared->handle);
            } catch (const std::exception& e) {
                // The exception becomes an outcome, so the turn below still ends and the running
                // count still drops.
                outcome = job.not_run(fmt::format("failed: {}", e.what()));
            }
        }
        if (job.turn) job.turn->end();
        // The outcome is on the channel before the lane counts as idle again.
        if (outcome) (void)shared->outcomes.send(std::move(outcome));
        std::lock_guard lock(shared->mutex);
        --shared->running;
    }
}

bool Lane::idle() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running == 0 && shared_->jobs.empty();
}

void Lane::submit(LaneJob job, bool urgent) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->closed) {
            if (job.turn) {
                // Linked while queueing, under the lock, so the chain follows the order of
                // submission whichever thread takes a job first. The weak pointer keeps no
                // finished turn alive.
                std::weak_ptr<SendTurn>& last = shared_->last_turns[job.account];
                job.turn->follow(last.lock());
                last = job.turn;
            }
            if (urgent) {
                // With two urgent jobs ahead of one plain job, a third urgent one goes in at index
                // 2, before the plain job, and the count becomes 3.
                shared_->jobs.insert(shared_->jobs.begin() + static_cast<std::ptrdiff_t>(shared_->urgent++), std::move(job));
            } else {
                shared_->jobs.push_back(std::move(job));
            }
            shared_->ready.notify_one();
            return;
        }
    }
    report_not_run(job, kNotRunClosed, shared_->outcomes);
}

bool Lane::close(std::chrono::milliseconds grace) {
    std::deque<LaneJob> waiting;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        // Taken out under the lock, so no worker can start a job that is about to be reported as
        // not run.
        waiting.swap(shared_->jobs);
        shared_->urgent = 0;
    }
    shared_->ready.notify_all();
    for (LaneJob& job : waiting) report_not_run(job, kNotRunClosed, shared_->outcomes);
    const auto until = SteadyClock::now() + grace;
    bool ended = true;
    for (OwnedThread& thread : threads_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
        // All threads share one deadline: of 500 ms, a first join that takes 300 leaves 200 for
        // the next. join_for stands before the && so that a thread is still joined after an
        // earlier one ran out of time.
        ended = thread.join_for(std::max(left, std::chrono::milliseconds(0))) && ended;
    }
    if (!ended && grace.count() > 0) debug_log("a broker call was still running when its lane closed; it is abandoned");
    return ended;
}

void Lanes::close(std::chrono::milliseconds grace) {
    const auto until = SteadyClock::now() + grace;
    for (Lane* lane : {&trading, &cancels, &data}) {
        // What one lane uses is gone for the next; with nothing left, a lane is still closed and
        // its waiting jobs reported.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
        (void)lane->close(std::max(left, std::chrono::milliseconds(0)));
    }
}

Result<Lanes> start_lanes(const SharedBrokerHandle& handle, const Sender<Outcome>& outcomes) {
    auto trading = Lane::start("lane-trading", handle, outcomes, kWideLane);
    if (!trading) return fail(trading.error());
    auto cancels = Lane::start("lane-cancels", handle, outcomes, kWideLane);
    // Returning here destroys the trading lane, whose destructor closes it.
    if (!cancels) return fail(cancels.error());
    auto data = Lane::start("lane-data", handle, outcomes);
    if (!data) return fail(data.error());
    return Lanes{std::move(*trading), std::move(*cancels), std::move(*data)};
}

}  // namespace kesmarin::tui
