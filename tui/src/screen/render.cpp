#include "screen/render.hpp"

#include <algorithm>
#include <cmath>

#include "kesmarin/short_locates.hpp"
#include "screen/cells.hpp"
#include "popups/popup_frame.hpp"
#include "popups/popups.hpp"
#include "trading/position_value.hpp"
#include "screen/screen_layout.hpp"
#include "popups/confirmation.hpp"
#include "session/connection_state.hpp"
#include "input/hotkeys.hpp"
#include "input/keymap.hpp"
#include "screen/chart_panel.hpp"
#include "screen/level2_panel.hpp"
#include "screen/watchlist_panel.hpp"
#include "trading/order_recheck.hpp"
#include "trading/short_locates.hpp"
#include "trading/held_elsewhere.hpp"
#include "popups/message_log_view.hpp"
#include "popups/order_entry_dialog.hpp"
#include "screen/styles.hpp"
#include "app/version.hpp"
#include "term/layout.hpp"
#include "term/unicode.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui {

using term::Color;
using term::Line;
using term::Rect;
using term::Span;
using term::Style;

namespace {


// ---- header ----

void render_header(const App& app, Rect area, term::Buffer& buf) {
    // The connection's broker name wins once it is known; until then the configured broker type
    // gives the label.
    const std::string_view label =
        app.connection.broker_name.empty() ? broker_label(app.config.broker.broker_type) : broker_label(app.connection.broker_name);
    std::string account;
    if (const auto& current = app.state.current_account) {
        account = fmt::format("  {}  {}", current->account_code.value_or(current->id), is_paper(*current) ? "PAPER" : "LIVE");
        if (app.state.accounts.size() >= 2) {
            account += fmt::format("  ({} accounts — a:switch)", app.state.accounts.size());
        }
    }
    // Worked out after the account text, because the hint to connect is shown only when there is
    // no account to name.
    const ConnectionState state = connection_state(app.connection);
    if (state == ConnectionState::Disconnected && account.empty()) account = "  press c to connect";
    // The badge is never cut: the account's words give way first.
    const int room = area.width - term::text_width(fmt::format(" {}   {} ", label, badge_text(app))) - 2;
    account = term::fit_width(account, std::max(room, 0));
    const Style badge = state == ConnectionState::Connected ? Style::colors(Color::Black, Color::Green)
                        : state == ConnectionState::Connecting || state == ConnectionState::Stale ||
                                state == ConnectionState::Reconnecting
                            ? Style::colors(Color::Black, Color::Yellow)
                            : Style::colors(Color::White, Color::Red);
    const Span indicator{fmt::format(" {} ", badge_text(app)), badge.with_bold()};
    term::Paragraph{{Line{{fmt::format(" {} ", label), Style::colors(Color::Black, Color::Cyan).with_bold()},
                          {account, styles::value},
                          {"  ", {}},
                          indicator}}}
        .render(area, buf);
}

// ---- metrics ----

// The open P&L is the positions table's, summed, wherever every position has one: a broker's own
// figure is as old as its last send (DXtrade sends its figures on its own changes, so the one at
// connect may be hours old) and is marked at prices of its own, and two open P&Ls on one screen
// leave the trader to guess which is live. The equity moves by as much. False when the figures
// stand as sent.
bool estimate_figures(const App& app, AccountMetrics& m) {
    if (app.state.positions.empty()) return false;
    const auto open = open_pl_at_quotes(app.state.positions, app.state.quotes);
    if (!open || !m.openPl || std::abs(*open - *m.openPl) < 0.005) return false;
    if (m.equity) m.equity = *m.equity + (*open - *m.openPl);
    m.openPl = open;
    return true;
}

// What the broker charged for the session's orders, absent while it reported no commission.
std::optional<double> commissions_of(std::span<const PackedOrder* const> orders) {
    std::optional<double> total;
    for (const PackedOrder* o : orders) {
        if (const auto c = o->get<&Order::commission>()) total = total.value_or(0.0) + *c;
    }
    return total;
}

// The orders table's realised P&L less `commissions`, those of the session's orders; absent where
// the broker reports no commissions, so no gross figure passes for a net one.
std::optional<double> net_pl(const SessionView& view, std::optional<double> commissions) {
    if (!commissions) return std::nullopt;
    double realised = 0;
    if (view.pnl != nullptr) {
        for (const auto& [key, pl] : *view.pnl) realised += pl;
    }
    return realised - *commissions;
}

// Day RPL is the broker's figure; Net P&L, after it where the broker reports commissions, is the
// orders table's.
template <class Figure>
Line second_row(const AccountMetrics& m, std::optional<double> net, const Figure& figure) {
    Line line{{"  Day RPL ", styles::label}, figure(m.dayClosedPl), {"     Margin ", styles::label}, figure(m.initialMargin)};
    if (net) {
        line.add("     Net P&L ", styles::label);
        line.spans.push_back(figure(net));
    }
    return line;
}

void render_metrics(const App& app, const SessionView& view, std::optional<double> commissions, Rect area,
                    term::Buffer& buf) {
    const bool last_known = shows_last_known(app);
    term::Block{last_known ? Line(" last known ", styles::stale) : Line{}, styles::unfocused_border}.render(area, buf);
    AccountMetrics m = app.state.metrics.value_or(AccountMetrics{});
    // Figures that are no longer live lose their colours, so none reads as current.
    auto figure = [&](const std::optional<double>& v) { return last_known ? Span{fmt(v), styles::dim} : fmt_colored(v); };
    const bool estimated = !last_known && estimate_figures(app, m);
    const Span est = estimated ? Span{" est.", styles::dim} : Span{};
    term::Paragraph{{Line{{"  Equity ", styles::label},
                          figure(m.equity),
                          est,
                          {"     BP ", styles::label},
                          figure(m.stockBuyingPower),
                          {"     Open P&L ", styles::label},
                          figure(m.openPl),
                          est},
                     second_row(m, net_pl(view, commissions), figure)}}
        .render(area.inner(), buf);
}

// ---- quote line ----

// "Shift+!" as "S-!": the hint line is short of room.
std::string abbreviated_key(std::string key) {
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"Shift+", "S-"}, {"Alt+", "M-"},
                                   {"Ctrl+", "C-"}}) {
        // Goes on searching after the replacement, so the loop always moves forward.
        // "Ctrl+Shift+k" becomes "Ctrl+S-k" in the first round and "C-S-k" in the last.
        for (auto pos = key.find(from); pos != std::string::npos; pos = key.find(from, pos + to.size())) {
            key.replace(pos, from.size(), to);
        }
    }
    return key;
}

