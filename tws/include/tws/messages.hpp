#pragma once

// The records of the TWS socket API that this client sends and receives, with the protocol's
// defaults. Absent numbers are the API's "unset" values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tws {

struct Contract {
    int con_id = 0;
    std::string symbol;
    std::string sec_type;
    std::string last_trade_date_or_contract_month;
    std::optional<double> strike;
    std::string right;
    std::string multiplier;
    std::string exchange;
    std::string primary_exchange;
    std::string currency;
    std::string local_symbol;
    std::string trading_class;
    std::string description;  // symbol search only, from server version 176
};

// A US stock routed by SMART, the only contract this client trades.
Contract stock(std::string symbol);

// The order attributes this client sets; every other attribute goes out with the API's default.
struct Order {
    std::string action;  // "BUY" or "SELL"
    double total_quantity = 0;
    std::string order_type;  // "MKT", "LMT", ...
    std::optional<double> limit_price;
    std::optional<double> aux_price;
    std::string tif;
    std::string account;
    // The client's own reference for the order, echoed in its open orders.
    std::string order_ref;
    bool transmit = true;
    // A bracket's child names its parent. When an order of an OCA group fills, even in part, the
    // others are cancelled (`oca_type` 1, with block), or reduced by the fill (2 with block, 3
    // without). Open orders carry all three.
    int parent_id = 0;
    std::string oca_group;
    int oca_type = 0;
    // Lets the order fill outside regular trading hours (TWS holds it until the open otherwise);
    // open and completed orders carry it.
    bool outside_rth = false;
    // TWS's own id of the order, the same for every client and session (read, never sent).
    std::optional<std::int64_t> perm_id;
};

struct OrderState {
    std::string status;
};

// ---- incoming messages ----

struct NextValidId {
    int order_id = 0;
};

struct ManagedAccounts {
    std::vector<std::string> accounts;
};

// An error or notice. `id` is the request or order it belongs to, -1 for the connection.
struct ErrorMessage {
    int id = -1;
    int code = 0;
    std::string text;
    std::string advanced_reject;  // from server version 166: why an order was refused, as TWS says it
};

struct PositionRow {
    std::string account;
    Contract contract;
    std::optional<double> position;  // absent when TWS sends no number
    double average_cost = 0;
};
struct PositionEnd {};
// The positions of one account, answering request `request_id` (reqPositionsMulti).
struct PositionMultiRow {
    int request_id = 0;
    PositionRow row;
};
struct PositionMultiEnd {
    int request_id = 0;
};

struct OpenOrder {
    int order_id = 0;
    Contract contract;
    Order order;
    OrderState state;
    // The API client that placed it (0: TWS itself): only that client may cancel or change it.
    int client_id = 0;
};

struct OrderStatus {
    int order_id = 0;
    std::string status;
    double filled = 0;
    double remaining = 0;
    double average_fill_price = 0;
    std::optional<std::int64_t> perm_id;
};
struct OpenOrderEnd {};

// An order that ended today (filled, cancelled, rejected), from the completed-orders request. It
// carries no order id: TWS's permanent id and the client's reference name it.
struct CompletedOrder {
    Contract contract;
    Order order;
    OrderState state;
};
struct CompletedOrdersEnd {};

struct AccountSummaryRow {
    int request_id = 0;
    std::string account;
    std::string tag;
    std::string value;
    std::string currency;
};
struct AccountSummaryEnd {
    int request_id = 0;
};

struct PnlUpdate {
    int request_id = 0;
    std::optional<double> daily;
    std::optional<double> unrealized;
    std::optional<double> realized;
};

struct ContractDescription {
    Contract contract;
    std::vector<std::string> derivative_sec_types;
};
struct SymbolSamples {
    int request_id = 0;
    std::vector<ContractDescription> descriptions;
};

struct ContractDetails {
    Contract contract;
    std::string market_name;
    double min_tick = 0;
    std::string long_name;
    std::string time_zone_id;
    std::string trading_hours;
    // The regular trading hours, in the form of `trading_hours` ("20261215:0930-20261215:1600;...").
    std::string liquid_hours;
};
struct ContractData {
    int request_id = 0;
    ContractDetails details;
};
struct ContractDataEnd {
    int request_id = 0;
};

