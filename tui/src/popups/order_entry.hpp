#pragma once

#include <optional>
#include <string>

#include "kesmarin/order_request.hpp"

namespace kesmarin::tui {

using kesmarin::OrderType;
using kesmarin::Side;
using kesmarin::TimeInForce;

// The order entry dialog's fields.
struct OrderEntry {
    // The dialog's fields in Tab order.
    enum class Field { Symbol, Quantity, Price, Stop, Side, Type, TimeInForce, OutsideRth, StopLoss, TakeProfit };

    std::string symbol;
    std::string quantity;
    std::string price;
    std::string stop;
    // Interactive Brokers only: a bracket's protective orders, each a price or, with a sign, an
    // offset from the entry's price ("-0.50").
    std::string stop_loss;
    std::string take_profit;
    std::string message;
    // The order `message` speaks of, once the broker took it: while the dialog is open, the
    // order's end (a rejection and its reason) shows in its place.
    std::optional<std::string> sent;
    Side side = Side::Buy;
    OrderType order_type = OrderType::Limit;
    TimeInForce time_in_force = TimeInForce::Day;
    // Interactive Brokers only: a limit or stop-limit order may fill outside regular hours.
    bool outside_rth = false;
    Field focused = Field::Symbol;
    // The working order the dialog changes; absent for a new order. Its quantity shown and typed
    // is what stays open on top of what had filled when the dialog opened.
    std::optional<std::string> changing;
    double changing_filled = 0;
    // Set once the trader typed in the price: from then on the quote never overwrites it.
    bool price_edited = false;
};

}  // namespace kesmarin::tui
