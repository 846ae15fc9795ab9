#pragma once

// Whether an instrument trades in its regular session now: by the hours the broker gives for it
// (TWS's liquid hours), else by US equities' 09:30 to 16:00 in New York on weekdays. Outside it a
// limit order must say it may fill there, and a market order or a stop waits for the open.

#include <chrono>
#include <optional>
#include <string>

namespace kesmarin {

// An instrument's regular hours as TWS gives them ("20261215:0930-20261215:1600;20261216:CLOSED")
// and the zone they are written in ("US/Eastern").
struct RegularHours {
    std::string hours;
    std::string zone;

    friend bool operator==(const RegularHours&, const RegularHours&) = default;
};

// 09:30 (inclusive) to 16:00 in New York, Monday to Friday. Holidays are not known here: a
// holiday counts as a session.
bool in_us_equity_session(std::chrono::system_clock::time_point now);

// By `hours` where they can be read, else as a US equity.
bool in_regular_session(const std::optional<RegularHours>& hours, std::chrono::system_clock::time_point now);

}  // namespace kesmarin
