#pragma once

// ISO 8601 times as the brokers and this program write them (and SQLite's datetime()), read back.

#include <chrono>
#include <optional>
#include <string_view>

namespace kesmarin {

using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

// "2026-12-16T14:30:05Z", with optional fractions of a second and an offset ("+01:00", "-0500")
// instead of "Z", or SQLite's "2026-12-16 14:30:05"; a time without a zone is UTC. Nothing for a
// text that is not such a time (or names a day that does not exist).
std::optional<Millis> parse_utc_time(std::string_view text);

}  // namespace kesmarin
