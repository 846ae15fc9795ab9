/*
 * Runs a body on a named thread whose handle can be dropped without waiting for the body to end.
 * Handle and thread share a Done record; a finished thread is joined and a running one detached,
 * and the record lives on through the thread's own pointer. A body may therefore outlast its
 * handle, and so must whatever it refers to.
 */
#include "kesmarin/owned_thread.hpp"

#include <pthread.h>

#include <exception>

#include "kesmarin/diag.hpp"

namespace kesmarin {

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
    if (this != &other) {
        // Assigning over a std::thread that is still joinable would terminate the program.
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
        thread_.join();
    } else {
        thread_.detach();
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
        // On a timeout the thread stays joinable, so the call can be repeated.
        if (!done_->cv.wait_for(lock, timeout, [&] { return done_->done; })) return false;
    }
    thread_.join();
    return true;
}

Result<OwnedThread> start_thread(std::string name, std::move_only_function<void()> body) {
    auto done = std::make_shared<OwnedThread::Done>();
    OwnedThread owned;
    try {
        owned.thread_ = std::thread([name = std::move(name), body = std::move(body), done]() mutable {
            // Linux allows 15 characters plus the terminator and rejects a longer name.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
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
