#include "kesmarin/order_request.hpp"

namespace kesmarin {

std::string_view to_string(Side side) { return side == Side::Buy ? "BUY" : "SELL"; }

std::string_view to_string(OrderType type) {
    switch (type) {
        case OrderType::Limit: return "LIMIT";
        case OrderType::Market: return "MARKET";
        case OrderType::StopMarket: return "STOP_MARKET";
        case OrderType::StopLimit: return "STOP_LIMIT";
    }
    return "LIMIT";
}

std::string_view to_string(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::Day: return "DAY";
        case TimeInForce::Gtc: return "GTC";
        case TimeInForce::Ioc: return "IOC";
    }
    return "DAY";
}

std::string_view to_string(PositionEffect effect) { return effect == PositionEffect::Closing ? "CLOSING" : "OPENING"; }

}  // namespace kesmarin