std::string hotkey_hint(const HotkeyBinding& h) {
    const HotkeyAction* action = hotkey_action(h.action);
    // An action the table does not know shows by its configured name, so the binding still appears
    // in the hints.
    return fmt::format("{}:{}", abbreviated_key(h.key), action != nullptr ? action->hint(h) : h.action);
}

// Interactive Brokers' shortable indication: whether a short sale can borrow at once, needs a
// locate first, or cannot be made.
void add_shortable(Line& line, double indication) {
    switch (shortability(indication)) {
        case Shortability::Easy: line.add("shortable  ", styles::label); break;
        case Shortability::HardToBorrow: line.add("hard to borrow  ", Style::fg_only(Color::Yellow)); break;
        case Shortability::NotShortable: line.add("not shortable  ", Style::fg_only(Color::Red)); break;
    }
}

// DXtrade's word that a short sale of the symbol needs a locate, and what the trader holds of it.
void add_locate_need(const App& app, const std::string& symbol, Line& line) {
    if (!symbol_needs_locate(app, symbol)) return;
    // The tests run from the best case to the worst: shares already located come first, then a
    // request still open, then the bare need. A symbol with both located shares and an open
    // request shows only the shares.
    if (const auto located = accepted_locate_shares(app.state.short_locates, symbol); located > 0) {
        line.add(fmt::format("located {}  ", located), styles::label);
    } else if (const auto open = std::ranges::find_if(
                   app.state.short_locates, [&](const ShortLocateRequest& r) { return r.symbol == symbol && is_open(r); });
               open != app.state.short_locates.end()) {
        // A quoted request waits for the trader's answer, so it names the key; the other open
        // states only say that it was asked.
        line.add(open->status == ShortLocateStatus::Quoted ? "locate offered (L)  " : "locate asked  ", styles::label);
    } else {
        line.add("needs locate (L)  ", Style::fg_only(Color::Yellow));
    }
}

