/*
 * Copies a commission the book already knows to the same order in a new list that lacks one.
 */
#include "kesmarin/commissions.hpp"

#include <cmath>

namespace kesmarin {

void keep_known_commissions(const OrderBook& known, std::vector<Order>& orders) {
    for (Order& o : orders) {
        if (o.commission) continue;
        const auto key = order_key(o);
        const auto before = key ? known.find(*key) : std::nullopt;
        if (!before || !before->commission) continue;
        const double filled = std::abs(o.filledQuantity.value_or(0.0));
        // Known at 100 filled, now 150: the old charge no longer covers the fills, so none is
        // copied.
        if (std::abs(std::abs(before->filledQuantity.value_or(0.0)) - filled) < 1e-9) o.commission = before->commission;
    }
}

}  // namespace kesmarin
