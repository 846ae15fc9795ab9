#pragma once

// A commission once reported is not unsaid by a later list that lacks it: a broker's list of the
// day's orders can be read before a fill's commission came (TWS sends it after the fill, at times
// after its answer of the day's executions has ended), and applied after the update that
// brought the commission.

#include <vector>

#include "kesmarin/order_book.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin {

// Gives each order of `orders` that names no commission the one `known` holds for it, where
// the two versions say the same filled quantity (a commission of fewer fills is not the order's).
void keep_known_commissions(const OrderBook& known, std::vector<Order>& orders);

}  // namespace kesmarin
