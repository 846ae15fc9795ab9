#pragma once

// What the terminal application knows of a broker: commands (`BrokerHandle`), the event stream
// (`BrokerStreamer`, `BrokerEvent`) and what a successful connect hands over (`BrokerSession`).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "kesmarin/channel.hpp"
#include "kesmarin/subscriptions.hpp"
#include "kesmarin/candles.hpp"
#include "kesmarin/error.hpp"
#include "kesmarin/order_request.hpp"
#include "kesmarin/owned_thread.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin {

struct DepthLevel {
    double price = 0;
    std::int64_t size = 0;
    std::vector<std::pair<std::string, std::int64_t>> participants;  // (exchange code, size)

    friend bool operator==(const DepthLevel&, const DepthLevel&) = default;
};

using RouteTable = std::map<std::string, std::map<std::string, std::string>>;
using SettingsMap = std::map<std::string, std::string>;

// One message from a connector's threads to the main loop.
struct BrokerEvent {
    struct Accounts {
        std::vector<Account> accounts;
        std::optional<Account> current;
    };
    struct AccountSwitched {
        std::string account_id;
    };
    struct Metrics {
        AccountMetrics metrics;
        std::string account_id;
    };
    struct Orders {
        std::string account_id;
        std::vector<Order> orders;
    };
    struct Positions {
        std::string account_id;
        std::vector<Position> positions;
    };
    struct Instruments {
        std::vector<Instrument> instruments;
    };
    struct PriceUpdate {
        PriceQuote quote;
    };
    struct ShortLocateDestinations {
        std::vector<std::string> destinations;
    };
    struct ShortLocateUpdate {
        ShortLocateRequest request;
    };
    struct OrderRejection {
        std::string code;
        std::string symbol;
        std::string reason;
    };
    struct Depth {
        std::string symbol;
        std::vector<DepthLevel> bids;
        std::vector<DepthLevel> asks;
    };
    struct TimeAndSale {
        std::string symbol;
        std::string exchange;
        std::int64_t time = 0;
        double price = 0;
        std::int64_t size = 0;
        // Not a trade: the exchange halted the symbol at `time`.
        bool halted = false;
    };
    struct DefaultRoutes {
        RouteTable routes;
    };
    struct UserSettings {
        SettingsMap settings;
    };
    // Something the broker said that the trader should read (an order warning).
    struct Notice {
        std::string text;
    };
    // The link to the broker as the connector's liveness probes see it. Live: answers come;
    // Stale: a probe's answer is overdue; Lost: the broker's side lost its own connection (TWS's
    // 1100) while the socket stays open. A socket that ends ends the stream instead.
    struct Link {
        enum class State { Live, Stale, Lost };
        State state = State::Live;
        std::string reason;  // in the trader's words; empty for Live
        // Live again, but the broker dropped what it streamed: everything is subscribed again.
        bool data_lost = false;
    };
    // Whether quotes flow: a broken market-data feed (TWS's data-farm notices) makes every quote
    // on screen stale until the feed is back.
    struct MarketData {
        bool ok = true;
        std::string reason;
    };
    // The broker refused a symbol's stream; `out_of_lines` when for want of market-data lines.
    // A symbol's one-minute bars from the broker's history: the whole day so far (`whole`), or its
    // newest bar as it moves.
    struct Bars {
        std::string symbol;
        std::vector<Candle> bars;
        bool whole = false;
    };
    struct SubscriptionRefused {
        std::string symbol;
        std::string reason;
        bool out_of_lines = false;
        Feed feed = Feed::Quote;
    };
    struct Idle {};

    using Variant = std::variant<Accounts, AccountSwitched, Metrics, Orders, Positions, Instruments, PriceUpdate,
                                 ShortLocateDestinations, ShortLocateUpdate, OrderRejection, Depth, TimeAndSale,
                                 DefaultRoutes, UserSettings, Notice, Link, MarketData, Bars, SubscriptionRefused, Idle>;

    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    BrokerEvent(T&& v) : value(std::forward<T>(v)) {}

    template <class T>
    bool is() const { return std::holds_alternative<T>(value); }
    template <class T>
    const T* get_if() const { return std::get_if<T>(&value); }

    Variant value;
};

// Commands, callable from any thread. Operations a connector does not offer keep the defaults.
class BrokerHandle {
public:
    virtual ~BrokerHandle() = default;

