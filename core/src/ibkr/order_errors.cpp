#include "kesmarin/ibkr/order_errors.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace kesmarin::ibkr {

namespace {

// 103 duplicate order id, 110 price does not conform to the tick, 200 no security definition,
// 201 order rejected, 203 security not available or allowed for this account, 321 error
// validating the request.
constexpr std::array kRejections = {103, 110, 200, 201, 203, 321};
// 10147 order to cancel not found, 10148 order cannot be cancelled, 161 not in a cancellable state.
constexpr std::array kCancelRefusals = {161, 10147, 10148};

}  // namespace

OrderErrorMeaning order_error_meaning(const tws::ErrorMessage& error, bool cancel_requested) {
    using Kind = OrderErrorMeaning::Kind;
    std::string reason = fmt::format("TWS {}: {}", error.code, error.text);
    if (!error.advanced_reject.empty()) reason += fmt::format(" ({})", error.advanced_reject);
    Kind kind = Kind::Warning;
    if (std::ranges::find(kRejections, error.code) != kRejections.end()) {
        kind = Kind::Rejected;
    } else if (error.code == 202) {
        kind = cancel_requested ? Kind::Cancelled : Kind::CancelledBySystem;
    } else if (std::ranges::find(kCancelRefusals, error.code) != kCancelRefusals.end()) {
        kind = Kind::CancelRefused;
    } else if (error.code >= 2100 && error.code < 2200) {
        kind = Kind::Informational;
    }
    return {kind, std::move(reason)};
}

}  // namespace kesmarin::ibkr
