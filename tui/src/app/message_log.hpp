#pragma once

// What the status line said this session, each line with the time it was said: kept whole (the
// status line may cut a line at the screen's edge; the log never does), the oldest dropped first
// once the log is full.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace kesmarin::tui {

struct LoggedLine {
    std::chrono::system_clock::time_point at;
    std::string text;
};

class MessageLog {
public:
    // A thousand lines reach back over hours of trading; at the pace of a key every few seconds
    // two thousand held about a quarter of a megabyte, a tenth of what the program allocates.
    explicit MessageLog(std::size_t capacity = 1000) : capacity_(capacity) {}

    // Adds `text` unless it repeats the last line (a key pressed twice says one thing once).
    void add(std::chrono::system_clock::time_point at, std::string text);

    const std::deque<LoggedLine>& lines() const { return lines_; }
    // How many of the oldest lines were dropped to keep the log within its capacity.
    std::size_t dropped() const { return dropped_; }

private:
    std::size_t capacity_;
    std::deque<LoggedLine> lines_;
    std::size_t dropped_ = 0;
};

// "15:04:05" (UTC, as the orders' times are shown).
std::string log_time(std::chrono::system_clock::time_point at);

}  // namespace kesmarin::tui
