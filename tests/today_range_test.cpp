/*
 * Checks that today_order_range_ms returns the span from New York's midnight up to the given
 * moment, in milliseconds since the epoch. Rows of UTC texts are parsed by one helper and turned
 * into milliseconds by another, so input and expectation go through the same conversion. The
 * process zone is set to Tokyo first to show that the result does not depend on it.
 */
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <date/date.h>
#include <gtest/gtest.h>

#include "app/app.hpp"

namespace kesmarin::tui {
namespace {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" as a UTC time point.
std::chrono::system_clock::time_point utc(const char* text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, msec = 0;
    // Seven counts the converted numbers; a missing Z after them would not change sscanf's result.
    EXPECT_EQ(std::sscanf(text, "%d-%d-%dT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &s, &msec), 7) << text;
    using namespace std::chrono;
    const date::year_month_day day{date::year{y}, date::month{static_cast<unsigned>(mo)}, date::day{static_cast<unsigned>(d)}};
    return date::sys_days{day} + hours{h} + minutes{mi} + seconds{s} + milliseconds{msec};
}

std::int64_t ms(const char* text) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(utc(text).time_since_epoch()).count();
}

TEST(TodayRange, StartsAtMidnightInNewYorkWhateverTheMachineZone) {
    // The machine's own zone must not matter.
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    struct Case {
        const char* now;
        const char* start;
    };
    // In Tokyo the first row's moment is 14:30 on the 15th, whose midnight is 2026-12-14T15:00Z,
    // so a start taken from the machine zone would fail.
    const Case cases[] = {
        {"2026-12-15T05:30:00.000Z", "2026-12-15T05:00:00.000Z"},  // 00:30 EST
        {"2026-12-16T04:59:00.000Z", "2026-12-15T05:00:00.000Z"},  // 23:59 EST
        {"2026-07-01T04:30:00.000Z", "2026-07-01T04:00:00.000Z"},  // 00:30 EDT
        {"2026-03-08T05:30:00.000Z", "2026-03-08T05:00:00.000Z"},  // spring forward day, 00:30 EST
        {"2026-03-09T03:59:00.000Z", "2026-03-08T05:00:00.000Z"},  // same day 23:59 EDT: a 23-hour day
        {"2026-11-01T04:30:00.000Z", "2026-11-01T04:00:00.000Z"},  // fall back day, 00:30 EDT
        {"2026-11-02T04:59:00.000Z", "2026-11-01T04:00:00.000Z"},  // same day 23:59 EST: a 25-hour day
    };
    for (const auto& c : cases) {
        const auto [start, end] = today_order_range_ms(utc(c.now));
        EXPECT_EQ(start, ms(c.start)) << c.now;
        EXPECT_EQ(end, ms(c.now)) << c.now;
    }
    // The extra 999 microseconds must not round the end up to 05:30:00.001.
    const auto [start, end] = today_order_range_ms(utc("2026-12-15T05:30:00.000Z") + std::chrono::microseconds(999));
    EXPECT_EQ(end, ms("2026-12-15T05:30:00.000Z")) << "sub-millisecond part truncated";
    (void)start;
}

}  // namespace
}  // namespace kesmarin::tui
