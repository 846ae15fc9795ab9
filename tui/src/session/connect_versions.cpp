/*
 * Merges several order lists, then `last`, into one sequence without the versions that repeat what
 * is already known.
 */
#include "session/connect_versions.hpp"

#include <string>
#include <unordered_map>

namespace kesmarin::tui {

std::vector<Order> connect_versions(const OrderBook& book, const std::vector<BrokerEvent::Orders>& lists,
                                    std::string_view account, std::vector<Order> last) {
    std::vector<Order> out;
    std::unordered_map<std::string, Order> said;  // the last version taken of each key
    const auto take = [&](Order o) {
        const auto key = order_key(o);
        // Without a key there is nothing to compare by, so the order is always kept.
        if (!key) return out.push_back(std::move(o));
        // Once a key was taken, its latest taken version counts, not the book's: with A in the
        // book, B then A yields both, ending on A.
        if (const auto it = said.find(*key); it != said.end()) {
            if (it->second == o) return;
        } else if (const PackedOrder* row = book.row(*key); row != nullptr && row->holds(o)) {
            return;
        }
        said.insert_or_assign(*key, o);
        out.push_back(std::move(o));
    };
    for (const BrokerEvent::Orders& list : lists) {
        if (!list.account_id.empty() && list.account_id != account) continue;
        for (const Order& o : list.orders) take(o);
    }
    for (Order& o : last) take(std::move(o));
    return out;
}

}  // namespace kesmarin::tui
