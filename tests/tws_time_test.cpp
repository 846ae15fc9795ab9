// TWS's session hours and execution times, read in their own time zone.

#include <gtest/gtest.h>

#include "kesmarin/ibkr/tws_time.hpp"

namespace kesmarin::ibkr {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr sys_days kDec15{year{2026} / 12 / 15};
constexpr sys_days kJul1{year{2026} / 7 / 1};

TEST(TwsTime, SessionHoursHoldTheMomentsInsideThemInTheirZone) {
    const std::string today = "20261215:0930-20261215:1600;20261216:CLOSED";
    struct Case {
        std::string hours;
        std::string zone;
        system_clock::time_point now;
        std::optional<bool> in;
    };
    const Case cases[] = {
        {today, "US/Eastern", kDec15 + 14h + 30min, true},                 // 09:30 New York: the open
        {today, "US/Eastern", kDec15 + 21h - 1s, true},                    // 15:59:59
        {today, "US/Eastern", kDec15 + 21h, false},                        // 16:00: the close
        {today, "US/Eastern", kDec15 + 14h, false},                        // 09:00
        {today, "US/Eastern", kDec15 + 24h + 15h, false},                  // the closed day
        {"20260701:0930-20260701:1600", "US/Eastern", kJul1 + 13h + 30min, true},  // summer time
        {"20260701:0930-20260701:1600", "America/New_York", kJul1 + 13h, false},
        {"20261215:0930-1600", "EST (Eastern Standard Time)", kDec15 + 15h, true},  // the older form
        {"20261215:0400-0930,0930-1600", "US/Eastern", kDec15 + 10h, true},
        {"20261215:1800-20261216:1700", "US/Central", kDec15 + 24h + 10h, true},   // overnight
        {"", "US/Eastern", kDec15 + 15h, std::nullopt},
        {today, "Mars/Olympus", kDec15 + 15h, std::nullopt},
        {"20261215:09:30-16:00", "US/Eastern", kDec15 + 15h, std::nullopt},
        {"2026121:0930-1600", "US/Eastern", kDec15 + 15h, std::nullopt},
        {"20261315:0930-1600", "US/Eastern", kDec15 + 15h, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in_session(c.hours, c.zone, c.now), c.in) << c.hours << " in " << c.zone;
    }
}

TEST(TwsTime, ExecutionTimesBecomeUtc) {
    // The time, TWS's connection time from its handshake, and the time in UTC.
    struct Case {
        std::string text;
        std::string connection_time;
        std::optional<std::string> iso;
    };
    const std::string eastern = "20261215 09:30:00 US/Eastern";
    const Case cases[] = {
        {"20261215 10:00:05 US/Eastern", eastern, "2026-12-15T15:00:05Z"},
        {"20260701  10:00:05 America/New_York", "", "2026-07-01T14:00:05Z"},
        {"20261215-15:00:05", eastern, "2026-12-15T15:00:05Z"},
        {"20261215 10:00:05 Europe/Zurich", eastern, "2026-12-15T09:00:05Z"},  // its own zone, not TWS's
        // Without a zone: TWS's own, as its handshake names it, by name or by abbreviation.
        {"20261215  10:00:05", eastern, "2026-12-15T15:00:05Z"},
        {"20260701 10:00:05", "20260701 09:30:00 EDT", "2026-07-01T14:00:05Z"},
        {"20261215  10:00:05", "20261215 09:30:00 EST (Eastern Standard Time)", "2026-12-15T15:00:05Z"},
        {"20261215  10:00:05", "20261215 09:30:00 Europe/London", "2026-12-15T10:00:05Z"},
        {"20261215  10:00:05", "", std::nullopt},  // no handshake zone to go by
        {"20261215  10:00:05", "20261215 09:30:00 Nowhere/Else", std::nullopt},
        {"20261215 10:00:05 Nowhere/Else", eastern, std::nullopt},
        {"20261215 25:00:05 US/Eastern", eastern, std::nullopt},
        {"2026-12-15 10:00:05 US/Eastern", eastern, std::nullopt},
        {"00261215 10:00:05 US/Eastern", eastern, std::nullopt},  // beyond the clock's range
        {"", eastern, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(iso_utc_from_tws_time(c.text, c.connection_time), c.iso) << c.text << " / " << c.connection_time;
    }
}

}  // namespace
}  // namespace kesmarin::ibkr
