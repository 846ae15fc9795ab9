// Whether an instrument is in its regular session: by the hours the broker gave for it, else as a
// US equity, in New York's time whatever the machine's zone.

#include <gtest/gtest.h>

#include "kesmarin/market_hours.hpp"

namespace kesmarin {
namespace {

using namespace std::chrono;

sys_seconds utc(year_month_day day, hours h, minutes m = minutes(0)) { return sys_days{day} + h + m; }

TEST(MarketHours, USEquitiesTradeFrom0930To1600InNewYorkOnWeekdays) {
    const auto tue = year{2026} / 12 / 15;  // New York is 5 hours behind UTC in December...
    const auto jul = year{2026} / 7 / 14;   // ...and 4 in July
    struct Case {
        sys_seconds now;
        bool regular;
    };
    const Case cases[] = {
        {utc(tue, 11h, 29min), false},           // 06:29
        {utc(tue, 14h, 29min) + 59s, false},     // 09:29:59
        {utc(tue, 14h, 30min), true},            // 09:30
        {utc(tue, 20h, 59min) + 59s, true},      // 15:59:59
        {utc(tue, 21h), false},                  // 16:00
        {utc(jul, 13h, 30min), true},            // 09:30 in summer time
        {utc(jul, 13h, 29min), false},
        {utc(year{2026} / 12 / 19, 15h), false},  // a Saturday at 10:00
        {utc(year{2026} / 12 / 21, 1h), false},   // Sunday 20:00 in New York, Monday in UTC
    };
    for (const Case& c : cases) {
        const auto at = c.now.time_since_epoch().count();
        EXPECT_EQ(in_us_equity_session(c.now), c.regular) << at;
        EXPECT_EQ(in_regular_session(std::nullopt, c.now), c.regular) << "unknown hours: as a US equity, " << at;
    }
}

TEST(MarketHours, TheBrokersHoursDecideWhereTheyCanBeRead) {
    const auto six_thirty = utc(year{2026} / 12 / 15, 11h, 30min);
    const auto ten = utc(year{2026} / 12 / 15, 15h);
    const RegularHours early{"20261215:0400-20261215:2000;20261216:CLOSED", "US/Eastern"};
    EXPECT_TRUE(in_regular_session(early, six_thirty));
    const RegularHours closed{"20261215:CLOSED", "US/Eastern"};
    EXPECT_FALSE(in_regular_session(closed, ten)) << "a holiday the broker names";
    const RegularHours unreadable{"tomorrow", "US/Eastern"};
    EXPECT_TRUE(in_regular_session(unreadable, ten));
    EXPECT_FALSE(in_regular_session(unreadable, six_thirty));
    const RegularHours no_zone{"20261215:0400-20261215:2000", "Nowhere/Else"};
    EXPECT_FALSE(in_regular_session(no_zone, six_thirty)) << "a zone not known: as a US equity";
}

}  // namespace
}  // namespace kesmarin
