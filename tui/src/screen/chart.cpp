/*
 * Draws a chart in several passes over the same cells, so their order decides what stays visible.
 * draw_chart splits the area into a Frame, then maps times to columns with a Window and prices to
 * rows with a PriceScale, which the drawing helpers share. The VWAP goes first and candles
 * overwrite it, order levels fill only cells still blank, and fills go on top. The price range and
 * the volume height follow the visible bars, so the picture rescales as old bars leave the left
 * edge.
 */
#include "screen/chart.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "screen/styles.hpp"
#include "term/unicode.hpp"

namespace kesmarin::tui {

using term::Color;
using term::Rect;
using term::Style;

namespace {

constexpr Color kUp = Color::Green, kDown = Color::Red;

// Where the parts of the chart go inside its area.
struct Frame {
    // The plot and the volume share their columns, so a bar stands right above its own volume; the
    // scale runs down beside both.
    Rect plot, volume, scale, times;
};

// For an 80×20 area and a scale 8 wide this gives a plot of 72×16, three volume rows and one row
// of times. At the minimum height of 8, five price rows remain.
std::optional<Frame> frame_in(Rect area, int scale_width) {
    if (area.width < kChartMinWidth || area.height < kChartMinHeight) return std::nullopt;
    const int volume_rows = area.height >= 16 ? 3 : 2;
    const int price_rows = area.height - volume_rows - 1;
    const int plot_width = area.width - scale_width;
    return Frame{{area.x, area.y, plot_width, price_rows},
                 {area.x, area.y + price_rows, plot_width, volume_rows},
                 {area.x + plot_width, area.y, scale_width, price_rows + volume_rows},
                 {area.x, area.y + price_rows + volume_rows, area.width, 1}};
}

// The visible bars: those whose minute falls within the plot's columns counted back from the newest.
struct Window {
    // Milliseconds per column, the same unit as the bars' start times. column_of divides by it, so
    // it must not be zero.
    std::int64_t step = CandleSeries::kMinute;
    std::int64_t newest = 0;
    int columns = 0;

    // The bar's column, or -1 when it is off the left edge.
    int column_of(std::int64_t start) const {
        // Columns follow time, not the bar's index, so a minute without a bar leaves its column
        // empty. With one-minute steps and 60 columns, a bar 3 minutes before the newest lands in
        // column 56.
        const std::int64_t back = (newest - start) / step;
        return back >= columns || back < 0 ? -1 : columns - 1 - static_cast<int>(back);
    }
};

// Prices to rows at half-cell height: half 0 is the bottom half of the lowest row.
struct PriceScale {
    // `high` must stay above `low`, since half_of divides by their difference; the padding in fit
    // sees to that.
    double low = 0, high = 1;
    int rows = 1;

