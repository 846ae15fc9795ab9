#pragma once

// The terminal application's debug log: plain lines, no time stamp, appended to one file. Writing
// is silent when no log is open or a write fails.

#include <string_view>

#include <fmt/format.h>

#include "kesmarin/env.hpp"

namespace kesmarin::tui {

// Opens (appends to) the log at `path`, expanding a leading "~/" with HOME (or "."). On failure the
// previous log, if any, stays open.
void init_debug_log(std::string_view path, const Environment& env = process_environment());

// Closes the log (tests).
void close_debug_log();

void debug_log_line(std::string_view line);

template <class... Args>
void debug_log(fmt::format_string<Args...> f, Args&&... args) {
    debug_log_line(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace kesmarin::tui