// The active quote's prices; aged, or dimmed when they are no longer live (the link is not, TWS
// says its data farm is broken, or the quote is old).
void add_active_quote(const App& app, const SessionView& view, Line& line) {
    // Returns before the shortable and locate words too, so a symbol without a quote shows none of
    // them.
    if (view.active_quote == nullptr) {
        line.add("no quote", styles::dim).add("  ");
        return;
    }
    // The active symbol is dereferenced unchecked from here on; render_quote_line calls this only
    // when it is set.
    const auto age = quote_age(app, *view.active_symbol);
    const bool stale = shows_last_known(app) || app.connection.quotes_trouble().has_value();
    // Age alone dims the prices but does not add STALE; that word is kept for a link or data feed
    // known to be in trouble.
    add_quote_prices(line, *view.active_quote, styles::dim, stale || (age && *age >= kQuoteOldAfter));
    if (age && *age >= kQuoteAgeShownAfter) line.add(fmt::format("{} s old  ", age->count()), styles::dim);
    if (view.active_quote->delayed) line.add("DELAYED  ", styles::stale);
    if (stale) line.add("STALE  ", styles::stale);
    if (const auto it = app.state.shortable.find(*view.active_symbol); it != app.state.shortable.end()) {
        add_shortable(line, it->second);
    }
    add_locate_need(app, *view.active_symbol, line);
}

void render_quote_line(const App& app, const SessionView& view, Rect area, term::Buffer& buf) {
    Line line;
    if (!view.active_symbol) {
        line.add("  navigate to a position or order — that symbol becomes active for hotkeys", styles::dim);
    } else {
        line.add("  ").add(*view.active_symbol, styles::value.with_bold()).add("  ");
        add_active_quote(app, view, line);
    }
    if (!app.config.hotkeys.empty()) {
        line.add(view.active_symbol ? "│  " : "  │  ", styles::dim);
        // The hints are added whether or not a symbol is active, and last, so on a narrow screen
        // they are what runs off the edge before the prices do.
        for (std::size_t i = 0; i < app.config.hotkeys.size(); ++i) {
            if (i > 0) line.add("  ", styles::dim);
            line.add(hotkey_hint(app.config.hotkeys[i]), Style::fg_only(Color::Cyan));
        }
    }
    term::Paragraph{{line}}.render(area, buf);
}

// ---- tables ----

// A table of last known rows, or one whose rows the broker has not sent yet, says so in its title.
term::Block table_block(std::string_view name, std::size_t count, bool focused, bool last_known, bool loading) {
    // The key hint stands only on the focused table, which also gets the focused border.
    std::string title = focused ? fmt::format(" {} ({}) — Tab:switch ", name, count) : fmt::format(" {} ({}) ", name, count);
    Line line(std::move(title));
    if (last_known) line.add("last known ", styles::stale);
    if (loading) line.add("loading… ", styles::stale);
    return {std::move(line), focused ? styles::focused_border : styles::unfocused_border};
}

void render_positions(App& app, const SessionView& view, Rect area, term::Buffer& buf) {
    const bool focused = app.screen.focus == Focus::Positions;
    const auto& positions = app.state.positions;
    const bool last_known = shows_last_known(app);
    table_block("Positions", positions.size(), focused, last_known, app.state.positions_loading).render(area, buf);
    const term::Table table{{{{"Symbol"}, false, 4},
                             {{"Qty"}, true},
                             {{"Cost Basis"}, true},
                             {{"Last"}, true},
                             {{"Mkt Value"}, true},
                             {{"Unreal P&L"}, true},
                             {{"Cost"}, true},
                             {{""}, false, 0, false, true}},
                            styles::header_row,
                            styles::selected_row};
    table.render(area.inner(), buf, app.screen.positions_table, positions.size(), [&](std::size_t i) {
        const Position& p = positions[i];
        std::string symbol = position_symbol(p);
        if (symbol.empty()) symbol.push_back('?');  // not `= "?"`: GCC 12 -O2 warns -Wrestrict on it
        const Color symbol_color = symbol == view.active_symbol ? Color::Cyan : Color::White;
        const double qty = p.quantity.value_or(0.0);
        const auto quote = app.state.quotes.find(symbol);
        const PositionValue value = value_of(p, quote == app.state.quotes.end() ? nullptr : &quote->second);
        // The column says what it is named: a trade, never the mark the value is taken at.
        const std::optional<double> last = quote == app.state.quotes.end() ? std::nullopt : quote->second.last;
        // A last known picture's P&L is uncoloured: it is no longer the market's.
        const Span unrealized = !value.unrealized ? Span{"--", styles::dim}
                                : last_known      ? Span{signed_fmt(*value.unrealized), styles::dim}
                                                  : Span{signed_fmt(*value.unrealized), styles::sign(*value.unrealized)};
        return term::TableRow{{{std::move(symbol), Style::fg_only(symbol_color).with_bold()},
                               {shares(qty), styles::sign(qty).with_bold()},
                               {fmt(p.costBasis), styles::value},
                               {fmt(last), last ? styles::value : styles::dim},
                               {fmt(value.market_value), value.market_value ? styles::value : styles::dim},
                               unrealized,
                               {fmt(position_cost(p)), styles::value},
                               {qty != 0 && focused ? "x:close" : "", styles::label}},
                              {}};
    });
}

