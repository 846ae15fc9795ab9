/*
 * Translates the order enums into their upper-case words, and status words back into OrderStatus.
 */
#include "kesmarin/order_request.hpp"

#include <utility>

namespace kesmarin {

std::string_view to_string(Side side) { return side == Side::Buy ? "BUY" : "SELL"; }

std::string_view to_string(OrderType type) {
    switch (type) {
        case OrderType::Limit: return "LIMIT";
        case OrderType::Market: return "MARKET";
        case OrderType::StopMarket: return "STOP_MARKET";
        case OrderType::StopLimit: return "STOP_LIMIT";
    }
    // Reached just by a value outside the cases above; it gives the same word as Limit.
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

// The match is exact and case-sensitive. Several words can share one status, as FILLED and
// COMPLETED do, so the mapping cannot be reversed, and a word not in the table becomes Other
// instead of an error.
OrderStatus order_status(std::string_view word) {
    static constexpr std::pair<std::string_view, OrderStatus> words[] = {
        {"PENDING", OrderStatus::Pending},     {"WORKING", OrderStatus::Working},
        {"FILLED", OrderStatus::Filled},       {"COMPLETED", OrderStatus::Filled},
        {"CANCELLED", OrderStatus::Cancelled}, {"CANCELED", OrderStatus::Cancelled},
        {"REJECTED", OrderStatus::Rejected},   {"EXPIRED", OrderStatus::Expired},
    };
    for (const auto& [w, status] : words) {
        if (w == word) return status;
    }
    return OrderStatus::Other;
}

std::string_view to_string(PositionEffect effect) { return effect == PositionEffect::Closing ? "CLOSING" : "OPENING"; }

}  // namespace kesmarin
