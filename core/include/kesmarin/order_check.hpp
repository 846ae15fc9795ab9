#pragma once

// The checks every order passes before it is sent, whichever key or dialog made it, and the
// rounding of its prices to the instrument's tick.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kesmarin/order_request.hpp"

namespace kesmarin {

// What an order carries that can be checked before it is sent.
struct OrderTicket {
    double quantity = 0;
    bool market = false;
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    // The quote's price on the order's side (ask for a buy, bid for a sell, else last).
    std::optional<double> reference_price;
    // An order that reduces a position: exempt from the size limits.
    bool closing = false;
    // Which side of the market a stop must stand on.
    Side side = Side::Buy;
    // The step the instrument trades in: 1 for whole shares, else the broker's lot.
    double lot = 1;
};

// The configuration's [risk] table.
struct RiskLimits {
    // A limit price further than this many percent from the reference price is refused.
    double price_collar_percent = 10.0;
    // No order (but a closing one) for more shares than this...
    double max_order_quantity = 10'000;
    // ...or worth more than this (price × quantity; a market order at its reference price).
    double max_order_value = 1'000'000;
    // A quote older than this prices no order and judges none: a key waits up to this long for a
    // fresh one, then asks.
    std::uint64_t max_quote_age_ms = 2000;

    friend bool operator==(const RiskLimits&, const RiskLimits&) = default;
};

// Why the order must not be sent, in words for the trader; nothing when it may go. The quantity
// and prices must be finite and above 0, the quantity a whole number of lots (of shares where
// the lot is 1); a limit price beyond the collar of the reference price
// is refused; a market order needs a reference price; an opening order must stay within the
// size limits. An order with a stop price is a stop: it needs a reference price, its stop must
// stand beyond the market on its side (above it to buy, below it to sell: on the wrong side it
// would trigger at once) and within the collar, and a stop-limit's limit must not stand before
// its stop (at or above it to buy, at or below it to sell). A stop is valued at its stop price,
// a stop-limit at its limit.
std::expected<void, std::string> check_order(const OrderTicket& ticket, const RiskLimits& limits);

// A bracket's protective prices against its entry's price: for a buy the stop loss below the
// entry and the take profit above it, for a sell the other way round, both within the collar of
// the entry (they work only once it filled).
std::expected<void, std::string> check_bracket(Side side, double entry, double stop_loss, double take_profit,
                                               const RiskLimits& limits);

// `quantity` rounded toward zero to a whole number of `lot`s (of shares for a lot of 1), as the
// shortest decimal the lot allows; its sign kept. A lot that is not finite and above 0 counts as 1.
double round_down_to_lot(double quantity, double lot);

// The tick to use while the instrument's own is unknown: 0.01, or 0.0001 below 1.00.
double fallback_tick(double price);

// `price` on the nearest multiple of `tick`, as the shortest decimal the tick allows (no
// 431.40000000000003). A tick that is not finite and above 0 leaves the price as it is.
double round_to_tick(double price, double tick);

}  // namespace kesmarin