std::string time_cell(const Order& o) {
    // Refers to text held by the order, or to the literal below, so it is copied into a string on
    // return.
    std::string_view t = order_time_key(o);
    if (t.empty()) t = "--";
    // Takes the clock part out of a full timestamp, counted in characters rather than bytes.
    // Shorter text is shown as it is, "--" included.
    if (term::char_count(t) >= 19) t = term::char_substr(t, 11, 8);
    return std::string(t);
}

// The quantity, or filled/total while an order is partly filled.
std::string quantity_cell(const Order& o) {
    // Both are taken without their sign, so an order that carries its quantity as negative
    // compares and reads the same. With 40 of 100 filled the cell says "40/100"; with none or all
    // filled it gives the total alone.
    const double total = std::abs(o.quantity.value_or(0.0));
    const double filled = std::abs(o.filledQuantity.value_or(0.0));
    if (filled > 0 && filled < total) return fmt::format("{}/{}", shares(filled), shares(total));
    return shares(total);
}

// A row in doubt since a reconnect or refresh shows that instead of the broker's last word.
term::TableRow order_row(const Order& o, const std::unordered_map<std::string, double>& pnl, bool focused,
                         std::optional<std::string_view> doubt) {
    const bool terminal = is_terminal_status(o.status);
    std::string pnl_text;
    Style pnl_style = styles::label;
    const std::optional<std::string> key = order_key(o);
    if (key) {
        if (auto it = pnl.find(*key); it != pnl.end()) {
            pnl_text = signed_fmt(it->second);
            pnl_style = styles::sign(it->second);
        }
    }
    const Style plain = terminal ? styles::label : styles::value;
    const Style side = terminal ? styles::label : (o.side == "BUY" ? styles::positive : styles::negative).with_bold();
    return term::TableRow{{{key.value_or("?"), plain},
                           {o.instrument.value_or("?"), plain},
                           {o.side.value_or("?"), side},
                           {std::string(type_word(o.type)), plain},
                           {quantity_cell(o), plain},
                           {fmt(o.limitPrice), plain},
                           {o.stopPrice ? fmt(o.stopPrice) : std::string(), plain},
                           {fmt(o.averagePrice), plain},
                           {std::move(pnl_text), pnl_style},
                           {o.commission ? fmt(o.commission) : std::string(), plain},
                           doubt ? Span{std::string(*doubt), styles::stale}
                                 : Span{std::string(status_word(o.status)),
                                        terminal ? styles::label : Style::fg_only(Color::Cyan)},
                           {time_cell(o), plain},
                           {std::string(o.tif.value_or(o.timeInForce.value_or(""))), plain},
                           {!terminal && focused ? "x:cancel" : "", styles::label}},
                          {}};
}

// Rows out of view are said on the border, at its right end: newer ones above, older ones below.
void mark_hidden_rows(Rect area, std::size_t above, std::size_t below, term::Buffer& buf) {
    const auto mark = [&](int y, std::string text) {
        const int width = term::text_width(text);
        if (area.width - 2 >= width) buf.set_string(area.right() - 1 - width, y, text, styles::stale, width);
    };
    if (above > 0) mark(area.y, fmt::format(" ▲ {} newer ", above));
    if (below > 0) mark(area.bottom() - 1, fmt::format(" ▼ {} older ", below));
}

