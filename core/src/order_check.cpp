/*
 * Checks an order ticket against the risk limits before it is sent, and rounds quantities and
 * prices to lots and ticks. check_order goes from the ticket's own numbers to the market:
 * quantity, lot, stop and limit price, then the collar around the quote, then the size. The first
 * failure ends it with a text for the user. Later steps rely on earlier ones, as they read
 * optional prices already found present and positive. check_bracket does the same for a stop loss
 * and take profit around an entry price.
 */
#include "kesmarin/order_check.hpp"

#include <cmath>

#include <fmt/format.h>

namespace kesmarin {

namespace {

// NaN and infinity fail too; a NaN would otherwise slip through later checks, since comparisons
// with it are false.
bool positive(double v) { return std::isfinite(v) && v > 0; }

// Decimal places of a tick such as 0.05 or 0.0001 (at most 10).
int decimals_of(double tick) {
    // The tick is multiplied by 10 until it is whole within a small tolerance: 0.05 becomes 0.5,
    // then 5, which gives 2 places.
    double scaled = tick;
    for (int d = 0; d <= 10; ++d, scaled *= 10) {
        if (std::abs(scaled - std::round(scaled)) < 1e-9 * std::max(1.0, scaled)) return d;
    }
    return 10;
}

// A lot that is 0, negative or not finite counts as unknown and becomes one share.
double lot_or_share(double lot) { return positive(lot) ? lot : 1.0; }

// Fractions of a share (or of the lot) are not what a trader means: they come from halving or a
// typo, and most venues refuse them or fill them apart.
std::expected<void, std::string> whole_lots(double quantity, double lot) {
    lot = lot_or_share(lot);
    const double lots = quantity / lot;
    // The tolerance takes up division error: 0.3 in lots of 0.1 comes out a hair under 3 and
    // passes, while 250 in lots of 100 is 2.5 and fails.
    if (std::abs(lots - std::round(lots)) <= 1e-9 * std::max(1.0, lots)) return {};
    if (lot == 1.0) return std::unexpected(fmt::format("quantity {} is not a whole number of shares", quantity));
    return std::unexpected(fmt::format("quantity {} is not a whole number of lots of {}", quantity, lot));
}

std::expected<void, std::string> size_within(const OrderTicket& t, std::optional<double> price, const RiskLimits& r) {
    // A closing order is held to neither size limit, so a position above the limits can still be
    // closed.
    if (t.closing) return {};
    if (t.quantity > r.max_order_quantity) {
        return std::unexpected(fmt::format("quantity {} is above the limit of {} (risk.max_order_quantity)", t.quantity,
                                           r.max_order_quantity));
    }
    // Without a price only the quantity is limited. A value exactly at the limit passes.
    if (price && *price * t.quantity > r.max_order_value) {
        return std::unexpected(fmt::format("value {:.2f} is above the limit of {} (risk.max_order_value)",
                                           *price * t.quantity, r.max_order_value));
    }
    return {};
}

std::expected<void, std::string> within_collar(const char* what, double price, double reference, double collar) {
    // Without a usable reference there is nothing to measure from, so the price passes; callers
    // that need a quote check for one themselves.
    if (!positive(reference)) return {};
    const double away = std::abs(price - reference) / reference * 100;
    // The small addition lets a price right at the collar pass despite rounding: 105 against 100
    // is 5% and fits a 5% collar.
    if (away <= collar + 1e-9) return {};
    return std::unexpected(
        fmt::format("{} {:.2f} is {:.1f}% from the quote {:.2f}, beyond the {}% collar", what, price, away, reference, collar));
}

// A stop's own checks: beyond the market on its side, within the collar, and a stop-limit's limit
// not before its stop.
std::expected<void, std::string> stop_checks(const OrderTicket& t, double collar) {
    // The caller must have made sure that the stop price is there and above 0.
    const double stop = *t.stop_price;
    if (!t.reference_price) return std::unexpected("no quote to check a stop against — wait for a quote");
    const double market = *t.reference_price;
    const bool buy = t.side == Side::Buy;
    if (buy ? stop <= market : stop >= market) {
        return std::unexpected(fmt::format("{} stop {:.2f} would trigger at once (the market is {:.2f})",
                                           buy ? "a buy" : "a sell", stop, market));
    }
    if (auto ok = within_collar("stop", stop, market, collar); !ok) return ok;
    // With a buy stop at 105, a limit of 104 is refused, as the limit may not be below the price
    // that triggers the order. For a sell it is the other way round.
    if (!t.market && t.limit_price && positive(*t.limit_price) && (buy ? *t.limit_price < stop : *t.limit_price > stop)) {
        return std::unexpected(fmt::format("a {} stop-limit's limit {:.2f} is {} its stop {:.2f}", buy ? "buy" : "sell",
                                           *t.limit_price, buy ? "below" : "above", stop));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> check_order(const OrderTicket& t, const RiskLimits& limits) {
    const double collar_percent = limits.price_collar_percent;
    if (!positive(t.quantity)) return std::unexpected(fmt::format("quantity {} is not a number above 0", t.quantity));
    if (auto ok = whole_lots(t.quantity, t.lot); !ok) return ok;
    if (t.stop_price && !positive(*t.stop_price)) {
        return std::unexpected(fmt::format("stop price {} is not a number above 0", *t.stop_price));
    }
    // From here on an order that is not a market order has a limit price, which the lines below
    // read without asking.
    if (!t.market && (!t.limit_price || !positive(*t.limit_price))) {
        return std::unexpected(fmt::format("limit price {} is not a number above 0", t.limit_price.value_or(0)));
    }
    if (t.stop_price) {
        if (auto ok = stop_checks(t, collar_percent); !ok) return ok;
    }
    if (t.market) {
        if (!t.reference_price) return std::unexpected("no quote to check a market order against — wait for a quote");
        // A stop order is valued at its stop, nearer to where it would fill than today's quote.
        return size_within(t, t.stop_price ? t.stop_price : t.reference_price, limits);
    }
    // A plain limit order may go without a quote and then skips the collar; a stop order has
    // already been refused without one.
    if (t.reference_price) {
        if (auto ok = within_collar("limit", *t.limit_price, *t.reference_price, collar_percent); !ok) return ok;
    }
    return size_within(t, t.limit_price, limits);
}

std::expected<void, std::string> check_bracket(Side side, double entry, double stop_loss, double take_profit,
                                               const RiskLimits& limits) {
    if (!positive(stop_loss)) return std::unexpected(fmt::format("stop loss {} is not a number above 0", stop_loss));
    if (!positive(take_profit)) return std::unexpected(fmt::format("take profit {} is not a number above 0", take_profit));
    const bool buy = side == Side::Buy;
    const char* who = buy ? "a buy's" : "a sell's";
    if (buy ? stop_loss >= entry : stop_loss <= entry) {
        return std::unexpected(fmt::format("{} stop loss {:.2f} must be {} its entry {:.2f}", who, stop_loss,
                                           buy ? "below" : "above", entry));
    }
    // An entry of 0 or below fails one of the two side checks, as the price that must lie under it
    // is above 0. So the division by the entry below does not meet a zero.
    if (buy ? take_profit <= entry : take_profit >= entry) {
        return std::unexpected(fmt::format("{} take profit {:.2f} must be {} its entry {:.2f}", who, take_profit,
                                           buy ? "above" : "below", entry));
    }
    // The children work once the entry filled: the collar is taken around the entry's price.
    for (const auto& [what, price] : {std::pair{"stop loss", stop_loss}, std::pair{"take profit", take_profit}}) {
        // With an entry of 100 and a 5% collar, a stop loss of 94 is 6% away and refused, while 96
        // passes.
        const double away = std::abs(price - entry) / entry * 100;
        if (away > limits.price_collar_percent + 1e-9) {
            return std::unexpected(fmt::format("{} {:.2f} is {:.1f}% from the entry {:.2f}, beyond the {}% collar", what,
                                               price, away, entry, limits.price_collar_percent));
        }
    }
    return {};
}

// Rounds toward zero and keeps the sign: with lots of 100, 250 gives 200 and -250 gives -200.
double round_down_to_lot(double quantity, double lot) {
    if (!std::isfinite(quantity)) return quantity;
    lot = lot_or_share(lot);
    // A hair under a whole number of lots (100.99999999 from a sum) is that number.
    const double lots = std::floor(std::abs(quantity) / lot + 1e-9);
    // Returned apart, so that a small negative quantity does not become -0.0.
    if (lots == 0) return 0.0;
    const double scale = std::pow(10.0, decimals_of(lot));
    // The product of lots and lot size can carry binary noise; rounding at the lot's own decimal
    // places removes it.
    return std::copysign(std::round(lots * lot * scale) / scale, quantity);
}

double fallback_tick(double price) { return std::abs(price) < 1.0 ? 0.0001 : 0.01; }

// Goes to the nearest tick, halves away from zero: 10.03 with a tick of 0.05 is 200.6 ticks, so
// 201, which gives 10.05. Without a usable tick the price comes back as it was.
double round_to_tick(double price, double tick) {
    if (!positive(tick) || !std::isfinite(price)) return price;
    const double ticks = std::round(price / tick);
    const double scale = std::pow(10.0, decimals_of(tick));
    return std::round(ticks * tick * scale) / scale;
}

}  // namespace kesmarin
