#include <cstdlib>
#include <ctime>

#include <date/date.h>
#include <gtest/gtest.h>

#include "app.hpp"

namespace kesmarin::tui {
namespace {

std::chrono::system_clock::time_point utc(const char* text) {
    std::istringstream in(text);
    date::sys_time<std::chrono::milliseconds> t;
    in >> date::parse("%FT%TZ", t);
    EXPECT_FALSE(in.fail()) << text;
    return t;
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
    const auto [start, end] = today_order_range_ms(utc("2026-12-15T05:30:00.000Z") + std::chrono::microseconds(999));
    EXPECT_EQ(end, ms("2026-12-15T05:30:00.000Z")) << "sub-millisecond part truncated";
    (void)start;
}

}  // namespace
}  // namespace kesmarin::tui