void render_orders(App& app, const SessionView& view, bool commissions, Rect area, term::Buffer& buf) {
    const bool focused = (app.screen.focus == Focus::Orders);
    const auto& rows = view.orders;
    table_block("Orders", rows.size(), focused, shows_last_known(app), app.state.orders_loading).render(area, buf);
    const term::Table table{{{{"Id"}, true},
                             {{"Symbol"}, false, 4},
                             {{"Side"}, false, 4, true},
                             {{"Type"}, false, 3, true},
                             {{"Qty"}, true},
                             {{"Limit"}, true},
                             {{"Stop"}, true},
                             {{"Fill"}, true},
                             {{"P&L"}, true},
                             // No column where the broker reports no commissions: an empty one is no 0.
                             // It goes whole when the row is short of room.
                             {{commissions ? "Comm" : ""}, true, 1, false, true},
                             {{"Status"}, false, 6, true},
                             {{"Time"}, false, 8},
                             {{"TIF"}, false, 3, false, true},
                             {{""}, false, 0, false, true}},
                            styles::header_row,
                            styles::selected_row};
    table.render(area.inner(), buf, app.screen.orders_table, rows.size(),
                 [&](std::size_t i) {
                     const Order order = rows[i]->unpack();
                     const auto key = order_key(order);
                     // An order this session may not cancel offers no cancel.
                     const bool cancellable = focused && !(key && held_elsewhere(app, *key));
                     return order_row(order, *view.pnl, cancellable, key ? doubt_word(app.trading, *key) : std::nullopt);
                 });
    // Off the newest, the view stays on the rows it shows as new ones arrive above.
    const std::size_t top = app.screen.orders_table.offset;
    app.screen.orders_top_key.reset();
    if (top > 0 && top < rows.size()) app.screen.orders_top_key = order_key(*rows[top]);
    const std::size_t shown = std::min(rows.size() - std::min(top, rows.size()),
                                       static_cast<std::size_t>(std::max(area.inner().height - 1, 0)));
    mark_hidden_rows(area, top, rows.size() - std::min(rows.size(), top + shown), buf);
}

// ---- help and status ----

// Below the smallest screen that shows every column and a row of each table, a word instead of
// empty tables; the keys still work (q quits).
void render_too_small(Rect area, term::Buffer& buf) {
    // Cut to the width, since the screen may be narrower than the message itself; the text goes on
    // the middle line, row 5 of a height of 10 counted from 0.
    const std::string text = fmt::format("Terminal too small — need {}×{}", kMinScreenWidth, kMinScreenHeight);
    term::Paragraph{{Line(term::fit_width(text, area.width), styles::value.with_bold())}}.render(
        {area.x, area.y + area.height / 2, area.width, 1}, buf);
}

// The troubles that last (the journal cannot write, the password left in the file), one line,
// until they end: the status line's messages pass, these do not.
void render_warnings(const App& app, Rect area, term::Buffer& buf) {
    std::string text;
    for (const auto& [what, warning] : app.line.warnings) text += fmt::format("{}⚠ {} ", text.empty() ? " " : " ", warning);
    term::Paragraph{{Line(term::fit_width(text, area.width), Style::colors(Color::White, Color::Red).with_bold())}}
        .render(area, buf);
}

// The status text, then the help, both cut with "…" where they would run into the version text.
// A status cut so ends by naming the message log, which holds it whole: one row keeps the tables
// where they are, where a line wrapped over two would move them at each long line.
void render_status_line(const App& app, Rect area, term::Buffer& buf) {
    const std::string help = help_line(app);
    const std::string version = fmt::format(" v{} ", version_text());
    int room = std::max(area.width - term::text_width(version), 0);
    Line line;
    if (app.line.text.empty()) {
        line.add(term::fit_width(help, room), styles::label);
    } else if (const std::string status = fmt::format(" {} ", app.line.text); term::text_width(status) > room) {
        constexpr std::string_view kWhole = " m:messages";
        line.add(term::fit_width(status, std::max(room - term::text_width(kWhole), 0)), Style::colors(Color::White, Color::DarkGray))
            .add(std::string(kWhole), styles::label);
    } else {
        room -= term::text_width(status);
        const std::size_t first = help.find_first_not_of(" \t");
        line.add(status, Style::colors(Color::White, Color::DarkGray))
            .add(term::fit_width(fmt::format("  {}", first == std::string_view::npos ? "" : help.substr(first)), room),
                 styles::label);
    }
    term::Paragraph{{line}}.render(area, buf);
    term::Paragraph{{Line(version, styles::dim)}, {}, term::Alignment::Right}.render(area, buf);
}

}  // namespace

