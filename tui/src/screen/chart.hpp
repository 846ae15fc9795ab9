#pragma once

// An intraday chart drawn into a buffer: candles at half-cell height (block characters, green
// up, red down), volume bars beneath, the price scale on the right with the last price marked,
// time marks below, the session's VWAP as a line, the trader's fills at their price and minute,
// and working orders' prices as dotted levels. The newest bar sits at the right edge; the price
// range fits what is visible.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kesmarin/candles.hpp"
#include "kesmarin/order_request.hpp"
#include "term/buffer.hpp"

namespace kesmarin::tui {

// The smallest area a chart is drawn in: a price scale, five rows of candles, two of volume and
// a row of times. Below it the chart says so in words.
inline constexpr int kChartMinWidth = 20, kChartMinHeight = 8;

struct ChartFill {
    std::int64_t time = 0;  // epoch milliseconds
    double price = 0;
    Side side = Side::Buy;
};

struct ChartLevel {
    double price = 0;
    Side side = Side::Buy;
};

struct ChartData {
    // At the scale shown (`minutes` each), oldest first.
    std::vector<Candle> bars;
    int minutes = 1;
    std::optional<double> last;
    std::vector<ChartFill> fills;
    std::vector<ChartLevel> levels;
    // The time marks' clock: its offset from UTC (the screen shows UTC everywhere).
    int utc_offset_minutes = 0;
    int decimals = 2;
    // Said in place of the chart while there are no bars ("Loading today's bars…").
    std::string note;
};

void draw_chart(const ChartData& data, term::Rect area, term::Buffer& buf);

// The session's VWAP at the end of each bar (absent before any volume).
std::vector<std::optional<double>> running_vwap(const std::vector<Candle>& bars);

}  // namespace kesmarin::tui
