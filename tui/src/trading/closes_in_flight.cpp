/*
 * Tracks each close by position identity, holding the quantity at the time of sending and what the
 * answer adds later: an order id, or a client reference with a time limit. note_close_sent must
 * come first: the other notes only fill in an entry that exists, so an answer for a close already
 * forgotten changes nothing. close_refusal and forget_settled_closes judge an entry by the same
 * test.
 */
#include "trading/closes_in_flight.hpp"

#include "kesmarin/order_book.hpp"
#include "screen/session_view.hpp"
#include "trading/orders_on_their_way.hpp"

namespace kesmarin::tui {

const PackedOrder* carrying(const App& app, const std::string& client_ref) {
    if (client_ref.empty()) return nullptr;
    for (const PackedOrder* row : app.state.session_orders.newest_first()) {
        if (row->get<&Order::clientOrderId>() == client_ref) return row;
    }
    return nullptr;
}

namespace {

// The position's absence is tested first, so it ends even an unanswered close. With a close of 100
// answered as order 12 and the position now at 60, the close is settled only if order 12 has a
// row.
bool settled(const App& app, const std::string& identity, const CloseInFlight& close) {
    const Position* p = position_by_identity(app.state, identity);
    if (p == nullptr) return true;
    if (!close.answered) return false;
    const bool moved = p->quantity != close.quantity;
    const PackedOrder* order = nullptr;
    if (close.order_id) {
        order = app.state.session_orders.row(*close.order_id);
    } else if (close.unknown_until) {
        // The time limit counts only while no row carries the reference. Once one does, the close
        // ends by that order's status or a moved quantity.
        order = carrying(app, close.client_ref);
        // Not seen yet: another order's fill says nothing of it.
        if (order == nullptr) return std::chrono::steady_clock::now() >= *close.unknown_until;
    } else {
        return moved;
    }
    return order != nullptr && (moved || is_terminal_status(order->get<&Order::status>()));
}

}  // namespace

std::string close_refusal(const App& app, const Position& p) {
    const std::string identity = position_identity(p);
    const auto it = app.trading.closes_in_flight.find(identity);
    if (it != app.trading.closes_in_flight.end() && !settled(app, identity, it->second)) {
        return fmt::format("a close of {} is already in flight", position_symbol(p));
    }
    return order_on_its_way_against(app, p);
}

void note_close_sent(TradingState& trading, const Position& p) {
    // The entry is replaced whole, so no order id or client reference of an earlier close carries
    // over.
    trading.closes_in_flight.insert_or_assign(position_identity(p), CloseInFlight{.quantity = p.quantity});
}

void note_close_order(TradingState& trading, const std::string& identity, const std::string& order_id) {
    if (auto it = trading.closes_in_flight.find(identity); it != trading.closes_in_flight.end()) {
        it->second.answered = true;
        it->second.order_id = order_id;
    }
}

void note_close_answered(TradingState& trading, const std::string& identity) {
    if (auto it = trading.closes_in_flight.find(identity); it != trading.closes_in_flight.end()) it->second.answered = true;
}

void note_close_unknown(TradingState& trading, const std::string& identity, const std::string& client_ref,
                        std::chrono::steady_clock::time_point until) {
    if (auto it = trading.closes_in_flight.find(identity); it != trading.closes_in_flight.end()) {
        it->second.answered = true;
        it->second.client_ref = client_ref;
        it->second.unknown_until = until;
    }
}

void forget_settled_closes(App& app) {
    std::erase_if(app.trading.closes_in_flight, [&](const auto& entry) { return settled(app, entry.first, entry.second); });
}

}  // namespace kesmarin::tui
