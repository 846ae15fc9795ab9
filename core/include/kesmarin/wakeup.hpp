#pragma once

// Wakes a thread that waits in poll(2). Any thread calls `notify`; the waiter polls `fd()` and,
// once awake, calls `clear` before it looks at what it was woken for, so a notify is never lost:
// one that comes after `clear` writes again. A burst of notifies between two clears costs one
// write.

#include <atomic>
#include <memory>

#include "kesmarin/error.hpp"

namespace kesmarin {

class Wakeup {
public:
    static Result<std::shared_ptr<Wakeup>> create();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Readable while a notify is pending.
    int fd() const { return fd_; }
    void notify() noexcept;
    void clear() noexcept;

private:
    explicit Wakeup(int fd) : fd_(fd) {}

    int fd_;
    std::atomic<bool> pending_{false};
};

}  // namespace kesmarin
