/*
 * Points standard error at a log file for the object's lifetime and puts it back in the
 * destructor. saved_fd_ holds a copy of the terminal's descriptor and stays -1 when nothing was
 * redirected, which tells the destructor to do nothing.
 */
#include "app/stderr_redirect.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "kesmarin/private_files.hpp"

namespace kesmarin::tui {

std::filesystem::path StderrRedirect::log_path(const Environment& env) {
    return std::filesystem::path(env.get("HOME").value_or(".")) / ".local" / "state" / "kesmarin" / "diagnostics.log";
}

StderrRedirect::StderrRedirect(const Environment& env) {
    if (!::isatty(STDERR_FILENO)) return;
    const auto path = log_path(env);
    (void)create_private_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    saved_fd_ = ::dup(STDERR_FILENO);
    // A failed dup2 leaves standard error as it was, so the copy goes.
    if (saved_fd_ >= 0 && ::dup2(fd, STDERR_FILENO) < 0) {
        ::close(saved_fd_);
        saved_fd_ = -1;
    }
    ::close(fd);
}

StderrRedirect::~StderrRedirect() {
    if (saved_fd_ < 0) return;
    ::dup2(saved_fd_, STDERR_FILENO);
    ::close(saved_fd_);
}

}  // namespace kesmarin::tui