// Fills and their commissions: forwarded to order-update subscribers; of a fill only its order
// and time are read.
// A fill: pushed as it happens (request id -1) or answering reqExecutions (its request id).
struct ExecutionData {
    int request_id = -1;
    int order_id = 0;
    Contract contract;
    std::string exec_id;
    // "20261215 10:00:05 US/Eastern"; older servers leave the zone out (TWS's own zone is meant).
    std::string time;
    std::string account;
    std::string side;  // "BOT" or "SLD"
    double shares = 0;
    double price = 0;
    std::optional<std::int64_t> perm_id;
    int client_id = 0;
    double cumulative_quantity = 0;
    double average_price = 0;
    std::string order_ref;
};
struct ExecutionDataEnd {
    int request_id = 0;
};
// What a fill cost, sent after its execution (and carrying no request id).
struct CommissionReport {
    std::string exec_id;
    std::optional<double> commission;
    std::string currency;
    std::optional<double> realized_pnl;
};

// A market-data price or size for request `request_id`. Tick types: bid 1, ask 2, last 4 and
// their sizes 0, 3, 5; delayed bid 66, ask 67, last 68 and sizes 69, 70, 71. TWS's -1 ("no value
// now") reads as absent.
struct TickPrice {
    int request_id = 0;
    int tick_type = 0;
    std::optional<double> price;
    std::optional<double> size;
};
struct TickSize {
    int request_id = 0;
    int tick_type = 0;
    std::optional<double> size;
};
// A market-data figure that is neither price nor size, for request `request_id`: tick type 46
// (shortable, from generic tick 236) is above 2.5 when at least 1000 shares can be borrowed, above
// 1.5 when shares must be located first, else none can.
struct TickGeneric {
    int request_id = 0;
    int tick_type = 0;
    double value = 0;
};
// One change to a market-depth request's book: `operation` 0 insert, 1 update, 2 delete at row
// `position`; `side` 0 ask, 1 bid. The level 2 form names the market maker or exchange.
struct MarketDepth {
    int request_id = 0;
    int position = 0;
    std::string market_maker;
    int operation = 0;
    int side = 0;
    double price = 0;
    double size = 0;
    bool smart = false;
};
// One trade of a tick-by-tick "Last" or "AllLast" request; `time` in seconds since the epoch.
// The attribute mask's bits: past limit (1), unreported (2). A halt comes as a trade at price 0
// of size 0.
struct TickByTickLast {
    int request_id = 0;
    std::int64_t time = 0;
    double price = 0;
    double size = 0;
    bool past_limit = false;
    bool unreported = false;
    std::string exchange;
};
// One bar of a historical-data request. `time` as asked for: with date format 2, seconds since
// the epoch of the bar's start (daily bars come as "yyyymmdd" whatever the format).
struct HistoricalBar {
    std::string time;
    double open = 0, high = 0, low = 0, close = 0;
    double volume = 0;
    // The bar's volume-weighted average price, and how many trades made it.
    double wap = 0;
    int count = 0;
};
// The answer to a historical-data request: its bars, then the end of the answer (these servers
// send both in one message; the start and end of the period as TWS wrote them).
struct HistoricalData {
    int request_id = 0;
    std::string start, end;
    std::vector<HistoricalBar> bars;
};
// The newest bar of a request kept up to date, sent again as it changes (and the next one as it
// begins).
struct HistoricalDataUpdate {
    int request_id = 0;
    HistoricalBar bar;
};
// Which data a market-data request now receives: 1 live, 2 frozen, 3 delayed, 4 delayed frozen.
struct MarketDataType {
    int request_id = 0;
    int type = 0;
};

// The server's clock, in seconds since the epoch: the answer to the liveness probe.
struct CurrentTime {
    std::int64_t time = 0;
};

// Any message this client does not read, by its message id.
struct OtherMessage {
    int message_id = 0;
};

using Incoming = std::variant<NextValidId, ManagedAccounts, ErrorMessage, PositionRow, PositionEnd, PositionMultiRow,
                              PositionMultiEnd, OpenOrder,
                              OrderStatus, OpenOrderEnd, CompletedOrder, CompletedOrdersEnd, AccountSummaryRow, AccountSummaryEnd, PnlUpdate, SymbolSamples,
                              ContractData, ContractDataEnd, ExecutionData, ExecutionDataEnd, CommissionReport, CurrentTime,
                              TickPrice, TickSize, TickGeneric, MarketDataType, MarketDepth, TickByTickLast, HistoricalData,
                              HistoricalDataUpdate, OtherMessage>;

}  // namespace tws
