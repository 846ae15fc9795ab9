#pragma once

// Encoders for the requests this client sends and the decoder for every message it reads, each
// laid out for the negotiated server version.

#include <expected>
#include <string>
#include <string_view>

#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace tws {

// Outgoing message ids.
namespace out {
inline constexpr int kReqContractData = 9;
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccounts = 17;
inline constexpr int kReqCurrentTime = 49;
inline constexpr int kReqMktData = 1;
inline constexpr int kCancelMktData = 2;
inline constexpr int kReqMktDepth = 10;
inline constexpr int kCancelMktDepth = 11;
inline constexpr int kReqTickByTickData = 97;
inline constexpr int kCancelTickByTickData = 98;
inline constexpr int kReqMarketDataType = 59;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kReqPositionsMulti = 74;
inline constexpr int kCancelPositionsMulti = 75;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnl = 92;
inline constexpr int kReqCompletedOrders = 99;
inline constexpr int kReqExecutions = 7;
inline constexpr int kCancelPnl = 93;
inline constexpr int kReqHistoricalData = 20;
inline constexpr int kCancelHistoricalData = 25;
}  // namespace out

Fields encode_req_managed_accounts();
Fields encode_req_current_time();
// Streams `contract`'s quotes (no generic ticks, not a snapshot).
Fields encode_req_mkt_data(int request_id, const Contract& contract);
Fields encode_cancel_mkt_data(int request_id);
// `contract`'s book, `rows` levels a side; `smart` (across exchanges) only from the server version
// that knows it.
Fields encode_req_mkt_depth(int server_version, int request_id, const Contract& contract, int rows, bool smart);
Fields encode_cancel_mkt_depth(int server_version, int request_id, bool smart);
// Every trade of `contract` as it happens ("AllLast": odd lots and all exchanges included).
Fields encode_req_tick_by_tick_all_last(int request_id, const Contract& contract);
Fields encode_cancel_tick_by_tick(int request_id);
// 1 live, 2 frozen, 3 delayed (live where entitled), 4 delayed frozen.
Fields encode_req_market_data_type(int type);
// Today's one-minute trade bars of `contract` up to now (regular hours only with `regular_hours`),
// times as epoch seconds, the newest bar kept up to date until cancelled.
Fields encode_req_historical_bars(int request_id, const Contract& contract, bool regular_hours);
Fields encode_cancel_historical_data(int request_id);
// One account's positions under `request_id`; the empty model code asks for all of them.
Fields encode_req_positions_multi(int request_id, std::string_view account, std::string_view model_code);
Fields encode_cancel_positions_multi(int request_id);
Fields encode_req_all_open_orders();
// The orders that ended today; `api_only` leaves out those entered in TWS itself.
Fields encode_req_completed_orders(bool api_only);
// Today's executions of `account` under `request_id`, of every client of the login.
Fields encode_req_executions(int request_id, std::string_view account);
Fields encode_req_account_summary(int request_id, std::string_view group, std::string_view tags);
Fields encode_cancel_account_summary(int request_id);
Fields encode_req_pnl(int request_id, std::string_view account, std::string_view model_code);
Fields encode_cancel_pnl(int request_id);
Fields encode_req_matching_symbols(int request_id, std::string_view pattern);
Fields encode_req_contract_details(int server_version, int request_id, const Contract& contract);
Fields encode_place_order(int server_version, int order_id, const Contract& contract, const Order& order);
// `manual_cancel_time` goes out only from the server version that expects it.
Fields encode_cancel_order(int server_version, int order_id, std::string_view manual_cancel_time = {});

// Numbers as the API writes them: shortest round-trip form, absent as the empty field.
std::string number_field(double value);
std::string number_field(const std::optional<double>& value);

// One message, by its id. Fails on a message too short or malformed to read.
std::expected<Incoming, std::string> decode(const Fields& fields, int server_version);

// Text fields from server version 153 carry non-ASCII characters as "\uXXXX" escapes.
std::string unescape_unicode(std::string_view text);

}  // namespace tws