// ---- popups ----

namespace {

void render_popup(const App& app, Rect area, term::Buffer& buf) {
    // With no popup open nothing is drawn and the screen below stays as painted.
    if (const Popup* popup = current_popup(app)) popup->draw(app, area, buf);
}

}  // namespace

// The view is a temporary that lives until the inner render returns, so the drawing code must not
// keep references to it.
void render(App& app, term::Buffer& buf) { render(app, build_session_view(app), buf); }

namespace {

// Shared by render and table_drawn, so that whether a table counts as drawn follows the same rules
// as the drawing itself. A side panel of any kind and a pending warning each change the split.
ScreenLayout layout_of(const App& app, Rect area) {
    return screen_layout(area, app.state.positions.size(),
                         app.screen.level2_shown || app.screen.watchlist_shown || app.screen.chart_shown,
                         !app.line.warnings.empty());
}

}  // namespace

bool chart_and_level2_fit(const App& app) {
    if (!app.screen.size) return false;
    // Passes true for the side panel whatever is shown now, so the answer holds for a panel that
    // is about to be opened. Before the screen size is known the answer is no.
    return panel_fits_both(screen_layout(*app.screen.size, app.state.positions.size(), true, !app.line.warnings.empty()).level2);
}

std::size_t order_rows_shown(const App& app) {
    if (!app.screen.size) return app.state.session_orders.size();
    const Rect orders = layout_of(app, *app.screen.size).orders;
    return static_cast<std::size_t>(std::max(orders.height - 3, 0));  // the borders and the header row
}

bool table_drawn(const App& app, bool orders) {
    // Until a size is known the table counts as drawn; after that, an empty rectangle in the
    // layout means it is not.
    if (!app.screen.size) return true;
    const ScreenLayout layout = layout_of(app, *app.screen.size);
    return !(orders ? layout.orders : layout.positions).empty();
}

// The panel beside or instead of the orders: the watchlist, the chart, the level 2 panel, or the
// chart above the level 2 panel where both fit.
void render_panel(App& app, const SessionView& view, Rect area, term::Buffer& buf) {
    if (area.empty()) return;
    const ScreenState& s = app.screen;
    // The watchlist goes first and hides the other two even if they are switched on.
    if (s.watchlist_shown) return render_watchlist(app, view, area, buf);
    if (s.chart_shown && s.level2_shown && panel_fits_both(area)) {
        const auto [chart, level2] = chart_over_level2(area);
        render_chart_panel(app, view, chart, buf);
        return render_level2(app, view, level2, buf);
    }
    // Also reached when chart and level 2 are both on but do not fit together; the chart then has
    // the area alone.
    if (s.chart_shown) return render_chart_panel(app, view, area, buf);
    // level2_shown is not tested here, so this relies on the area being empty when no panel is
    // switched on.
    render_level2(app, view, area, buf);
}

void render(App& app, const SessionView& view, term::Buffer& buf) {
    const Rect area = buf.area();
    const ScreenLayout layout = layout_of(app, area);
    if (layout.too_small) {
        // A question or a dialog still shows: a trader must never answer what is not on screen.
        render_too_small(area, buf);
        return render_popup(app, area, buf);
    }
    render_header(app, layout.header, buf);
    // One pass over the orders for the metrics' net figure and the orders table's column.
    const std::optional<double> commissions = commissions_of(view.orders);
    render_metrics(app, view, commissions, layout.metrics, buf);
    render_quote_line(app, view, layout.quote_line, buf);
    render_positions(app, view, layout.positions, buf);
    if (!layout.orders.empty()) render_orders(app, view, commissions.has_value(), layout.orders, buf);
    render_panel(app, view, layout.level2, buf);
    if (!layout.warnings.empty()) render_warnings(app, layout.warnings, buf);
    render_status_line(app, layout.status, buf);
    render_popup(app, area, buf);
}

}  // namespace kesmarin::tui
