/*
 * Draws the watchlist as a table with one row per configured symbol, filled from the quotes and
 * previous closes the app already holds. It makes no broker call: it reads the subscription
 * registry only to tell which rows are waiting for a line. Drawing also writes to the screen
 * state, through the table state handed to the renderer and the count of rows in view, which is
 * why it takes a mutable App.
 */
#include "screen/watchlist_panel.hpp"

#include "screen/cells.hpp"
#include "screen/styles.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui {

using term::Color;
using term::Line;
using term::Span;
using term::Style;

namespace {

// The price the change is taken from: the last trade, else the broker's mark, else the middle of
// the quote.
std::optional<double> price_of(const PriceQuote& q) {
    // A last of 10.20 wins over a mark of 10.25. With neither, a bid of 10.00 and an ask of 10.10
    // give 10.05; one side alone gives no price.
    if (q.last) return q.last;
    if (q.mark) return q.mark;
    if (q.bid && q.ask) return (*q.bid + *q.ask) / 2;
    return std::nullopt;
}

}  // namespace

void render_watchlist(App& app, const SessionView& view, term::Rect area, term::Buffer& buf) {
    const auto& symbols = app.config.watchlist.symbols;
    const bool focused = app.screen.focus == Focus::Watchlist;
    const std::string title = fmt::format(" Watchlist ({}){} — w:hide ", symbols.size(), focused ? " — Tab:switch" : "");
    term::Block{Line(title), focused ? styles::focused_border : styles::unfocused_border}.render(area, buf);
    if (symbols.empty()) {
        term::Paragraph{{Line("  empty — / finds a symbol, + there adds it; W adds the active one", styles::dim)}}.render(
            area.inner(), buf);
        return;
    }
    // A symbol not streaming while every line the broker allows is taken waits for one.
    const auto lines = app.feed.subscriptions.line_budget();
    const auto streaming = app.feed.subscriptions.subscribed(Feed::Quote);
    // Without a known budget this stays false, and a symbol that is not streaming gets an ordinary
    // row instead of the waiting note.
    const bool full = lines && streaming.size() >= *lines;
    const term::Table table{{{{"Symbol"}, false, 4},
                             {{"Bid"}, true},
                             {{"Ask"}, true},
                             {{"Last"}, true},
                             {{"Chg"}, true},
                             {{"Chg%"}, true},
                             {{""}, false, 0}},
                            styles::header_row,
                            styles::selected_row};
    // One row of the inner area goes to the header, so a height of 12 leaves 11. The clamp comes
    // before the cast because -1 would become a huge unsigned count.
    app.screen.watchlist_rows_in_view = static_cast<std::size_t>(std::max(area.inner().height - 1, 0));
    table.render(area.inner(), buf, app.screen.watchlist_table, symbols.size(), [&](std::size_t i) {
        const std::string& symbol = symbols[i];
        // An absent active symbol equals no string, so every name is then white.
        const Style name = Style::fg_only(symbol == view.active_symbol ? Color::Cyan : Color::White).with_bold();
        if (full && !streaming.contains(symbol)) {
            return term::TableRow{{{symbol, name}, {"", styles::dim}, {"", styles::dim}, {"", styles::dim}, {"", styles::dim},
                                   {"", styles::dim}, {"waits for a line", styles::stale}},
                                  {}};
        }
        const auto it = app.state.quotes.find(symbol);
        const PriceQuote* q = it == app.state.quotes.end() ? nullptr : &it->second;
        auto cell = [](std::optional<double> v) { return Span{fmt(v), v ? styles::value : styles::dim}; };
        const std::optional<double> price = q ? price_of(*q) : std::nullopt;
        const auto closed = app.state.previous_closes.find(symbol);
        const std::optional<double> close =
            closed == app.state.previous_closes.end() ? std::nullopt : std::optional(closed->second);
        Span change{"--", styles::dim}, percent{"--", styles::dim};
        // The percentage divides by the close, so zero or less leaves both cells at "--". A close
        // of 50 and a price of 51 give a change of 1 and "+2.00%".
        if (price && close && *close > 0) {
            const double d = *price - *close;
            change = {signed_fmt(d), styles::sign(d)};
            percent = {fmt::format("{:+.2f}%", d / *close * 100), styles::sign(d)};
        }
        // Last shows only a real trade, so it can lack a value while the change beside it is
        // worked out from the mark or the midpoint.
        return term::TableRow{{{symbol, name},
                               cell(q ? q->bid : std::nullopt),
                               cell(q ? q->ask : std::nullopt),
                               cell(q ? q->last : std::nullopt),
                               change,
                               percent,
                               {focused ? "x:remove" : "", styles::label}},
                              {}};
    });
}

}  // namespace kesmarin::tui
