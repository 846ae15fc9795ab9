/*
 * Wakes a waiter through an eventfd: notify makes it readable, clear empties it, and pending_
 * spares repeated writes.
 */
#include "kesmarin/wakeup.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kesmarin {

Result<std::shared_ptr<Wakeup>> Wakeup::create() {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return fail(Error::io(std::error_code(errno, std::system_category())));
    return std::shared_ptr<Wakeup>(new Wakeup(fd));
}

Wakeup::~Wakeup() { ::close(fd_); }

void Wakeup::notify() noexcept {
    if (pending_.exchange(true)) return;  // the waiter has not cleared the last one yet
    const std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {}
}

void Wakeup::clear() noexcept {
    std::uint64_t count = 0;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {}
    // Lowered only after the read: the other way round, a notify in between would lose its write
    // yet leave the flag set, silencing later ones.
    pending_.store(false);
}

}  // namespace kesmarin
