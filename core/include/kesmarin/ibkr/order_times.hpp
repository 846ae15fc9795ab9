#pragma once

// TWS tells an order's time only with its fills. An order's time here is its last fill's, as
// TWS reported it, or else the local time this client first saw the order, whichever snapshot
// or stream brought it first. Its record of today's finished orders names an order only by its
// permanent id (kept here as the order's `orderCode`), so which order id that is is kept too.

#include <cstdint>
#include <map>
#include <optional>
#include <mutex>
#include <string>

#include "kesmarin/clock.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin::ibkr {

class OrderTimes {
public:
    explicit OrderTimes(const Clock& clock = system_clock()) : clock_(&clock) {}

    void set_clock(const Clock& clock);
    // A fill of `order_id` at `iso_time` (ISO 8601, UTC).
    void filled_at(int order_id, std::string iso_time);
    // Sets `order`'s issueTime to when it was first seen (now, the first time) and its
    // transactionTime to its last fill's time, when there was one.
    // Also learns the order's permanent id, when it carries one.
    void stamp(int order_id, Order& order);
    // The order id of the order with that permanent id, when one was stamped.
    std::optional<int> order_id_of(std::int64_t perm_id) const;

private:
    mutable std::mutex mutex_;
    const Clock* clock_;
    std::map<int, std::string> first_seen_;
    std::map<int, std::string> last_fill_;
    std::map<std::int64_t, int> by_perm_id_;
};

}  // namespace kesmarin::ibkr
