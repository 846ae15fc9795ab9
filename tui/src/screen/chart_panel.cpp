/*
 * Gathers what the chart shows of one symbol and draws it in a titled frame. `chart_data` joins
 * three sources in the app's state: the candles, the latest quote and the session's orders, which
 * become fills and price levels. `render_chart_panel` adds the title and passes the result to
 * `draw_chart`. The candles belong to one symbol at a time, so each use of them first checks that
 * it is the one asked for.
 */
#include "screen/chart_panel.hpp"

#include <cmath>

#include "kesmarin/utc_time.hpp"
#include "screen/styles.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui {

namespace {

// An order with another side, or none, yields nothing, and `chart_data` leaves it off the chart.
std::optional<Side> side_of(const PackedOrder& o) {
    const auto side = o.get<&Order::side>();
    if (side == "BUY") return Side::Buy;
    if (side == "SELL") return Side::Sell;
    return std::nullopt;
}

// When the order last filled: the broker's fill time, else the time its row shows.
std::optional<std::int64_t> fill_time(const PackedOrder& o) {
    if (const auto at = o.get<&Order::lastFillTime>()) return at;
    const auto at = parse_utc_time(order_time_key(o));
    if (!at) return std::nullopt;
    return at->time_since_epoch().count();
}

std::string since_text(std::int64_t ms) {
    // Minute 870 of the day reads 14:30. The second remainder brings times before the epoch into
    // the day: minute -1 becomes 1439, or 23:59.
    const std::int64_t of_day = ((ms / CandleSeries::kMinute % 1440) + 1440) % 1440;
    return fmt::format("{:02}:{:02}", of_day / 60, of_day % 60);
}

}  // namespace

ChartData chart_data(const App& app, const std::string& symbol) {
    ChartData d;
    d.minutes = app.screen.chart_minutes;
    if (app.state.chart.symbol() == symbol) d.bars = app.state.chart.candles().bars(d.minutes);
    if (const auto q = app.state.quotes.find(symbol); q != app.state.quotes.end()) d.last = q->second.last;
    // Without a last price in the quote, the close of the newest bar stands in.
    if (!d.last && !d.bars.empty()) d.last = d.bars.back().close;
    if (d.last && *d.last < 1.0) d.decimals = 4;
    for (const auto& [key, o] : app.state.session_orders) {
        if (o.get<&Order::instrument>() != symbol) continue;
        const auto side = side_of(o);
        if (!side) continue;
        const auto average = o.get<&Order::averagePrice>();
        // Tested before the order's status, so a cancelled order that filled in part still shows
        // its fill. An order has one mark, at its average price, however many fills made it up.
        if (o.get<&Order::filledQuantity>().value_or(0) > 0 && average) {
            if (const auto at = fill_time(o)) d.fills.push_back({*at, *average, *side});
        }
        if (is_terminal_status(o.get<&Order::status>())) continue;
        // A working order with both a limit and a stop price gives two levels.
        if (const auto limit = o.get<&Order::limitPrice>()) d.levels.push_back({*limit, *side});
        if (const auto stop = o.get<&Order::stopPrice>()) d.levels.push_back({*stop, *side});
    }
    d.note = fmt::format("No trades of {} yet — the candles start with its next print", symbol);
    return d;
}

void render_chart_panel(const App& app, const SessionView& view, term::Rect area, term::Buffer& buf) {
    std::string title = " Chart ";
    ChartData data;
    if (view.active_symbol) {
        data = chart_data(app, *view.active_symbol);
        // Without the check, the title could show another symbol's VWAP while the candles have yet
        // to change over.
        const auto vwap = app.state.chart.symbol() == view.active_symbol ? app.state.chart.candles().vwap() : std::nullopt;
        title = fmt::format(" {} {}m{}", *view.active_symbol, data.minutes,
                            vwap ? fmt::format(" · VWAP {:.{}f}", *vwap, data.decimals) : std::string());
        if (const auto since = app.state.chart.since(); since && app.state.chart.symbol() == view.active_symbol) {
            title += fmt::format(" · since {}", since_text(*since));
        }
        // Names the scale not now shown: 5m while at one minute, 1m otherwise.
        title += fmt::format(" — g:hide  G:{}m ", data.minutes == 1 ? 5 : 1);
    }
    // Drawn before the test for a symbol, so the panel keeps its frame when there is none.
    term::Block{term::Line(title), styles::unfocused_border}.render(area, buf);
    const term::Rect inner = area.inner();
    if (!view.active_symbol) {
        buf.set_string(inner.x + 1, inner.y, "No active symbol — the cursor or / chooses one", styles::dim,
                       std::max(inner.width - 1, 0));
        return;
    }
    draw_chart(data, inner, buf);
}

}  // namespace kesmarin::tui
