/*
 * Runs a function on a named thread whose owner can wait for it with a time limit or let it go.
 * Owner and thread share a Done record, which the thread marks as its last step. An owner that
 * goes away early detaches the thread and leaves a weak pointer to that record in a global list,
 * where wait_for_threads_let_go can still wait for it.
 */
#include "kesmarin/owned_thread.hpp"

#include <pthread.h>

#include <exception>
#include <vector>

#include "kesmarin/diag.hpp"

namespace kesmarin {

namespace {

// Never destroyed: the exit must not take it from a thread still ending.
struct LetGo {
    std::mutex mutex;
    std::vector<std::weak_ptr<void>> threads;
};
LetGo& let_go() {
    static auto* threads = new LetGo;
    return *threads;
}

}  // namespace

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
    if (this != &other) {
        // The thread held so far is let go first: assigning over a joinable std::thread ends the
        // program.
        release();
        done_ = std::move(other.done_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

OwnedThread::~OwnedThread() { release(); }

void OwnedThread::release() {
    if (!thread_.joinable()) return;
    if (finished()) {
        // The body has already returned, so this join is short.
        thread_.join();
    } else {
        thread_.detach();
        LetGo& left = let_go();
        std::lock_guard lock(left.mutex);
        // Records of threads that are gone are dropped here, so the list does not grow with each
        // thread let go.
        std::erase_if(left.threads, [](const std::weak_ptr<void>& t) { return t.expired(); });
        left.threads.push_back(done_);
    }
}

bool OwnedThread::finished() const {
    if (!done_) return true;
    std::lock_guard lock(done_->mutex);
    return done_->done;
}

bool OwnedThread::join_for(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return true;
    {
        std::unique_lock lock(done_->mutex);
        // On a timeout the thread stays owned and running, so the call can be repeated.
        if (!done_->cv.wait_for(lock, timeout, [&] { return done_->done; })) return false;
    }
    thread_.join();
    return true;
}

bool wait_for_threads_let_go(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::weak_ptr<void>> threads;
    {
        LetGo& left = let_go();
        std::lock_guard lock(left.mutex);
        // Waiting on a copy leaves the list free for other owners meanwhile; threads let go after
        // this point are not waited for.
        threads = left.threads;
    }
    bool all = true;
    for (const auto& weak : threads) {
        const auto done = std::static_pointer_cast<OwnedThread::Done>(weak.lock());
        if (!done) continue;
        std::unique_lock lock(done->mutex);
        // One deadline serves the whole list. The wait stands before `&& all` so that later
        // threads are waited for even after one was late.
        all = done->cv.wait_until(lock, deadline, [&] { return done->done; }) && all;
    }
    return all;
}

Result<OwnedThread> start_thread(std::string name, std::move_only_function<void()> body) {
    auto done = std::make_shared<OwnedThread::Done>();
    OwnedThread owned;
    try {
        owned.thread_ = std::thread([name = std::move(name), body = std::move(body), done]() mutable {
            // Linux takes at most 15 characters and the closing null, and refuses a longer name
            // outright.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            // An exception leaving a thread's function would end the whole program, so it is
            // logged here instead.
            try {
                body();
            } catch (const std::exception& e) {
                diag::always("[thread] {}: {}", name, e.what());
            } catch (...) {
                diag::always("[thread] {}: an unknown exception", name);
            }
            body = nullptr;  // what the body held goes before the thread is reported done
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->cv.notify_all();
        });
    } catch (const std::system_error& e) {
        return fail(Error::io(e.code()));
    }
    owned.done_ = std::move(done);
    return owned;
}

}  // namespace kesmarin
