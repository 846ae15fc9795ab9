#pragma once

// The broker-neutral picture of one session, changed only by folding events into it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kesmarin/broker.hpp"
#include "kesmarin/fill_ledger.hpp"
#include "kesmarin/chart_feed.hpp"
#include "kesmarin/level2.hpp"
#include "kesmarin/order_book.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin {

class AppState {
public:
    AppState() = default;
    static AppState new_state() { return AppState(); }

    // Folds one event in. Never fails; events for other accounts are parked, cached or dropped.
    void apply(BrokerEvent event);

    std::optional<std::string> current_account_id() const;
    // True for an empty id, when no account is current, or when `account_id` is the current one.
    bool is_current_account(std::string_view account_id) const;
    // Whether the user settings hold a default stock route for the current account.
    bool has_user_route() const;
    // The orders of the broker's last list, as the book holds them now.
    std::vector<Order> listed_orders() const;
    // A switch to `account_id` is under way / was refused: see `switching_to`.
    void expect_switch(std::string account_id);
    void switch_refused();

    std::optional<AccountMetrics> metrics;
    std::vector<Account> accounts;
    std::vector<Position> positions;
    // The keys of the broker's last list of the current account's orders, as it listed them, and
    // every order of the account seen this session (each list merged in; emptied when another
    // account becomes current). The book holds the orders themselves: a day's list kept whole
    // beside it was the largest block the program held.
    std::vector<std::string> listed;
    OrderBook session_orders;
    // The realised P&L of those orders' fills. Anchored by whoever knows the picture is whole
    // (the connect's lists); after a switch, once the new account's positions and orders came.
    FillLedger fills;
    std::vector<Instrument> instruments;
    std::string status = "Disconnected";
    std::vector<std::string> short_locate_destinations;
    std::vector<ShortLocateRequest> short_locates;
    std::optional<Account> current_account;
    std::unordered_map<std::string, PriceQuote> quotes;
    // Each symbol's previous close, where the broker gave one (kept apart: a close is no quote).
    std::unordered_map<std::string, double> previous_closes;
    // Each symbol's shortable indication, where the broker gave one (Interactive Brokers).
    std::unordered_map<std::string, double> shortable;
    std::unordered_map<std::string, AccountMetrics> metrics_cache;
    RouteTable default_routes;
    SettingsMap user_settings;
    // Lists of an account that is not current yet (before the first ACCOUNTS, or of the account a
    // switch was asked for): positions as the last list, orders as every update in turn.
    std::unordered_map<std::string, std::vector<Position>> pending_positions;
    std::unordered_map<std::string, std::vector<Order>> pending_orders;
    // The account a switch was asked for: its lists are kept until the switch is taken, from
    // whichever says so first (the switch's answer or the stream), so none that came between is lost.
    std::optional<std::string> switching_to;
    // Set when a switch made another account current, until the broker sends that account's list.
    bool positions_loading = false;
    bool orders_loading = false;
    bool connected = false;
    // The book and prints of the symbol the screen follows (see Level2::follow).
    Level2 level2;
    // The bars of the symbol the chart follows.
    ChartFeed chart;

private:
    void on(BrokerEvent::Accounts&& e);
    void on(BrokerEvent::AccountSwitched&& e);
    void on(BrokerEvent::Metrics&& e);
    void on(BrokerEvent::Orders&& e);
    void on(BrokerEvent::Positions&& e);
    void on(BrokerEvent::Instruments&& e);
    void on(BrokerEvent::PriceUpdate&& e);
    void on(BrokerEvent::ShortLocateDestinations&& e);
    void on(BrokerEvent::ShortLocateUpdate&& e);
    void on(BrokerEvent::OrderRejection&& e);
    void on(BrokerEvent::DefaultRoutes&& e);
    void on(BrokerEvent::UserSettings&& e);
    void on(BrokerEvent::Depth&& e) { level2.on(std::move(e)); }
    void on(BrokerEvent::TimeAndSale&& e);
    void on(BrokerEvent::Bars&& e) { chart.on(e); }
    void on(BrokerEvent::Notice&&) {}
    void on(BrokerEvent::Link&&) {}
    void on(BrokerEvent::MarketData&&) {}
    void on(BrokerEvent::SubscriptionRefused&& e) {
        level2.on(e);
        if (e.feed == Feed::Bars && chart.symbol() == e.symbol) chart.history_stopped();
    }
    void on(BrokerEvent::Idle&&) {}

    std::optional<AccountMetrics> cached_metrics(const std::optional<std::string>& account_id) const;
    // Whether lists for `account_id` are kept for later rather than shown or dropped.
    bool parks(const std::string& account_id) const;
    void fill_missing_symbols(std::vector<Position>& list) const;
    void show_orders(std::vector<Order> list);
    // Another account became current: its orders and fills start afresh.
    void forget_orders();
    void anchor_when_listed();

    // Whether the account's positions and orders were listed yet, since the start or a switch.
    bool awaits_positions_ = true;
    bool awaits_orders_ = true;
};

// Told each step of a connect as it starts, in the trader's words ("Logging in…"); called on the
// connecting thread.
using ConnectProgress = std::function<void(std::string_view)>;

// What a successful connect hands to the main loop.
struct BrokerSession {
    AppState state;
    SharedBrokerHandle handle;
    std::unique_ptr<BrokerStreamer> streamer;
    // The order lists of other accounts that arrived while connecting (the server's own account,
    // before the switch to the one asked for). No later stream carries them again, and they may
    // hold the only news of an order that ended meanwhile: the journal keeps them.
    std::vector<BrokerEvent::Orders> other_accounts_orders;
    // Every orders list the broker sent while connecting, in the order it came, where an order
    // may have changed meanwhile (sent working, then cancelled): `state` holds only the last
    // version of each, the journal keeps every one. Empty where the connect saw one list only.
    std::vector<BrokerEvent::Orders> setup_orders;
};

}  // namespace kesmarin
