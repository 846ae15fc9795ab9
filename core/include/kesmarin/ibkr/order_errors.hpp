#pragma once

// What an error TWS sends for an order id means for that order. TWS reports order trouble through
// its error message (with the order id where a request id would be); the codes below are the
// ones the TWS API documentation lists for orders.

#include <string>

#include "tws/messages.hpp"

namespace kesmarin::ibkr {

struct OrderErrorMeaning {
    enum class Kind {
        Rejected,           // the placement was refused: the order is REJECTED
        Cancelled,          // 202 after this client's cancel
        CancelledBySystem,  // 202 that nobody asked for: TWS or the exchange cancelled it
        Warning,            // 399 and other order messages: said, the order stays as it is
        CancelRefused,      // 10147, 10148, 161: a cancel that failed (the cancel says so)
        Informational,      // 2100-2199 notices: not about the order
    };
    Kind kind = Kind::Warning;
    // "TWS 201: Order rejected - reason: …", with the advanced reject text when TWS sent one.
    std::string reason;
};

OrderErrorMeaning order_error_meaning(const tws::ErrorMessage& error, bool cancel_requested);

}  // namespace kesmarin::ibkr
