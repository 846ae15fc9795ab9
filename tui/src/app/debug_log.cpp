/*
 * Keeps one log descriptor for the whole process, behind a mutex, so opening, closing and writing
 * may come from different threads. A descriptor of -1 means no log is open, and lines are then
 * dropped.
 */
#include "app/debug_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "kesmarin/file_io.hpp"
#include "kesmarin/private_files.hpp"

namespace kesmarin::tui {

namespace {

struct DebugLog {
    std::mutex mutex;
    int fd = -1;
};

DebugLog& DEBUG_LOG() {
    static DebugLog log;
    return log;
}

std::string expand_home(std::string_view path, const Environment& env) {
    // Only a leading "~/" is expanded: with HOME=/home/u, "~/a.log" becomes "/home/u/a.log", while
    // "~" alone stays as it is.
    if (!path.starts_with("~/")) return std::string(path);
    return fmt::format("{}/{}", env.get("HOME").value_or("."), path.substr(2));
}

}  // namespace

void init_debug_log(std::string_view path, const Environment& env) {
    const std::filesystem::path target = expand_home(path, env);
    if (target.has_parent_path()) (void)create_private_directories(target.parent_path());

    // Owner-only: the log tells what was traded and when.
    int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;

    DebugLog& log = DEBUG_LOG();
    std::lock_guard lock(log.mutex);
    // The old log is closed only now that the new one is open, and under the lock, so no writer is
    // using it.
    if (log.fd >= 0) ::close(log.fd);
    log.fd = fd;
}

void close_debug_log() {
    DebugLog& log = DEBUG_LOG();
    std::lock_guard lock(log.mutex);
    if (log.fd >= 0) ::close(log.fd);
    log.fd = -1;
}

void debug_log_line(std::string_view line) {
    DebugLog& log = DEBUG_LOG();
    std::lock_guard lock(log.mutex);
    if (log.fd < 0) return;
    // Line and newline are joined first and handed over in one call.
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    (void)write_all(log.fd, text);
}

}  // namespace kesmarin::tui
