/*
 * Keeps a ledger of sent orders in `app.trading.unlisted_orders`, from hand-off until the broker's
 * listing shows them. An entry is added on sending, gains its order id and answer time when the
 * broker takes it, and is dropped on refusal, listing or a given-up check. The queries judge each
 * entry afresh against `session_orders` and the clock, so a lapsed entry still stored counts for
 * nothing.
 */
#include "trading/orders_on_their_way.hpp"

#include "screen/session_view.hpp"

namespace kesmarin::tui {

namespace {

template <class Row>
bool lists(const Row& order, const UnlistedOrder& sent) {
    if (!sent.client_ref.empty() && read<&Order::clientOrderId>(order) == sent.client_ref) return true;
    // Before the answer there is no id to compare, so only the client reference can match.
    return sent.order_id &&
           (read<&Order::orderId>(order) == sent.order_id || read<&Order::orderChainId>(order) == sent.order_id);
}

bool listed(const App& app, const UnlistedOrder& sent) {
    // The rows are keyed by order id, so this lookup spares the scan, which finds an order by its
    // client reference before its id is known.
    if (sent.order_id && app.state.session_orders.contains(*sent.order_id)) return true;
    if (sent.client_ref.empty()) return false;
    for (const auto& [key, order] : app.state.session_orders) {
        if (lists(order, sent)) return true;
    }
    return false;
}

// Neither listed nor past the wait for its listing.
bool on_its_way(const App& app, const UnlistedOrder& sent, std::chrono::steady_clock::time_point now) {
    // The wait runs from the answer, not the sending: an unanswered order has no time limit here.
    if (sent.answered && now > *sent.answered + app.trading.safety.listing_wait) return false;
    return !listed(app, sent);
}

// An order with no account named goes to the current one.
bool of_account(const UnlistedOrder& sent, const std::string& account) {
    return sent.account.empty() || account.empty() || sent.account == account;
}

}  // namespace

std::uint64_t note_order_on_its_way(App& app, const OrderRequest& order) {
    const auto now = std::chrono::steady_clock::now();
    // Sweeps out lapsed entries here, as the queries take a const `App` and cannot erase.
    std::erase_if(app.trading.unlisted_orders, [&](const auto& entry) { return !on_its_way(app, entry.second, now); });
    const std::uint64_t key = ++app.trading.orders_sent;
    app.trading.unlisted_orders.emplace(key, UnlistedOrder{order.account, order.symbol, order.side, order.client_ref, {}, {}, order.quantity});
    return key;
}

void note_order_answered(App& app, std::uint64_t key, const std::optional<std::string>& taken_as) {
    const auto it = app.trading.unlisted_orders.find(key);
    // The entry may be gone already: an update can list the order by its client reference before
    // the answer comes.
    if (it == app.trading.unlisted_orders.end()) return;
    if (!taken_as) {
        app.trading.unlisted_orders.erase(it);
        return;
    }
    it->second.order_id = taken_as;
    it->second.answered = std::chrono::steady_clock::now();
    // Its first update may have come before the answer.
    if (listed(app, it->second)) app.trading.unlisted_orders.erase(it);
}

void forget_orders_listed(TradingState& trading, const std::vector<Order>& orders) {
    std::erase_if(trading.unlisted_orders, [&](const auto& entry) {
        return std::ranges::any_of(orders, [&](const Order& order) { return lists(order, entry.second); });
    });
}

void forget_order_given_up(TradingState& trading, const std::string& client_ref) {
    // An empty reference would match and erase every entry sent without one.
    if (client_ref.empty()) return;
    std::erase_if(trading.unlisted_orders, [&](const auto& entry) { return entry.second.client_ref == client_ref; });
}

std::string order_on_its_way_against(const App& app, const Position& p) {
    // A position of -100 is reduced by a buy, one of 100 by a sell; a zero or absent quantity
    // counts as long.
    const Side reducing = p.quantity.value_or(0.0) < 0 ? Side::Buy : Side::Sell;
    const std::string symbol = position_symbol(p);
    if (!orders_on_their_way(app, app.state.current_account_id().value_or(""), symbol, reducing)) return {};
    return fmt::format("a {} of {} is still on its way to the broker", reducing == Side::Buy ? "buy" : "sell", symbol);
}

bool orders_on_their_way(const App& app, const std::string& account, const std::optional<std::string>& symbol,
                         std::optional<Side> side) {
    const auto now = std::chrono::steady_clock::now();
    return std::ranges::any_of(app.trading.unlisted_orders, [&](const auto& entry) {
        const UnlistedOrder& sent = entry.second;
        return of_account(sent, account) && (!symbol || sent.symbol == *symbol) && (!side || sent.side == *side) &&
               on_its_way(app, sent, now);
    });
}

double shares_on_their_way(const App& app, const std::string& account, const std::string& symbol, Side side) {
    const auto now = std::chrono::steady_clock::now();
    double shares = 0;
    for (const auto& [key, sent] : app.trading.unlisted_orders) {
        if (of_account(sent, account) && sent.symbol == symbol && sent.side == side && on_its_way(app, sent, now)) {
            // Adds the full quantity sent: unlisted sells of 100 and 50 give 150, and once the
            // first is listed, 50.
            shares += sent.quantity;
        }
    }
    return shares;
}

}  // namespace kesmarin::tui
