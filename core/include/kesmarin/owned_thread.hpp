#pragma once

// The threads the program starts: named, their exceptions caught and reported, and owned by a
// handle that a shutdown can wait on for a bounded time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kesmarin/error.hpp"

namespace kesmarin {

bool wait_for_threads_let_go(std::chrono::milliseconds timeout);

class OwnedThread {
public:
    OwnedThread() = default;
    OwnedThread(OwnedThread&&) noexcept = default;
    OwnedThread& operator=(OwnedThread&& other) noexcept;
    // A thread that has ended is joined; one still running is left to end by itself (its input
    // closing or its stop flag), never waited on without a bound.
    ~OwnedThread();

    // Waits at most `timeout` for the thread to end; true (and joined) when it has.
    bool join_for(std::chrono::milliseconds timeout);
    bool finished() const;

private:
    friend Result<OwnedThread> start_thread(std::string name, std::move_only_function<void()> body);
    friend bool wait_for_threads_let_go(std::chrono::milliseconds timeout);

    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    void release();

    std::shared_ptr<Done> done_;
    std::thread thread_;
};

// Starts `body` on a thread called `name` (at most 15 characters show). An exception that
// escapes `body` is written to standard error as "[thread] NAME: …" and ends only that thread.
// Fails when the system cannot start a thread.
Result<OwnedThread> start_thread(std::string name, std::move_only_function<void()> body);

// Waits at most `timeout` for the threads whose handles were let go while they still ran; true
// when none is left. Called before the process ends: a thread still running then would touch the
// libraries' data (the zone database, the allocator's) while the exit destroys it.
bool wait_for_threads_let_go(std::chrono::milliseconds timeout);

}  // namespace kesmarin
