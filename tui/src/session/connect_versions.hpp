#pragma once

// What a connect hands the journal: every version of an order the broker sent while the session
// was set up, not only the last, which is all the session's state keeps.

#include <string_view>
#include <vector>

#include "kesmarin/broker.hpp"
#include "kesmarin/order_book.hpp"

namespace kesmarin::tui {

// The versions of `account`'s orders that `book` (the session before) does not hold: those of
// each list sent while connecting in the order they came, then those of `last` (the state's
// final word) that the lists did not already say. An order sent twice alike is one row.
std::vector<Order> connect_versions(const OrderBook& book, const std::vector<BrokerEvent::Orders>& lists,
                                    std::string_view account, std::vector<Order> last);

}  // namespace kesmarin::tui
