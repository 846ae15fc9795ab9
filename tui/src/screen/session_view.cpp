#include "screen/session_view.hpp"

#include "screen/render.hpp"

namespace kesmarin::tui {

namespace {

template <class Row>
const Row* row_at(const std::vector<Row>& rows, const term::TableState& table) {
    // The index may be older than the rows, so it is checked against their number: index 3 with 3
    // rows left gives null.
    return table.selected && *table.selected < rows.size() ? &rows[*table.selected] : nullptr;
}

const PriceQuote* quote_of(const AppState& state, const std::optional<std::string>& symbol) {
    if (!symbol) return nullptr;
    const auto it = state.quotes.find(*symbol);
    return it == state.quotes.end() ? nullptr : &it->second;
}

void point_at_selection(const App& app, SessionView& v) {
    v.selected_order.reset();
    v.cursor_symbol.reset();
    if (app.screen.orders_table.selected) {
        if (const PackedOrder* row = v.order_at(*app.screen.orders_table.selected)) v.selected_order = row->unpack();
    }
    v.selected_position = row_at(app.state.positions, app.screen.positions_table);
    const auto& watched = app.config.watchlist.symbols;
    const auto& watch_row = app.screen.watchlist_table.selected;
    switch (app.screen.focus) {
        case Focus::Orders:
            if (v.selected_order) v.cursor_symbol = v.selected_order->instrument;
            break;
        case Focus::Watchlist:
            if (app.screen.watchlist_shown && watch_row && *watch_row < watched.size()) v.cursor_symbol = watched[*watch_row];
            break;
        case Focus::Positions:
            if (v.selected_position) v.cursor_symbol = v.selected_position->symbol;
            break;
    }
    // A cursor that moved to another symbol takes it; otherwise the symbol last chosen stays.
    const bool cursor_moved = v.cursor_symbol && v.cursor_symbol != app.screen.cursor_seen;
    v.active_symbol = cursor_moved ? v.cursor_symbol : app.screen.active_symbol;
    v.active_quote = quote_of(app.state, v.active_symbol);
}

// Keeps `table` on the row `key` names, found by `row_of`; `key_at` names a row. True when the
// row it was on went and the nearest one took the selection.
template <class RowOf, class KeyAt>
bool follow_identity(term::TableState& table, std::optional<std::string>& key, std::size_t rows, RowOf row_of,
                     KeyAt key_at) {
    if (rows == 0) {
        table.selected.reset();
        table.offset = 0;
        key.reset();
        return false;
    }
    std::optional<std::size_t> at = key ? row_of(*key) : std::nullopt;
    const bool went = key && !at;
    if (!at) at = std::min(table.selected.value_or(0), rows - 1);  // the first, or the nearest
    table.selected = at;
    key = key_at(*at);
    return went;
}

template <class Row, class KeyOf>
bool follow_identity(term::TableState& table, std::optional<std::string>& key, const std::vector<Row>& rows,
                     KeyOf key_of) {
    auto row_of = [&](const std::string& wanted) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (key_of(rows[i]) == wanted) return i;
        }
        return std::nullopt;
    };
    return follow_identity(table, key, rows.size(), row_of, [&](std::size_t i) { return key_of(rows[i]); });
}

}  // namespace

SessionView build_session_view(const App& app) {
    SessionView v;
    v.orders = app.state.session_orders.newest_first();
    v.pnl = &app.state.fills.realized();
    point_at_selection(app, v);
    return v;
}

namespace {

// The orders table shows the newest orders unless its view is off them: then it stays on the
// rows it showed. At the newest, a cursor the new rows push below the view moves to the newest
// while the orders table has no focus (no key acts on it there); with the focus it stays on its
// order, and the view follows it.
void keep_orders_view(App& app, const SessionView& view) {
    ScreenState& s = app.screen;
    term::TableState& table = s.orders_table;
    const std::optional<std::size_t> top = s.orders_top_key ? app.state.session_orders.row_of(*s.orders_top_key) : std::nullopt;
    table.offset = top.value_or(0);
    if (!top) s.orders_top_key.reset();
    const std::size_t shown = order_rows_shown(app);
    if (top || s.focus == Focus::Orders || !table.selected || shown == 0 || *table.selected < shown) return;
    table.selected = 0;
    s.selected_order_key = order_key(*view.orders.front());
}

}  // namespace

void keep_selections(App& app, SessionView& view) {
    const OrderBook& book = app.state.session_orders;
    follow_identity(
        app.screen.orders_table, app.screen.selected_order_key, view.orders.size(),
        [&](const std::string& key) { return book.row_of(key); },
        [&](std::size_t i) { return order_key(*view.orders[i]).value_or(""); });
    keep_orders_view(app, view);
    const bool position_went = follow_identity(app.screen.positions_table, app.screen.selected_position_key,
                                               app.state.positions, position_identity);
    // The first row that went since the last key is the one the trader last saw selected.
    if (position_went && !app.screen.position_gone) app.screen.position_gone = app.screen.selected_position_symbol;
    follow_identity(app.screen.watchlist_table, app.screen.selected_watch_symbol, app.config.watchlist.symbols,
                    [](const std::string& s) { return s; });
    // A row that went is no move of the trader's: the quote line and the hotkeys stay on the
    // symbol they were on (an exit's fill must not hand the next key to the row below).
    if (const Position* now = row_at(app.state.positions, app.screen.positions_table);
        position_went && app.screen.focus == Focus::Positions && now != nullptr) {
        app.screen.cursor_seen = position_symbol(*now);
    }
    point_at_selection(app, view);
    app.screen.selected_position_symbol.reset();
    if (view.selected_position) app.screen.selected_position_symbol = position_symbol(*view.selected_position);
}

std::string position_identity(const Position& p) {
    std::string code = position_code(p);
    return code.empty() ? position_symbol(p) : code;
}

// The pointer leads into `state.positions` and lasts until that vector changes.
const Position* position_by_identity(const AppState& state, const std::string& identity) {
    for (const Position& p : state.positions) {
        if (position_identity(p) == identity) return &p;
    }
    return nullptr;
}

namespace {

std::optional<std::string> key_code(const Position& p) {
    return p.positionKey ? p.positionKey->positionCode : std::nullopt;
}

}  // namespace

std::string position_symbol(const Position& p) { return p.symbol ? *p.symbol : key_code(p).value_or(""); }

std::string position_code(const Position& p) { return p.uid ? *p.uid : key_code(p).value_or(""); }

std::optional<double> reference_price(const PriceQuote& quote, Side side) {
    const bool buy = side == Side::Buy;
    // Where the broker says no ask (bid) stands now, the last price is no price to buy (sell) at.
    if (buy ? quote.no_ask : quote.no_bid) return std::nullopt;
    const std::optional<double> preferred = buy ? quote.ask : quote.bid;
    return preferred ? preferred : quote.last;
}

std::optional<double> reference_price(const AppState& state, const std::string& symbol, Side side) {
    const auto it = state.quotes.find(symbol);
    if (it == state.quotes.end()) return std::nullopt;
    return reference_price(it->second, side);
}

std::optional<std::chrono::seconds> quote_age(const App& app, const std::string& symbol) {
    const auto it = app.feed.quote_times.find(symbol);
    if (it == app.feed.quote_times.end()) return std::nullopt;
    // Rounds down to whole seconds, so 2.9 s counts as 2. A quote stamped later than the clock's
    // now would give a negative age and counts as 0.
    return std::max(std::chrono::seconds(0), std::chrono::floor<std::chrono::seconds>(app.seams.clock->now() - it->second));
}

}  // namespace kesmarin::tui
