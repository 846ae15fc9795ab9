#pragma once

#include <cstddef>
#include <string>

namespace kesmarin::tui {

enum class Side { Buy, Sell };
enum class OrderKind { Limit, Market };
enum class TimeInForce { Day, Gtc };

// The order entry dialog's fields.
struct OrderEntry {
    std::string symbol;
    std::string quantity;
    std::string price;
    std::string message;
    Side side = Side::Buy;
    OrderKind order_type = OrderKind::Limit;
    TimeInForce time_in_force = TimeInForce::Day;
    std::size_t focused = 0;  // 0 symbol, 1 quantity, 2 price, 3 side, 4 order type, 5 time in force
};

}  // namespace kesmarin::tui
