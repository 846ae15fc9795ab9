/*
 * Keeps a map from order id to the steady-clock time until which that order's cancel counts as in
 * flight. Sending a cancel writes the entry, a failed one erases it, and the queries read it
 * against the clock and the session's orders. The queries do not prune, so an entry that has run
 * out can stay in the map, reported as not in flight, until forget_settled_cancels sweeps it.
 */
#include "trading/cancels_in_flight.hpp"

#include "kesmarin/order_book.hpp"
#include "screen/cells.hpp"

namespace kesmarin::tui {

namespace {

using SteadyClock = std::chrono::steady_clock;

// An order with no row is not taken as ended: only the deadline settles its cancel then. The
// deadline itself already counts as over.
bool settled(const App& app, const std::string& order_id, SteadyClock::time_point until, SteadyClock::time_point now) {
    if (now >= until) return true;
    const PackedOrder* order = app.state.session_orders.row(order_id);
    return order != nullptr && is_terminal_status(order->get<&Order::status>());
}

}  // namespace

std::string waiting_for_broker(const App& app) {
    // The other end as the trader knows it: TWS (or the gateway) on Interactive Brokers.
    if (app.connection.broker_name.empty()) return "waiting for the broker";
    return fmt::format("waiting for {}", app.connection.broker_name == "ibkr" ? "TWS" : broker_label(app.connection.broker_name));
}

bool cancel_in_flight(const App& app, const std::string& order_id) {
    const auto it = app.trading.cancels_in_flight.find(order_id);
    return it != app.trading.cancels_in_flight.end() && !settled(app, order_id, it->second, SteadyClock::now());
}

std::optional<std::string> cancel_already_sent(const App& app, const std::string& order_id) {
    if (!cancel_in_flight(app, order_id)) return std::nullopt;
    return fmt::format("Cancel of {} already sent — {}", order_id, waiting_for_broker(app));
}

void note_cancel_sent(App& app, const std::string& order_id) {
    // Overwrites an earlier entry, so a second call for the same order moves its deadline on.
    app.trading.cancels_in_flight.insert_or_assign(order_id, SteadyClock::now() + app.trading.safety.cancel_confirm_wait);
}

void note_cancel_ended(App& app, const std::string& order_id) { app.trading.cancels_in_flight.erase(order_id); }

void forget_settled_cancels(App& app, SteadyClock::time_point now) {
    std::erase_if(app.trading.cancels_in_flight, [&](const auto& entry) { return settled(app, entry.first, entry.second, now); });
}

}  // namespace kesmarin::tui
