/*
 * Checks the steps a fill report is built from, one at a time and with no database: reading a time
 * as UTC milliseconds, turning journal rows of running totals into single fills, matching fills
 * against open lots for profit and loss, and turning local days into UTC ranges. The tests share
 * only the two small builders at and row. Expected instants are written in UTC throughout, so a
 * time zone matters only where a range test names one.
 */
#include <gtest/gtest.h>

#include "kesmarin/report/fills.hpp"
#include "kesmarin/report/lots.hpp"
#include "kesmarin/report/report_range.hpp"

namespace kesmarin::report {
namespace {

using namespace std::chrono;

// Takes the fields as UTC and applies no zone, so a local time has to be converted by hand first:
// midnight in New York in December is hour 5 here.
Millis at(int y, unsigned m, unsigned d, int h, int min, int s, int ms = 0) {
    return Millis{sys_days{year{y} / month{m} / day{d}}.time_since_epoch()} + hours{h} + minutes{min} + seconds{s} +
           milliseconds{ms};
}

TEST(ReportTimes, ReadsTheBrokersAndSqlitesTimes) {
    struct Case {
        const char* text;
        std::optional<Millis> want;
    };
    // An offset is taken off to reach UTC, so 09:30:05-05:00 gives 14:30:05, and a text with no
    // zone counts as UTC already. A fraction longer than three digits is accepted, .1234567 giving
    // 123 ms. The refused texts include 29 February of a common year, hour 24, absent seconds and
    // a point with no digits after it.
    const Case cases[] = {
        {"2026-12-16T14:30:05Z", at(2026, 12, 16, 14, 30, 5)},
        {"2026-12-16T14:30:05.250Z", at(2026, 12, 16, 14, 30, 5, 250)},
        {"2026-12-16T14:30:05.1234567Z", at(2026, 12, 16, 14, 30, 5, 123)},
        {"2026-12-16 14:30:05", at(2026, 12, 16, 14, 30, 5)},
        {"2026-12-16T09:30:05-05:00", at(2026, 12, 16, 14, 30, 5)},
        {"2026-12-16T15:30:05+0100", at(2026, 12, 16, 14, 30, 5)},
        {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"2026-12-16T24:00:00Z", std::nullopt},
        {"2026-12-16T14:30Z", std::nullopt},
        {"2026-12-16T14:30:05.Z", std::nullopt},
        {"2026-12-16T14:30:05Zjunk", std::nullopt},
        {"20261216T143005Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_utc_time(c.text), c.want) << c.text;
}

// The key fills two fields, and the logged time is fixed at 20:00:00, which is what the test below
// expects for a fill whose broker time is empty or unreadable.
journal::FillRow row(std::int64_t id, std::string key, std::string symbol, std::string side, double filled,
                     std::optional<double> average, std::string time, std::string account = "A1") {
    return {id, "2026-12-16 20:00:00", std::move(account), key, key, std::move(symbol), std::move(side), filled,
            average, std::move(time)};
}

TEST(ReportFills, EachGrowthOfAnOrdersFillIsOneFill) {
    const std::vector<journal::FillRow> rows = {
        row(1, "7", "AAPL", "BUY", 40, 190.0, "2026-12-16T14:31:00Z"),
        row(2, "7", "AAPL", "BUY", 40, 190.0, "2026-12-16T14:31:00Z"),    // a snapshot's repeat
        row(3, "7", "AAPL", "BUY", 100, 191.2, "2026-12-16T14:35:00Z"),
        row(4, "7", "AAPL", "BUY", 40, 190.0, "2026-12-16T14:31:00Z"),    // an older version written late
        row(5, "7", "AAPL", "BUY", 10, 187.0, "2026-12-16T14:30:00Z", "B2"),  // another account's order 7
        row(6, "8", "TSLA", "SELL", 5, std::nullopt, ""),                 // no price, the row's own time
        row(7, "9", "MSFT", "BUY", 5, 400.0, "garbled"),                  // no time the broker gave: the row's
        row(8, "7", "NVDA", "SELL", 3, 130.0, "2026-12-16T15:00:00Z"),    // id 7 again, another order
        row(9, "10", "AAPL", "HOLD", 3, 130.0, "2026-12-16T15:00:00Z"),   // no side this report knows
    };
    // Rows hold running totals, so a fill is what an order's total has grown by. Order 7 goes from
    // 40 at 190 to 100 at 191.2, so the new 60 cost (100 * 191.2 - 40 * 190) / 60 = 192 each. Rows
    // 2 and 4 add no growth and row 9 is dropped, leaving six fills of nine rows.
    const Fills out = fills_from_rows(rows);
    ASSERT_EQ(out.fills.size(), 6u);
    EXPECT_EQ(out.undated, 0);
    auto expect = [&](std::size_t i, std::string account, std::string symbol, double quantity, std::optional<double> price,
                      Millis time) {
        const Fill& f = out.fills[i];
        EXPECT_EQ(f.account, account) << i;
        EXPECT_EQ(f.symbol, symbol) << i;
        EXPECT_DOUBLE_EQ(f.quantity, quantity) << i;
        EXPECT_EQ(f.price.has_value(), price.has_value()) << i;
        // The line above has already reported a price that is present on one side only; this guard
        // keeps an empty optional from being read.
        if (price && f.price) {
            EXPECT_NEAR(*f.price, *price, 1e-9) << i;
        }
        EXPECT_EQ(f.time, time) << i;
    };
    // Oldest first by time.
    expect(0, "B2", "AAPL", 10, 187.0, at(2026, 12, 16, 14, 30, 0));
    expect(1, "A1", "AAPL", 40, 190.0, at(2026, 12, 16, 14, 31, 0));
    expect(2, "A1", "AAPL", 60, 192.0, at(2026, 12, 16, 14, 35, 0));
    // A sale comes out as a negative quantity.
    expect(3, "A1", "NVDA", -3, 130.0, at(2026, 12, 16, 15, 0, 0));
    // Both of the last fills fall back to 20:00:00, and the tie is expected in row order.
    expect(4, "A1", "TSLA", -5, std::nullopt, at(2026, 12, 16, 20, 0, 0));
    expect(5, "A1", "MSFT", 5, 400.0, at(2026, 12, 16, 20, 0, 0));

    // With neither a broker time nor a logged time the row has no place in the order, so it is
    // counted instead.
    auto undated = row(1, "1", "AAPL", "BUY", 1, 1.0, "");
    undated.logged_at = "";
    EXPECT_EQ(fills_from_rows({undated}).undated, 1);
}

TEST(ReportLots, FirstInFirstOutAndAverageCost) {
    struct Step {
        double quantity;
        std::optional<double> price;
        double fifo_pnl, average_pnl, unknown;
    };
    // Two buys at different prices, a partial sale, a sale through zero, a cover.
    const Step steps[] = {
        {100, 10.0, 0, 0, 0},
        {100, 12.0, 0, 0, 0},
        {-150, 13.0, 100 * 3.0 + 50 * 1.0, 150 * 2.0, 0},
        {-80, 11.0, 50 * -1.0, 50 * 0.0, 0},   // closes 50 and opens 30 short at 11
        {30, 10.0, 30 * 1.0, 30 * 1.0, 0},
        {-10, std::nullopt, 0, 0, 0},          // a short at no known price
        {10, 9.0, 0, 0, 10},
    };
    // After the buys, first in first out holds 100 at 10 and 100 at 12, while average cost holds
    // 200 at 11. Selling 150 at 13 earns 350 or 300 and leaves 50 at 12 or at 11, which is why the
    // next sale at 11 loses 50 or nothing. From there both are short 30 at 11 and agree.
    Lots fifo(CostMethod::Fifo);
    Lots average(CostMethod::Average);
    for (const Step& s : steps) {
        const auto f = fifo.apply(s.quantity, s.price);
        const auto a = average.apply(s.quantity, s.price);
        EXPECT_NEAR(f.pnl, s.fifo_pnl, 1e-9) << s.quantity;
        EXPECT_NEAR(a.pnl, s.average_pnl, 1e-9) << s.quantity;
        EXPECT_EQ(f.unknown_quantity, s.unknown);
        EXPECT_EQ(a.unknown_quantity, s.unknown);
    }
    // A flat position has no average, which is an empty optional and not 0.
    EXPECT_EQ(fifo.quantity(), 0);
    EXPECT_FALSE(fifo.average());
    fifo.apply(10, 5.0);
    fifo.apply(30, 6.0);
    // (10 * 5 + 30 * 6) / 40 = 5.75.
    EXPECT_DOUBLE_EQ(*fifo.average(), 5.75);
}

TEST(ReportRange, DaysAreLocalMidnightsWhateverTheClockChange) {
    const auto* ny = date::locate_zone("America/New_York");
    // The last day is included, so the end is the midnight after it. New York starts this day at
    // UTC-5 and ends it at UTC-4, hence 05:00 to 04:00.
    auto r = range_of(*parse_day("2026-03-08"), *parse_day("2026-03-08"), ny);
    EXPECT_EQ(r.start, at(2026, 3, 8, 5, 0, 0));
    EXPECT_EQ(r.end, at(2026, 3, 9, 4, 0, 0));  // a 23-hour day
    // Havana moves its clocks at midnight: the day begins at 01:00, the moment after the change.
    const auto* havana = date::locate_zone("America/Havana");
    r = range_of(*parse_day("2026-03-08"), *parse_day("2026-03-08"), havana);
    EXPECT_EQ(r.start, at(2026, 3, 8, 5, 0, 0));
    // New York is at UTC-5 in December, so 04:59 UTC is still 23:59 of the day before and 05:00
    // UTC is the first instant of the 17th.
    EXPECT_EQ(day_in(ny, sys_days{year{2026} / 12 / 17} + 4h + 59min), *parse_day("2026-12-16"));
    EXPECT_EQ(day_in(ny, sys_days{year{2026} / 12 / 17} + 5h), *parse_day("2026-12-17"));
    // The form is strict: two-digit months, dashes, nothing after the day, and no sign in place of
    // a digit.
    for (const char* bad : {"2026-1-01", "2026-13-01", "2026-12-32", "2026/12/16", "2026-12-16 ", "+026-12-16"}) {
        EXPECT_FALSE(parse_day(bad)) << bad;
    }
}

}  // namespace
}  // namespace kesmarin::report
