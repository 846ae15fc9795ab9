#pragma once

// A client of the TWS socket API: one connection, one reader thread that decodes every message and
// routes it to the request it answers, an order-id counter, and the requests this program makes.
// Callable from any thread; every request has its own request id and its own answer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tws/answer.hpp"
#include "tws/connection.hpp"
#include "tws/messages.hpp"
#include "tws/pacer.hpp"

namespace tws {

// What TWS pushes about this client's orders, and what answers the open-orders request.
using OrderUpdate = std::variant<OpenOrder, OrderStatus, ExecutionData, CommissionReport, ErrorMessage>;
// What market-data requests receive: their ticks, which data they get, and TWS's errors for them.
using MarketDataUpdate = std::variant<TickPrice, TickSize, TickGeneric, MarketDataType, MarketDepth, TickByTickLast,
                                      HistoricalData, HistoricalDataUpdate, ErrorMessage>;

// What answers a cancel: the order's statuses, and the error TWS reports for it (which ends it).
using CancelUpdate = std::variant<OrderStatus, ErrorMessage>;
// What acknowledges a new order: its first open order, status or error from TWS.
using OrderAck = std::variant<OpenOrder, OrderStatus, ErrorMessage>;

// TWS's "Order Canceled - reason:" notice, sent for an order it cancelled.
inline constexpr int kOrderCancelledCode = 202;

// Routes decoded messages to the answers waiting for them. A listener returns true once its
// answer is complete; it is then removed.
class Router {
public:
    struct Listener {
        std::function<bool(const Incoming&)> on_message;
        std::function<void(const std::string&)> on_closed;
    };
    using Id = std::uint64_t;

    Id add(Listener listener);
    void remove(Id id);
    void dispatch(const Incoming& message);
    void close(const std::string& reason);

private:
    std::mutex mutex_;
    std::map<Id, Listener> listeners_;
    Id next_id_ = 1;
    std::optional<std::string> closed_;
};

class Client {
public:
    // Request ids start far above any order id, so an error's id tells the two apart.
    static constexpr int kFirstRequestId = 1 << 30;

    // Told about every message that arrived but could not be read (with the reason), on the
    // reader thread: such a message answers nothing, so it must not vanish unseen.
    using UnreadableHandler = std::function<void(const std::string&)>;

