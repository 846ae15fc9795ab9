/*
 * Gathers what a frame needs of the session: sorted orders, profits, the selected rows, and the
 * symbol and quote in play. The orders come first because the profits are worked out from them.
 * The view points into the app's orders, positions and quotes, so it must be rebuilt after they
 * change.
 */
#include "session_view.hpp"

namespace kesmarin::tui {

namespace {

template <class Row>
const Row* row_at(const std::vector<Row>& rows, const term::TableState& table) {
    // A selection past the end, as after the list shrank, counts as none.
    return table.selected && *table.selected < rows.size() ? &rows[*table.selected] : nullptr;
}

const PriceQuote* quote_of(const AppState& state, const std::optional<std::string>& symbol) {
    if (!symbol) return nullptr;
    const auto it = state.quotes.find(*symbol);
    return it == state.quotes.end() ? nullptr : &it->second;
}

}  // namespace

SessionView build_session_view(const App& app) {
    SessionView v;
    v.orders = sorted_order_refs(app.session_orders);
    v.pnl = realized_pnl(v.orders);
    if (app.orders_table.selected) v.selected_order = v.order_at(*app.orders_table.selected);
    v.selected_position = row_at(app.state.positions, app.positions_table);
    // The focused table alone decides the cursor's symbol: with the orders focused and none
    // selected, a selected position is not used and the app's active symbol applies.
    if (app.orders_focused) {
        if (v.selected_order) v.cursor_symbol = v.selected_order->instrument;
    } else if (v.selected_position) {
        v.cursor_symbol = v.selected_position->symbol;
    }
    v.active_symbol = v.cursor_symbol ? v.cursor_symbol : app.active_symbol;
    v.active_quote = quote_of(app.state, v.active_symbol);
    return v;
}

namespace {

std::optional<std::string> key_code(const Position& p) {
    return p.positionKey ? p.positionKey->positionCode : std::nullopt;
}

}  // namespace

std::string position_symbol(const Position& p) { return p.symbol ? *p.symbol : key_code(p).value_or(""); }

std::string position_code(const Position& p) { return p.uid ? *p.uid : key_code(p).value_or(""); }

// A buyer pays the ask and a seller gets the bid: with 10.0 bid and 10.2 ask, a buy takes 10.2.
// The last price stands in when that side is absent.
std::optional<double> reference_price(const PriceQuote& quote, Side side) {
    const std::optional<double> preferred = side == Side::Buy ? quote.ask : quote.bid;
    return preferred ? preferred : quote.last;
}

std::optional<double> reference_price(const AppState& state, const std::string& symbol, Side side) {
    const auto it = state.quotes.find(symbol);
    if (it == state.quotes.end()) return std::nullopt;
    return reference_price(it->second, side);
}

}  // namespace kesmarin::tui
