#pragma once

// TWS tells an order's time only with its fills. An order's time here is its last fill's, as
// TWS reported it, or else the local time this client first saw the order, whichever snapshot
// or stream brought it first.

#include <map>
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
    void stamp(int order_id, Order& order);
    // Drops what is kept for an order that ended and is no longer followed.
    void forget(int order_id);

private:
    std::mutex mutex_;
    const Clock* clock_;
    std::map<int, std::string> first_seen_;
    std::map<int, std::string> last_fill_;
};

}  // namespace kesmarin::ibkr
