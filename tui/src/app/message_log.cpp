/*
 * Appends messages to a bounded log and turns their times into text.
 */
#include "app/message_log.hpp"

#include <fmt/chrono.h>

namespace kesmarin::tui {

void MessageLog::add(std::chrono::system_clock::time_point at, std::string text) {
    if (text.empty() || (!lines_.empty() && lines_.back().text == text)) return;
    lines_.push_back({at, std::move(text)});
    while (lines_.size() > capacity_) {
        lines_.pop_front();
        ++dropped_;
    }
}

std::string log_time(std::chrono::system_clock::time_point at) {
    // Floored first: %S of a finer time point can print fractions of a second.
    return fmt::format("{:%H:%M:%S}", std::chrono::floor<std::chrono::seconds>(at));
}

}  // namespace kesmarin::tui