    // Connects, starts the API for `client_id` and waits for the first next-valid-order id.
    static std::expected<std::shared_ptr<Client>, std::string> connect(
        std::string_view address, int client_id, std::chrono::milliseconds timeout = std::chrono::seconds(10),
        UnreadableHandler on_unreadable = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int server_version() const { return connection_->server_version(); }
    // The client id the API was started for: an order id names an order only with it.
    int client_id() const { return client_id_; }
    const std::string& connection_time() const { return connection_->connection_time(); }
    bool is_connected() const { return connection_->is_open(); }
    // The client id that placed `order_id`, as its last open order said; absent before one came.
    std::optional<int> order_client(int order_id) const;
    // When the last message of any kind arrived (the connect's time before the first).
    std::chrono::steady_clock::time_point last_heard() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_heard_.load()));
    }

    // The next order id: TWS's next valid id, then one more per call, never the same twice, and
    // always above every order id TWS reported.
    int take_order_id() { return next_order_id_.fetch_add(1); }

    std::expected<std::vector<std::string>, std::string> managed_accounts(std::chrono::milliseconds timeout);
    // `account`'s positions under a request id of their own, so that answers asked for together
    // cannot end on each other's end marker; cancel it once its end came.
    std::expected<Answer<PositionRow>, std::string> positions(std::string_view account);
    std::expected<void, std::string> cancel_positions(int request_id);
    // `account`'s positions as TWS holds them, kept up to date: every row, the end marker, then
    // each row again as it changes (a closed position's says 0), until cancelled (cancel_positions
    // with the answer's request id) or the connection closes.
    using PositionUpdate = std::variant<PositionRow, PositionEnd>;
    std::expected<Answer<PositionUpdate>, std::string> position_updates(std::string_view account);
    // Every open order of the login with its statuses, up to the end marker. The answer carries
    // no request id, so one request is outstanding at a time: a caller that comes while one is
    // out waits for that one's answer and gets the same.
    using OpenOrders = std::expected<std::vector<OrderUpdate>, std::string>;
    OpenOrders open_orders(std::chrono::milliseconds timeout_per_message);
    // Every order of the login that ended today, up to the end marker (the API's own as well as
    // those entered in TWS). Its answer too carries no request id: one request at a time. Refused
    // when the server is too old for it. `keep`, when given, picks the records kept as they arrive
    // (on the reader's thread, so it holds what it needs by value): a day's records of every
    // account need not be held at once by a caller that wants a few.
    using CompletedFilter = std::function<bool(const CompletedOrder&)>;
    std::expected<std::vector<CompletedOrder>, std::string> completed_orders(std::chrono::milliseconds timeout_per_message,
                                                                             CompletedFilter keep = {});
    // Today's executions of `account` (every client's), and the commission reports that came
    // while they were read (a report names its execution, not the request), up to the end marker.
    struct Executions {
        std::vector<ExecutionData> fills;
        std::vector<CommissionReport> commissions;
    };
    std::expected<Executions, std::string> executions(std::string_view account,
                                                      std::chrono::milliseconds timeout_per_message);
    std::expected<Answer<AccountSummaryRow>, std::string> account_summary(std::string_view group, std::string_view tags);
    std::expected<void, std::string> cancel_account_summary(int request_id);
    // The same summary kept up to date: every row, the end marker, then the rows TWS sends again
    // as values change (each batch closed by an end marker), until cancelled
    // (cancel_account_summary with the answer's request id) or the connection closes. TWS allows
    // two of these at once per client.
    using AccountSummaryUpdate = std::variant<AccountSummaryRow, AccountSummaryEnd>;
    std::expected<Answer<AccountSummaryUpdate>, std::string> account_summary_updates(std::string_view group,
                                                                                     std::string_view tags);
    // Refused when the server is too old for P&L requests.
    std::expected<Answer<PnlUpdate>, std::string> pnl(std::string_view account, std::string_view model_code);
    std::expected<void, std::string> cancel_pnl(int request_id);
    // Everything TWS pushes about orders from now on (fills as they happen, not those a request
    // for executions is answered with); try_next() never waits.
    Answer<OrderUpdate> order_updates();
    // The errors and notices about the connection itself (id -1: 1100 lost, 1101 and 1102
    // restored, the data-farm notices), from now on; it fails when the connection closes.
    Answer<ErrorMessage> connection_notices();
    // Every market-data message from now on, of every market-data request (the caller knows its
    // request ids), errors about request ids included; it fails when the connection closes.
    Answer<MarketDataUpdate> market_data_feed();
    // A request id for a request the caller sends itself: known before TWS can answer it.
    int new_request_id() { return take_request_id(); }
    static constexpr int kDepthRows = 10;
    // Streams `contract`'s quotes under `request_id` (from new_request_id): the caller records
    // the id first, as TWS may refuse it before this returns.
    std::expected<void, std::string> request_market_data(int request_id, const Contract& contract);
    std::expected<void, std::string> cancel_market_data(int request_id);
    // `contract`'s book under `request_id`, ten levels a side, across exchanges where the server
    // knows how; its changes come on the market-data feed.
    std::expected<void, std::string> request_market_depth(int request_id, const Contract& contract);
    std::expected<void, std::string> cancel_market_depth(int request_id);
    // Every trade of `contract` under `request_id`, on the market-data feed.
    std::expected<void, std::string> request_trades(int request_id, const Contract& contract);
    std::expected<void, std::string> cancel_trades(int request_id);
    // Today's one-minute bars of `contract` under `request_id`, then its newest bar as it moves, on
    // the market-data feed.
    std::expected<void, std::string> request_historical_bars(int request_id, const Contract& contract, bool regular_hours);
    std::expected<void, std::string> cancel_historical_data(int request_id);
    // 1 live, 2 frozen, 3 delayed where there is no live entitlement, 4 delayed frozen.
    std::expected<void, std::string> request_market_data_type(int type);
    // Asks for the server's clock: a cheap request whose answer shows that TWS is alive.
    std::expected<Answer<CurrentTime>, std::string> request_current_time();
    // Sends the order; the answer is TWS's first word about it (its open order, a status or an
    // error), which shows that TWS has it.
    std::expected<Answer<OrderAck>, std::string> place_order(int order_id, const Contract& contract, const Order& order);
    // Sends the cancel and answers with the statuses TWS reports for that order afterwards; an
    // error TWS reports for the order is the answer's last item.
    std::expected<Answer<CancelUpdate>, std::string> cancel_order(int order_id);
    std::expected<std::vector<ContractDescription>, std::string> matching_symbols(std::string_view pattern,
                                                                                  std::chrono::milliseconds timeout);
    // No match is an empty list, not an error.
    std::expected<std::vector<ContractDetails>, std::string> contract_details(const Contract& contract,
                                                                             std::chrono::milliseconds timeout);

    void close();

private:
    Client(std::unique_ptr<Connection> connection);
    void on_message(Fields fields);
    void on_closed(std::string reason);
    // Never back: ids already handed out stay used.
    void raise_order_id(int at_least);
    std::expected<bool, std::string> wait_until_ready(std::chrono::milliseconds timeout);
    int take_request_id() { return next_request_id_.fetch_add(1); }
    // Every request goes out through the pacer, whichever thread sends it.
    std::expected<void, std::string> send(const Fields& fields);
    OpenOrders fetch_open_orders(std::chrono::milliseconds timeout_per_message);
    template <class Item>
    std::expected<Answer<Item>, std::string> request_positions(std::string_view account);
    // Routes messages to `queue` through `on_message` until it reports the answer complete.
    template <class T>
    Answer<T> attach(std::shared_ptr<AnswerQueue<T>> queue, std::function<bool(const Incoming&)> on_message,
                     int request_id = -1);

    std::unique_ptr<Connection> connection_;
    int client_id_ = 0;
    UnreadableHandler on_unreadable_;
    std::shared_ptr<Router> router_ = std::make_shared<Router>();
    std::atomic<int> next_order_id_{0};
    std::atomic<int> next_request_id_{kFirstRequestId};
    std::atomic<std::chrono::steady_clock::rep> last_heard_{std::chrono::steady_clock::now().time_since_epoch().count()};
    Pacer pacer_;

    mutable std::mutex order_clients_mutex_;
    std::map<int, int> order_clients_;  // order id → the client id that placed it
    std::mutex open_orders_mutex_;
    std::mutex completed_orders_mutex_;
    std::optional<std::shared_future<OpenOrders>> open_orders_in_flight_;

    std::mutex ready_mutex_;
    std::condition_variable ready_cv_;
    bool got_order_id_ = false;
    std::optional<std::string> closed_reason_;
    std::string last_connection_error_;
};

}  // namespace tws
