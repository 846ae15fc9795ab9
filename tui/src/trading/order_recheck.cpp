/*
 * Tracks doubtful order rows by key in two sets: `checking` while the broker may still list them,
 * `unknown` once the wait is over. `recheck_orders` opens a round, `confirm_orders` takes keys out
 * of both sets, `history_answered` sets the deadline and `expire_recheck` moves what is left to
 * `unknown`. Until a deadline is set, nothing expires.
 */
#include "trading/order_recheck.hpp"

#include <algorithm>

#include <fmt/ranges.h>

namespace kesmarin::tui {

void recheck_orders(App& app, std::string since) {
    OrderRecheck& r = app.trading.recheck;
    r.since = std::move(since);
    r.checking.clear();
    // A deadline left from an earlier round would end this one before its own history answer.
    r.ends.reset();
    for (const auto& [key, order] : app.state.session_orders) {
        if (!is_terminal_status(order.get<&Order::status>())) r.checking.insert(key);
    }
    // A row unknown since an earlier round is being checked again, and a key stays in one set at a
    // time.
    for (const std::string& key : r.checking) r.unknown.erase(key);
}

namespace {

void confirm_key(OrderRecheck& r, const std::string& key) {
    r.checking.erase(key);
    r.unknown.erase(key);
}

}  // namespace

void confirm_orders(TradingState& trading, const std::vector<Order>& orders) {
    OrderRecheck& r = trading.recheck;
    if (r.checking.empty() && r.unknown.empty()) return;
    for (const Order& o : orders) {
        if (const auto key = order_key(o)) confirm_key(r, *key);
    }
}

void confirm_orders(TradingState& trading, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) confirm_key(trading.recheck, key);
}

void history_answered(TradingState& trading, bool listed) {
    OrderRecheck& r = trading.recheck;
    if (r.checking.empty()) return;
    // With a list the deadline is now, so the next `expire_recheck` ends the round and says the
    // line.
    r.ends = std::chrono::steady_clock::now() + (listed ? std::chrono::milliseconds(0) : trading.safety.history_wait);
}

bool expire_recheck(App& app, std::chrono::steady_clock::time_point now) {
    OrderRecheck& r = app.trading.recheck;
    if (!r.ends || now < *r.ends) return false;
    r.ends.reset();
    // Everything was confirmed in time: the deadline is cleared and nothing is said.
    if (r.checking.empty()) return false;
    std::vector<std::string> rows;
    for (const std::string& key : r.checking) {
        const PackedOrder* order = app.state.session_orders.row(key);
        const std::string symbol(order ? order->get<&Order::instrument>().value_or("") : std::string_view());
        rows.push_back(symbol.empty() ? key : fmt::format("{} ({})", key, symbol));
        r.unknown.insert(key);
    }
    r.checking.clear();
    std::ranges::sort(rows);
    app.say(fmt::format("Unknown since the {}: {} — not listed by the broker now", r.since, fmt::join(rows, ", ")));
    return true;
}

std::optional<std::string_view> doubt_word(const TradingState& trading, const std::string& key) {
    if (trading.recheck.checking.contains(key)) return "CHECKING";
    if (trading.recheck.unknown.contains(key)) return "UNKNOWN";
    return std::nullopt;
}

std::optional<std::string> recheck_refusal(const TradingState& trading) {
    // Only `checking` counts; unknown rows do not hold the keys back.
    const std::size_t n = trading.recheck.checking.size();
    if (n == 0) return std::nullopt;
    return fmt::format("Refused: {} order{} still being checked since the {}", n, n == 1 ? " is" : "s are",
                       trading.recheck.since);
}

}  // namespace kesmarin::tui