    // Sends `order` to `order.account`, or nothing once `order.deadline` has passed or the session
    // ended (`Error::not_sent`). Returns the order identifier once the broker took it; a failure
    // whose outcome is unknown (`Error::outcome_unknown`) may have placed the order.
    virtual Result<std::string> place_order(const OrderRequest& order) = 0;
    // Whether a working order can be changed where it stands (`modify_order`); without it a change
    // is a cancel and, once the cancel is confirmed, a new order.
    virtual bool modifies_orders() const { return false; }
    // Changes working order `order_id` to `order` under the same id: `order.quantity` is what stays
    // open, on top of `order.filled_before`. The deadline holds it back as it holds an order.
    // Returns what else the change did, in words to follow the change's own ("" when nothing: a
    // bracket's children resized with their entry, say).
    virtual Result<std::string> modify_order(const std::string& order_id, const OrderRequest& order);
    // Whether the broker links an entry with its protective orders (`place_bracket`).
    virtual bool places_brackets() const { return false; }
    // Sends the entry and its two children together; returns the entry's order id.
    virtual Result<std::string> place_bracket(const BracketRequest& bracket);
    // Returns what became of the request in plain words ("Order 902 cancelled", "Cancel of order
    // 902 requested").
    virtual Result<std::string> cancel_order(const std::string& account_id, const std::string& order_id) = 0;
    // Returns the order that closes the position. The deadline and the session hold it back as
    // they hold an order.
    virtual Result<CloseSent> close_position(const CloseRequest& request) = 0;
    // A fresh reference for the next order or close, in the form the broker echoes back as the
    // order's `clientOrderId`; never the same twice in a session.
    virtual std::string client_reference();
    virtual Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) = 0;
    virtual Result<Instrument> get_instrument_info(const std::string& symbol) = 0;
    virtual Result<> switch_account(const std::string& account_id) = 0;
    virtual Result<> subscribe_quotes(const std::vector<std::string>& symbols);
    virtual Result<> unsubscribe_quotes(const std::vector<std::string>& symbols);
    virtual Result<> subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove);
    // Today's one-minute bars of the symbols added, kept up to date, until removed; a broker without
    // bar history does nothing (the chart builds its bars from the prints).
    virtual Result<> subscribe_bars(const std::vector<std::string>& add, const std::vector<std::string>& remove);
    virtual Result<> subscribe_timeandsale(const std::vector<std::string>& add,
                                           const std::vector<std::string>& remove);
    // Why this session may not cancel or change the order with key `order_id` (the broker holds
    // it for another session of the trader's); absent when it may.
    virtual std::optional<std::string> not_managed_here(const std::string& /*order_id*/) const { return std::nullopt; }
    // Whether get_positions and get_orders fetch the account's lists. Without them the push
    // channel keeps the lists current, and the defaults fail rather than hand back empty lists.
    virtual bool fetches_snapshots() const { return false; }
    virtual Result<std::vector<Position>> get_positions();
    virtual Result<std::vector<Order>> get_orders();
    // "dxtrade" or "ibkr".
    virtual std::string broker_name() const = 0;
    // What the broker allows streaming at once and asking for per second; no limit by default.
    virtual SubscriptionRegistry::Budget stream_limits() const { return {}; }
    // Asks for the account's orders of the range, finished ones included. A broker that answers
    // with them (`fetches_snapshots`) hands them back; one that pushes them on its stream hands
    // back none and they arrive as orders events.
    virtual Result<std::vector<Order>> request_order_history(std::int64_t from_ms, std::int64_t to_ms);
    virtual Result<> request_short_locate(const std::string& symbol, std::int64_t quantity);
    virtual Result<> accept_short_locate(const std::string& locate_id);
    virtual Result<> decline_short_locate(const std::string& locate_id);
    virtual void disconnect();
};

using SharedBrokerHandle = std::shared_ptr<BrokerHandle>;

// What `BrokerStreamer::start` hands back: the event receiver and the thread it started, which
// ends by itself when its input ends or the handle is disconnected.
struct EventStream {
    Receiver<BrokerEvent> events;
    OwnedThread thread;
};

class BrokerStreamer {
public:
    virtual ~BrokerStreamer() = default;
    // Consumes the streamer: starts the connector's threads, each with its own sender.
    virtual Result<EventStream> start() && = 0;
};


}  // namespace kesmarin
