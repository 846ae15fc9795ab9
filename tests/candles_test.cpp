// Candles folded from prints: minute boundaries, prints out of order, coarser bars, the VWAP.

#include <cmath>

#include <gtest/gtest.h>

#include "kesmarin/candles.hpp"
#include "kesmarin/chart_feed.hpp"

namespace kesmarin {
namespace {

// In milliseconds, and a multiple of both one and five minutes, so it can stand as the expected
// start of a minute bar and of a five-minute bar. It is 09:30 in New York.
constexpr std::int64_t k0930 = 1714570200000;  // 2024-05-01 13:30:00 UTC
constexpr std::int64_t kMin = CandleSeries::kMinute;

struct Trade {
    std::int64_t at;
    double price, size;
};

// The part of a Candle these tests compare; the seventh value given to the broker's bars below is
// left out.
struct Ohlcv {
    std::int64_t start;
    double open, high, low, close, volume;
};

std::vector<Ohlcv> ohlcv(const std::vector<Candle>& bars) {
    std::vector<Ohlcv> out;
    for (const Candle& c : bars) out.push_back({c.start, c.open, c.high, c.low, c.close, c.volume});
    return out;
}

// Exact comparison of doubles holds here because bar prices are taken over from the input
// unchanged and the volumes are small whole numbers.
bool operator==(const Ohlcv& a, const Ohlcv& b) {
    return a.start == b.start && a.open == b.open && a.high == b.high && a.low == b.low && a.close == b.close &&
           a.volume == b.volume;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Ohlcv. A
// bar two minutes after k0930 prints as "{+2m ...".
void PrintTo(const Ohlcv& c, std::ostream* os) {
    *os << "{+" << (c.start - k0930) / kMin << "m " << c.open << " " << c.high << " " << c.low << " " << c.close << " "
        << c.volume << "}";
}

TEST(Candles, PrintsFoldIntoTheirMinute) {
    // Open and close go by the time of the prints, not by their arrival. In the late print case
    // they arrive at 2, 9, 5 and 1 seconds: the open becomes 9.9 from second 1, the close stays
    // 10.4 from second 9, and 10.8 still counts as the high.
    const struct {
        const char* what;
        std::vector<Trade> trades;
        std::vector<Ohlcv> bars;
    } cases[] = {
        {"one print", {{k0930 + 5, 10.0, 100}}, {{k0930, 10, 10, 10, 10, 100}}},
        {"within a minute",
         {{k0930 + 1000, 10.0, 100}, {k0930 + 2000, 10.5, 50}, {k0930 + 3000, 9.5, 10}, {k0930 + 59'999, 10.2, 1}},
         {{k0930, 10, 10.5, 9.5, 10.2, 161}}},
        {"exactly on the boundary opens the next minute",
         {{k0930 + 30'000, 10.0, 1}, {k0930 + kMin, 11.0, 2}},
         {{k0930, 10, 10, 10, 10, 1}, {k0930 + kMin, 11, 11, 11, 11, 2}}},
        {"a late print of the same minute neither closes it nor loses its open",
         {{k0930 + 2000, 10.0, 1}, {k0930 + 9000, 10.4, 1}, {k0930 + 5000, 10.8, 1}, {k0930 + 1000, 9.9, 1}},
         {{k0930, 9.9, 10.8, 9.9, 10.4, 4}}},
        {"a late print of a minute passed goes there",
         {{k0930 + 1000, 10.0, 1}, {k0930 + 2 * kMin, 12.0, 1}, {k0930 + 30'000, 10.5, 1}},
         {{k0930, 10, 10.5, 10, 10.5, 2}, {k0930 + 2 * kMin, 12, 12, 12, 12, 1}}},
        {"a late print of a minute with no bar makes one between",
         {{k0930, 10.0, 1}, {k0930 + 2 * kMin, 12.0, 1}, {k0930 + kMin + 1, 11.0, 3}},
         {{k0930, 10, 10, 10, 10, 1}, {k0930 + kMin, 11, 11, 11, 11, 3}, {k0930 + 2 * kMin, 12, 12, 12, 12, 1}}},
        {"a price without volume moves the bar", {{k0930, 10.0, 5}, {k0930 + 10, 10.3, 0}}, {{k0930, 10, 10.3, 10, 10.3, 5}}},
        {"no price, a negative size or not a number: nothing",
         {{k0930, 0.0, 1}, {k0930, -1.0, 1}, {k0930, 10.0, -1}, {k0930, std::nan(""), 1}},
         {}},
    };
    for (const auto& c : cases) {
        // A new series for each case, so no bar carries over into the next.
        CandleSeries s;
        for (const Trade& t : c.trades) s.fold(t.at, t.price, t.size);
        EXPECT_EQ(ohlcv(s.minutes()), c.bars) << c.what;
    }
}

TEST(Candles, FiveMinuteBarsAndTheVwap) {
    CandleSeries s;
    EXPECT_FALSE(s.vwap());
    // 09:29 (before the first five), 09:30, 09:31, 09:34, 09:35
    s.fold(k0930 - kMin + 1, 9.0, 100);
    // The three prints from 09:30 to 09:34 make one bar: open 10, high 11, close 10.5, volume 100
    // + 300 + 100 = 500. The 09:29 print belongs to the bar starting at 09:25, as bars align to
    // the clock and not to the first print.
    s.fold(k0930, 10.0, 100);
    s.fold(k0930 + kMin, 11.0, 300);
    s.fold(k0930 + 4 * kMin, 10.5, 100);
    s.fold(k0930 + 5 * kMin, 12.0, 400);
    EXPECT_EQ(ohlcv(s.bars(5)), (std::vector<Ohlcv>{{k0930 - 5 * kMin, 9, 9, 9, 9, 100},
                                                     {k0930, 10, 11, 10, 10.5, 500},
                                                     {k0930 + 5 * kMin, 12, 12, 12, 12, 400}}));
    // Each term is price times size, 9 x 100 = 900 for the first; the sum 11050 over 1000 shares
    // gives 11.05. The print before 09:30 counts too.
    EXPECT_DOUBLE_EQ(*s.vwap(), (900.0 + 1000 + 3300 + 1050 + 4800) / 1000);
}

TEST(Candles, TheBrokersBarReplacesItsMinuteAndTheDayIsBounded) {
    CandleSeries s;
    s.fold(k0930 + 10, 10.0, 1);
    // The start is 7 ms into the minute, yet the bar lands on k0930. Its volume of 500 replaces
    // the print's 1 and is not added to it.
    s.put({k0930 + 7, 9.8, 10.6, 9.7, 10.1, 500, 5000});
    // Put after a later bar, it must still come out first.
    s.put({k0930 - kMin, 9.5, 9.9, 9.4, 9.8, 200, 1900});
    EXPECT_EQ(ohlcv(s.minutes()), (std::vector<Ohlcv>{{k0930 - kMin, 9.5, 9.9, 9.4, 9.8, 200}, {k0930, 9.8, 10.6, 9.7, 10.1, 500}}));
    s.fold(k0930 + 20, 10.7, 5);  // the updating bar moves on with the prints
    EXPECT_EQ(s.minutes().back().high, 10.7);
    EXPECT_EQ(s.minutes().back().close, 10.7);

    CandleSeries day;
    // One print a minute, five more than the limit: minutes 0 to 4 fall out and minute 5 becomes
    // the oldest.
    for (std::size_t i = 0; i < CandleSeries::kMaxBars + 5; ++i) day.fold(k0930 + static_cast<std::int64_t>(i) * kMin, 10.0, 1);
    EXPECT_EQ(day.minutes().size(), CandleSeries::kMaxBars);
    EXPECT_EQ(day.minutes().front().start, k0930 + 5 * kMin) << "the oldest go";
    // Minute 0 has already been dropped; taking it back would put it at the front again.
    day.fold(k0930, 10.0, 1);
    EXPECT_EQ(day.minutes().front().start, k0930 + 5 * kMin) << "a print older than the day kept is dropped";
}

// The chart's broker bars across a symbol change and back: those of the symbol left are kept, and
// kept current, while their subscription stands (the broker sends a symbol's day once), so coming
// back finds its day, never prints folded on top of the broker's volume; gone once cancelled.
TEST(Candles, TheChartKeepsTheBrokersBarsOfASymbolLeft) {
    using Bars = BrokerEvent::Bars;
    using Sale = BrokerEvent::TimeAndSale;
    ChartFeed chart;
    chart.follow("AAPL", k0930);
    // The final true marks the symbol's whole day, false further down a newest bar alone.
    chart.on(Bars{"AAPL", {{k0930, 10.0, 10.5, 9.9, 10.2, 500, 5100}}, true});
    chart.follow("MSFT", k0930 + 5000);
    EXPECT_TRUE(chart.candles().empty());
    chart.on(Bars{"AAPL", {{k0930 + kMin, 10.2, 10.3, 10.1, 10.3, 300, 3090}}, false});  // its newest bar, meanwhile
    // This price lies within the bar's range, so only the volume would give it away: 400 instead
    // of 300.
    chart.on(Sale{"AAPL", "NASDAQ", k0930 + kMin + 10, 10.25, 100});
    chart.follow("AAPL", k0930 + 10000);
    EXPECT_FALSE(chart.since()) << "the broker's bars, not built from prints";
    // Folded in, this print would raise the high from 10.3 to 10.4. A bare CandleSeries does move
    // the broker's bar on with prints; the chart must not.
    chart.on(Sale{"AAPL", "NASDAQ", k0930 + kMin + 20, 10.4, 100});
    const std::vector<Ohlcv> brokers = {{k0930, 10.0, 10.5, 9.9, 10.2, 500}, {k0930 + kMin, 10.2, 10.3, 10.1, 10.3, 300}};
    EXPECT_EQ(ohlcv(chart.candles().minutes()), brokers) << "one source of volume per bar";

    // MSFT's day never came: a newest bar alone is not put among the bars its prints built.
    chart.follow("MSFT", k0930 + 20000);
    // The print makes a bar of volume 50, and the broker's 900 for the same minute must not
    // replace it.
    chart.on(Sale{"MSFT", "NASDAQ", k0930 + kMin + 30, 300.0, 50});
    chart.on(Bars{"MSFT", {{k0930 + kMin, 300.0, 301.0, 299.0, 300.5, 900, 270450}}, false});
    ASSERT_EQ(chart.candles().minutes().size(), 1u);
    EXPECT_EQ(chart.candles().minutes()[0].volume, 50);

    chart.forget("AAPL");  // its subscription was cancelled
    chart.follow("AAPL", k0930 + 30000);
    EXPECT_TRUE(chart.candles().empty());
    // Starting over from prints, the chart reports the time of this follow as the moment its
    // candles begin.
    EXPECT_EQ(chart.since(), k0930 + 30000);
}

}  // namespace
}  // namespace kesmarin
