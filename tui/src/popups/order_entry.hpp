#pragma once

#include <string>

#include "kesmarin/order_request.hpp"

namespace kesmarin::tui {

using kesmarin::Side;
using kesmarin::TimeInForce;
enum class OrderKind { Limit, Market };

// The order entry dialog's fields.
struct OrderEntry {
    // The dialog's fields in Tab order.
    enum class Field { Symbol, Quantity, Price, Side, Type, TimeInForce };

    std::string symbol;
    std::string quantity;
    std::string price;
    std::string message;
    Side side = Side::Buy;
    OrderKind order_type = OrderKind::Limit;
    TimeInForce time_in_force = TimeInForce::Day;
    Field focused = Field::Symbol;
    // Set once the trader typed in the price: from then on the quote never overwrites it.
    bool price_edited = false;
};

}  // namespace kesmarin::tui
