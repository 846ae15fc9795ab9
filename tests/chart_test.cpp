// The chart as whole buffers (tests/golden/chart_*.txt; KESMARIN_UPDATE_GOLDEN=1 rewrites them):
// rising, falling, flat, a gap, one bar, a fill on a candle, a working order's level, at two
// sizes; and the colours that carry meaning.

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "screen/chart.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::tui {
namespace {

constexpr std::int64_t k0930 = 1714570200000;  // 2024-05-01 09:30 in New York
constexpr std::int64_t kMin = CandleSeries::kMinute;
// Minutes from UTC: 13:30 UTC less 240 minutes is the 09:30 shown on the time axis.
constexpr int kNewYork = -240;

Candle bar(int minute, double open, double high, double low, double close, double volume) {
    // The last value stands for the money traded, taken as volume times the middle of open and
    // close: 300 at 10.0 to 10.2 gives 3030.
    return {k0930 + minute * kMin, open, high, low, close, volume, volume * (open + close) / 2};
}

// `n` bars from `from`, each `step` on from the last close, with a wick either side.
std::vector<Candle> trend(int n, double from, double step) {
    std::vector<Candle> out;
    double price = from;
    for (int i = 0; i < n; ++i) {
        const double next = price + step;
        // For trend(60, 100.0, 0.05) the first bar opens at 100.00, closes at 100.05 and has wicks
        // at 100.08 and 99.97. Volume climbs from 1000 to 1600 and starts over after seven bars,
        // so the volume bars differ in height.
        out.push_back(bar(i, price, std::max(price, next) + 0.03, std::min(price, next) - 0.03, next, 1000 + 100 * (i % 7)));
        price = next;
    }
    return out;
}

ChartData data(std::vector<Candle> bars) {
    ChartData d;
    d.bars = std::move(bars);
    d.last = d.bars.empty() ? std::nullopt : std::optional(d.bars.back().close);
    d.utc_offset_minutes = kNewYork;
    return d;
}

// The names and their order are part of the golden files: renaming, adding or moving a case
// changes the expected text at both sizes.
std::vector<std::pair<std::string, ChartData>> cases() {
    std::vector<std::pair<std::string, ChartData>> out;
    out.emplace_back("rising", data(trend(60, 100.0, 0.05)));
    out.emplace_back("falling", data(trend(60, 103.0, -0.05)));
    std::vector<Candle> flat;
    for (int i = 0; i < 30; ++i) flat.push_back(bar(i, 50.0, 50.0, 50.0, 50.0, 500));
    out.emplace_back("flat", data(flat));
    // Twenty bars cover minutes 0 to 19. The second run is moved on by 35 minutes, so it starts at
    // 10:05, and its price jumps from 100.80 to 101.50.
    std::vector<Candle> gap = trend(20, 100.0, 0.04);
    for (Candle c : trend(15, 101.5, -0.03)) {
        c.start += 35 * kMin;  // nothing traded from 09:50 to 10:05
        gap.push_back(c);
    }
    out.emplace_back("a gap", data(gap));
    out.emplace_back("one bar", data({bar(0, 10.0, 10.4, 9.8, 10.2, 300)}));
    ChartData fills = data(trend(40, 100.0, 0.05));
    // The buy, five seconds into minute 10, belongs to the candle that runs from 100.50 to 100.55.
    // The sell falls exactly on the start of minute 30, which opens at 101.50.
    fills.fills = {{k0930 + 10 * kMin + 5000, 100.52, Side::Buy}, {k0930 + 30 * kMin, 101.5, Side::Sell}};
    out.emplace_back("fills on candles", fills);
    ChartData level = data(trend(40, 100.0, 0.05));
    // These bars span 99.97 to 102.03 with their wicks, which puts 100.9 inside the range and
    // 105.0 outside it.
    level.levels = {{100.9, Side::Buy}, {105.0, Side::Sell}};  // the sell is off the range: not drawn
    out.emplace_back("a working order's level", level);
    ChartData none;
    none.note = "No trades of NVDA yet — the candles start with its next print";
    out.emplace_back("no bars", none);
    return out;
}

TEST(Chart, GoldenCharts) {
    for (auto [w, h] : {std::pair{60, 12}, {100, 24}}) {
        std::string text;
        for (const auto& [name, d] : cases()) {
            term::Buffer buf({0, 0, w, h});
            draw_chart(d, buf.area(), buf);
            text += fmt::format("== {}\n", name);
            for (std::string line : buf.lines()) {
                while (!line.empty() && line.back() == ' ') line.pop_back();
                text += line + "\n";
            }
        }
        const auto file = std::filesystem::path(KESMARIN_SOURCE_DIR) / "tests/golden" / fmt::format("chart_{}x{}.txt", w, h);
        // When updating, the file is written first and then read back below, so that run compares
        // the text with itself.
        if (std::getenv("KESMARIN_UPDATE_GOLDEN") != nullptr) kesmarin::testing::write_text(file, text);
        EXPECT_EQ(text, kesmarin::testing::slurp(file)) << file;
    }
}

// Searches row by row from the top and gives the column of the first match, or -1. The row is
// written only on a match, so check the result before using it.
int find(const term::Buffer& buf, const std::string& glyph, int* row = nullptr) {
    for (int y = 0; y < buf.area().height; ++y) {
        for (int x = 0; x < buf.area().width; ++x) {
            if (buf.at(x, y).symbol == glyph) {
                if (row) *row = y;
                return x;
            }
        }
    }
    return -1;
}

TEST(Chart, ColoursAndMarks) {
    ChartData d = data({bar(0, 10.0, 10.5, 9.5, 10.4, 100), bar(1, 10.4, 10.5, 9.5, 9.6, 100)});
    d.fills = {{k0930 + 1000, 10.0, Side::Buy}};
    term::Buffer buf({0, 0, 40, 12});
    draw_chart(d, buf.area(), buf);
    int row = 0;
    // Both bodies reach up to 10.4, so the topmost row with a full block holds both candles, and
    // the search meets the left one first. The second is its neighbour in that row.
    const int up = find(buf, "█", &row);
    ASSERT_GE(up, 0);
    EXPECT_EQ(buf.at(up, row).fg, term::Color::Green) << "the first bar closed up";
    EXPECT_EQ(buf.at(up + 1, row).fg, term::Color::Red) << "the second closed down";
    const int mark = find(buf, "▲", &row);
    EXPECT_EQ(mark, up) << "the buy is marked on its minute's candle";
    EXPECT_TRUE(buf.at(mark, row).bold);
    EXPECT_GE(find(buf, "◀"), 0) << "the last price is marked on the scale";

    term::Buffer tiny({0, 0, 19, 12});
    draw_chart(d, tiny.area(), tiny);
    EXPECT_EQ(tiny.row_text(0).substr(0, 11), "Chart needs") << "too narrow: a word, not a garbled chart";
}

}  // namespace
}  // namespace kesmarin::tui
