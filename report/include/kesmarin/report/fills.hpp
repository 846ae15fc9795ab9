#pragma once

// The fills a journal records: each journaled update whose filled quantity grew is one fill of
// that much, priced from the growth of the order's average price (the fills of an order on one
// update cannot be told apart), at the update's time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kesmarin/journal/journal_reader.hpp"
#include "kesmarin/utc_time.hpp"

namespace kesmarin::report {

struct Fill {
    std::string account;
    std::string symbol;
    std::string order_id;
    double quantity = 0;          // bought above 0, sold below
    std::optional<double> price;  // unknown when the journal holds no average price for it
    Millis time;
    std::int64_t row = 0;         // the journal row it came from: orders fills of one time
    // What the broker charged for it (an update that only brings the commission adds to the
    // order's last fill); unknown where the broker said nothing of commissions.
    std::optional<double> commission;
};

struct Fills {
    std::vector<Fill> fills;  // oldest first
    int undated = 0;          // fills left out: neither the broker's time nor the row's could be read
};

// Rows in the order they were written. An update that repeats what was seen (a reconnect's
// snapshot) adds nothing; one with less filled than seen (an older version written late) is
// passed over; an order id that comes back for another symbol or side is another order.
Fills fills_from_rows(const std::vector<journal::FillRow>& rows);

}  // namespace kesmarin::report
