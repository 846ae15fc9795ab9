#pragma once

// TWS's texts about time: a contract's session hours and an execution's time.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kesmarin::ibkr {

// Whether `now` falls in one of the sessions of `hours` (a contract's liquid or trading hours:
// "20261215:0930-20261215:1600;20261216:CLOSED", or the older "20261215:0930-1600,1700-1800")
// kept in the time zone `zone` ("US/Eastern"). Absent when it cannot be told: no sessions, a
// zone that is not known, or an entry that cannot be read.
std::optional<bool> in_session(std::string_view hours, std::string_view zone,
                               std::chrono::system_clock::time_point now);

// "20261215 10:00:05 US/Eastern" (or "20261215-15:00:05", in UTC) as ISO 8601 in UTC
// ("2026-12-15T15:00:05Z"). A time without its zone ("20261215  10:00:05") is in TWS's own
// zone, the one its handshake's `connection_time` ends with ("20261215 09:30:00 EST"). Absent
// when the time or the zone cannot be read.
std::optional<std::string> iso_utc_from_tws_time(std::string_view text, std::string_view connection_time = {});

}  // namespace kesmarin::ibkr
