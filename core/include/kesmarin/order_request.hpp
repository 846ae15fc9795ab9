#pragma once

// An order as the trader meant it, typed: what every order path builds and every connector takes
// as it is. It carries the account judged when the key was pressed (no connector reads "the
// current account" for an order), the deadline by which its bytes must be on the wire (past it
// the order is not sent at all), and a client reference the broker echoes, which finds the order
// again when its answer was lost.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kesmarin {

class SendTurn;

enum class Side { Buy, Sell };
enum class OrderType { Limit, Market, StopMarket, StopLimit };
enum class TimeInForce { Day, Gtc, Ioc };
// Whether an order opens a position or reduces one (DXtrade's leg says so; others ignore it).
enum class PositionEffect { Opening, Closing };

// Where an order stands, read from the broker's word for it (an Order's `status`): "FILLED" and
// "COMPLETED" are filled, "CANCELLED" and "CANCELED" cancelled; a word not listed is `Other`.
enum class OrderStatus { Pending, Working, Filled, Cancelled, Rejected, Expired, Other };
OrderStatus order_status(std::string_view word);
inline OrderStatus order_status(const std::optional<std::string>& word) {
    return word ? order_status(std::string_view(*word)) : OrderStatus::Other;
}
// Filled, cancelled, rejected or expired: nothing more will happen to the order.
constexpr bool is_final(OrderStatus s) {
    return s == OrderStatus::Filled || s == OrderStatus::Cancelled || s == OrderStatus::Rejected ||
           s == OrderStatus::Expired;
}

// "BUY" / "SELL"; "LIMIT", "MARKET", "STOP_MARKET", "STOP_LIMIT"; "DAY", "GTC", "IOC";
// "OPENING", "CLOSING": the words the DXtrade platform and the journal use.
std::string_view to_string(Side side);
std::string_view to_string(OrderType type);
std::string_view to_string(TimeInForce tif);
std::string_view to_string(PositionEffect effect);

// The steady clock every deadline is on.
using Deadline = std::chrono::steady_clock::time_point;

struct OrderRequest {
    std::string account;
    std::string symbol;
    Side side = Side::Buy;
    OrderType type = OrderType::Limit;
    double quantity = 0;  // unsigned; the side says which way
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    TimeInForce time_in_force = TimeInForce::Day;
    // May fill outside regular trading hours (Interactive Brokers; limit and stop-limit orders).
    bool outside_regular_hours = false;
    PositionEffect position_effect = PositionEffect::Opening;
    // The order's bytes go out by then, or not at all.
    Deadline deadline = Deadline::max();
    // From `BrokerHandle::client_reference`: the broker echoes it as the order's clientOrderId.
    std::string client_ref;
    // Of a change of a working order: the shares of it filled when the change was asked for, which
    // `quantity` comes on top of (TWS reads a change's quantity as the order's new total).
    std::optional<double> filled_before;
    // Its place among the orders of its account, when it has one: the connector writes its bytes
    // only in its turn (kesmarin/send_turn.hpp).
    std::shared_ptr<SendTurn> turn;

    bool market() const { return type == OrderType::Market || type == OrderType::StopMarket; }
    bool stop() const { return type == OrderType::StopMarket || type == OrderType::StopLimit; }
    bool closing() const { return position_effect == PositionEffect::Closing; }
};

// An entry with a protective stop-loss and a take-profit on the other side, for the entry's
// quantity: the children work only once the entry filled, and one of them filling cancels the other.
struct BracketRequest {
    OrderRequest entry;
    double stop_loss = 0;
    double take_profit = 0;
};

// A position to close, as the screen showed it when the key was pressed.
struct CloseRequest {
    std::string position_code;
    std::string symbol;
    // Signed: below 0 for a short position. The connector sends nothing when the broker's own
    // position is no longer this.
    double quantity = 0;
    // The quote on the closing side (the bid to sell, the ask to buy), when there is one.
    std::optional<double> reference_price;
    // How far from the reference price a limit may go, in percent (the risk collar).
    double collar_percent = 10.0;
    std::string account;
    Deadline deadline = Deadline::max();
    std::string client_ref;
    // As an order's.
    std::shared_ptr<SendTurn> turn;
};

// What a close the broker took became: the order that closes the position, when the broker named
// one, and how it is said ("market order 1005", "order 9012"; empty when unnamed).
struct CloseSent {
    std::optional<std::string> order_id;
    std::string words;

    friend bool operator==(const CloseSent&, const CloseSent&) = default;
};

}  // namespace kesmarin