    int halves() const { return 2 * rows; }
    int half_of(double price) const {
        const double f = (price - low) / (high - low);
        // The clamp catches a price equal to `high`, which would land one half above the top. With
        // low 10, high 20 and 5 rows, a price of 14 is half 4.
        return std::clamp(static_cast<int>(std::floor(f * halves())), 0, halves() - 1);
    }
    bool within(double price) const { return price >= low && price <= high; }
    // Halves count upwards and screen rows downwards, hence the reversal: of 5 rows, halves 4 and
    // 5 are both row 2.
    int row_of_half(int half) const { return rows - 1 - half / 2; }
    int row_of(double price) const { return row_of_half(half_of(price)); }
    // The price at the middle of a row.
    double price_at(int row) const { return low + (high - low) * ((rows - 1 - row) * 2 + 1) / halves(); }
};

// `vwap` must have one entry per bar, as both are read by the same index. Order levels and fills
// do not widen the range; those outside it are left out when drawn.
PriceScale fit(const ChartData& d, const std::vector<std::optional<double>>& vwap, const Window& w, int rows) {
    double low = INFINITY, high = -INFINITY;
    for (std::size_t i = 0; i < d.bars.size(); ++i) {
        if (w.column_of(d.bars[i].start) < 0) continue;
        low = std::min(low, d.bars[i].low);
        high = std::max(high, d.bars[i].high);
        if (vwap[i]) {
            low = std::min(low, *vwap[i]);
            high = std::max(high, *vwap[i]);
        }
    }
    if (d.last) {
        low = std::min(low, *d.last);
        high = std::max(high, *d.last);
    }
    // A flat range still needs room: a few ticks either side.
    const double pad = std::max((high - low) * 0.02, std::pow(10.0, -d.decimals) * 2);
    // With two decimals, a flat 10.00 becomes 9.98 to 10.02, while 100 to 110 is widened by 0.2 at
    // each end.
    return {low - pad, high + pad, rows};
}

enum class Half { None, Wick, Body };

// One cell of a candle from what its two halves hold: the body in block characters, the wick
// as a thin line; a cell half body, half wick shows the body's half.
const char* candle_glyph(Half top, Half bottom) {
    if (top == Half::Body && bottom == Half::Body) return "█";
    if (top == Half::Body) return "▀";
    if (bottom == Half::Body) return "▄";
    if (top == Half::Wick && bottom == Half::Wick) return "│";
    if (top == Half::Wick) return "╵";
    if (bottom == Half::Wick) return "╷";
    // Neither half holds anything, so draw_candle leaves the cell as it was.
    return nullptr;
}

// Positions outside the buffer are dropped here, so the drawing helpers need no bounds checks of
// their own.
void put(term::Buffer& buf, int x, int y, const char* glyph, Style style) {
    if (!buf.contains(x, y)) return;
    term::Cell& cell = buf.at(x, y);
    cell.symbol = glyph;
    cell.apply(style);
}

bool blank(const term::Buffer& buf, int x, int y) { return buf.contains(x, y) && buf.at(x, y).symbol == " "; }

void draw_candle(const Candle& c, const PriceScale& s, Rect plot, int x, term::Buffer& buf) {
    const int body_low = s.half_of(std::min(c.open, c.close)), body_high = s.half_of(std::max(c.open, c.close));
    const int wick_low = s.half_of(c.low), wick_high = s.half_of(c.high);
    const auto half = [&](int h) {
        // The body is tested first because the wick's range runs through it too. Equal open and
        // close still give a body of one half.
        if (h >= body_low && h <= body_high) return Half::Body;
        return h >= wick_low && h <= wick_high ? Half::Wick : Half::None;
    };
    const Style style = Style::fg_only(c.close >= c.open ? kUp : kDown);
    for (int row = s.row_of_half(wick_high); row <= s.row_of_half(wick_low); ++row) {
        // The reverse of row_of_half: of 5 rows, row 2 has bottom half 4 and top half 5.
        const int bottom = 2 * (s.rows - 1 - row);
        if (const char* glyph = candle_glyph(half(bottom + 1), half(bottom))) put(buf, x, plot.y + row, glyph, style);
    }
}

// The bars against the largest visible volume `most` (above 0).
void draw_volume(const ChartData& d, const Window& w, double most, Rect area, term::Buffer& buf) {
    static constexpr std::array<const char*, 9> kEighths{" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    for (const Candle& c : d.bars) {
        const int col = w.column_of(c.start);
        if (col < 0 || c.volume <= 0) continue;
        // At least one eighth, so a tiny volume still shows. In 3 rows, half the largest volume is
        // 12 eighths: a full cell with a half cell above it.
        const int eighths = std::max(1, static_cast<int>(std::lround(c.volume / most * area.height * 8)));
        const Style style = Style::fg_only(c.close >= c.open ? kUp : kDown);
        for (int i = 0; i < area.height; ++i) {
            const int fill = std::clamp(eighths - 8 * i, 0, 8);
            if (fill > 0) put(buf, area.x + col, area.bottom() - 1 - i, kEighths[static_cast<std::size_t>(fill)], style);
        }
    }
}

void draw_vwap(const ChartData& d, const std::vector<std::optional<double>>& vwap, const Window& w, const PriceScale& s,
               Rect plot, term::Buffer& buf) {
    for (std::size_t i = 0; i < d.bars.size(); ++i) {
        const int col = w.column_of(d.bars[i].start);
        if (col < 0 || !vwap[i]) continue;
        put(buf, plot.x + col, plot.y + s.row_of(*vwap[i]), "─", Style::fg_only(Color::Yellow));
    }
}

void draw_levels(const ChartData& d, const PriceScale& s, Rect plot, term::Buffer& buf) {
    for (const ChartLevel& level : d.levels) {
        // row_of would clamp an outside price to the edge row and show it at a wrong price, so it
        // is skipped.
        if (!s.within(level.price)) continue;
        const int y = plot.y + s.row_of(level.price);
        const Style style = Style::fg_only(level.side == Side::Buy ? Color::LightGreen : Color::LightRed);
        for (int x = plot.x; x < plot.right(); ++x) {
            if (blank(buf, x, y)) put(buf, x, y, "┄", style);
        }
    }
}

void draw_fills(const ChartData& d, const Window& w, const PriceScale& s, Rect plot, term::Buffer& buf) {
    for (const ChartFill& f : d.fills) {
        // Rounds the fill down to the start of its bar: at five minutes a step, a fill at 10:07:30
        // goes to the 10:05 column.
        const int col = w.column_of(f.time / w.step * w.step);
        if (col < 0 || !s.within(f.price)) continue;
        const bool buy = f.side == Side::Buy;
        put(buf, plot.x + col, plot.y + s.row_of(f.price), buy ? "▲" : "▼",
            Style::fg_only(buy ? Color::LightCyan : Color::LightMagenta).with_bold());
    }
}

std::string price_text(double price, int decimals) { return fmt::format("{:.{}f}", price, decimals); }

// Every third row's price, the working orders' prices in their colour, and the last price marked.
void draw_scale(const ChartData& d, const PriceScale& s, Rect scale, term::Buffer& buf) {
    for (int row = 0; row < s.rows; row += 3) {
        buf.set_string(scale.x + 1, scale.y + row, price_text(s.price_at(row), d.decimals), styles::dim, scale.width - 1);
    }
    for (const ChartLevel& level : d.levels) {
        if (!s.within(level.price)) continue;
        const Style style = Style::fg_only(level.side == Side::Buy ? Color::LightGreen : Color::LightRed);
        const int y = scale.y + s.row_of(level.price);
        // Clears the dim price the loop above may have put in this row, so no digits of it remain
        // beside the new one.
        buf.reset({scale.x, y, scale.width, 1});
        buf.set_string(scale.x + 1, y, price_text(level.price, d.decimals), style, scale.width - 1);
    }
    // Drawn last, so the last price wins a row it shares with an order's price.
    if (d.last && s.within(*d.last)) {
        const int y = scale.y + s.row_of(*d.last);
        buf.reset({scale.x, y, scale.width, 1});
        buf.set_string(scale.x, y, "◀" + price_text(*d.last, d.decimals), Style::colors(Color::Black, Color::White).with_bold(),
                       scale.width);
    }
}

// 1500000 gives "1.5M", 25000 gives "25k" and 9500 stays "9500".
std::string volume_text(double v) {
    if (v >= 1e6) return fmt::format("{:.1f}M", v / 1e6);
    if (v >= 1e4) return fmt::format("{:.0f}k", v / 1e3);
    return fmt::format("{:.0f}", v);
}

// "HH:MM" under the columns where the exchange's clock passes a round interval, as many as fit.
void draw_times(const ChartData& d, const Window& w, Rect times, term::Buffer& buf) {
    constexpr int kLabel = 5, kGap = 2;
    static constexpr std::array<int, 8> kIntervals{1, 5, 10, 15, 30, 60, 120, 240};
    const int per_column = static_cast<int>(w.step / CandleSeries::kMinute);
    int interval = kIntervals.back();
    for (int candidate : kIntervals) {
        // The interval must be a whole number of bars and leave 7 columns per label. One-minute
        // bars get a label every 10 minutes; five-minute bars every 60, since 30 would give only 6
        // columns.
        if (candidate % per_column == 0 && candidate / per_column >= kLabel + kGap) {
            interval = candidate;
            break;
        }
    }
    int free_from = times.x;
    for (int col = 0; col < w.columns; ++col) {
        // The time comes from the column, not from a bar, so a column without a bar can still
        // carry a label.
        const std::int64_t start = w.newest - static_cast<std::int64_t>(w.columns - 1 - col) * w.step;
        const std::int64_t local_minutes = start / CandleSeries::kMinute + d.utc_offset_minutes;
        // The second remainder keeps the result within 0 to 1439 even for a negative count of
        // minutes.
        const std::int64_t of_day = ((local_minutes % 1440) + 1440) % 1440;
        // Skips times off the interval, labels that would run into the one before, and labels that
        // would pass the plot's right edge.
        if (of_day % interval != 0 || times.x + col < free_from || col + kLabel > w.columns) continue;
        buf.set_string(times.x + col, times.y, fmt::format("{:02}:{:02}", of_day / 60, of_day % 60), styles::dim, kLabel);
        free_from = times.x + col + kLabel + kGap;
    }
}

int scale_width_for(const ChartData& d) {
    double widest = 0;
    // Takes all bars, not just the visible ones: which are visible depends on the plot's width,
    // and that depends on this result.
    for (const Candle& c : d.bars) widest = std::max(widest, c.high);
    if (d.last) widest = std::max(widest, *d.last);
    return static_cast<int>(price_text(widest, d.decimals).size()) + 2;  // the mark and a space
}

}  // namespace

std::vector<std::optional<double>> running_vwap(const std::vector<Candle>& bars) {
    std::vector<std::optional<double>> out;
    out.reserve(bars.size());
    double volume = 0, turnover = 0;
    for (const Candle& c : bars) {
        volume += c.volume;
        turnover += c.turnover;
        // Totals run from the first bar: 100 shares at 10 and then 300 at 12 give 4600 / 400 =
        // 11.5 at the second bar.
        out.push_back(volume > 0 ? std::optional(turnover / volume) : std::nullopt);
    }
    return out;
}

void draw_chart(const ChartData& d, Rect area, term::Buffer& buf) {
    const auto frame = frame_in(area, scale_width_for(d));
    if (!frame) {
        const std::string word = fmt::format("Chart needs {}×{}", kChartMinWidth, kChartMinHeight);
        buf.set_string(area.x, area.y, term::fit_width(word, area.width), styles::dim, area.width);
        return;
    }
    if (d.bars.empty()) {
        buf.set_string(area.x + 1, area.y + area.height / 2, term::fit_width(d.note, area.width - 2), styles::dim,
                       std::max(area.width - 2, 0));
        return;
    }
    // The bars must be oldest first, as the last one sets the right edge. A scale below one minute
    // counts as one, which keeps the step above zero.
    const Window w{static_cast<std::int64_t>(std::max(d.minutes, 1)) * CandleSeries::kMinute, d.bars.back().start,
                   frame->plot.width};
    // Computed over all bars, so the line at the left edge already includes volume from bars no
    // longer visible.
    const auto vwap = running_vwap(d.bars);
    const PriceScale s = fit(d, vwap, w, frame->plot.height);
    draw_vwap(d, vwap, w, s, frame->plot, buf);
    for (const Candle& c : d.bars) {
        if (const int col = w.column_of(c.start); col >= 0) draw_candle(c, s, frame->plot, frame->plot.x + col, buf);
    }
    draw_levels(d, s, frame->plot, buf);
    draw_fills(d, w, s, frame->plot, buf);
    draw_scale(d, s, frame->scale, buf);
    double most = 0;
    for (const Candle& c : d.bars) most = std::max(most, w.column_of(c.start) >= 0 ? c.volume : 0.0);
    // draw_volume divides by `most`, so without any visible volume it is not called.
    if (most > 0) {
        draw_volume(d, w, most, frame->volume, buf);
        buf.set_string(frame->scale.x + 1, frame->volume.y, volume_text(most), styles::dim, frame->scale.width - 1);
    }
    draw_times(d, w, frame->times, buf);
}

}  // namespace kesmarin::tui
