#pragma once

// One account's positions as TWS streams them: every row at first, the end marker, then each row
// again as it changes. Keyed by contract id; a row of 0 is a position closed.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kesmarin/types.hpp"
#include "tws/messages.hpp"

namespace kesmarin::ibkr {

class PositionBook {
public:
    explicit PositionBook(std::string account_id) : account_id_(std::move(account_id)) {}

    // Takes a row; rows of other accounts are not this book's.
    void apply(const tws::PositionRow& row);
    // The first whole list has arrived (the end marker): from now on the list is the account's.
    void complete() { complete_ = true; }
    bool is_complete() const { return complete_; }

    const std::string& account_id() const { return account_id_; }
    // The open positions, in contract-id order.
    std::vector<Position> positions() const;
    // The signed quantity held in `symbol`: 0 when none, absent before the first whole list.
    std::optional<double> quantity(const std::string& symbol) const;

private:
    std::string account_id_;
    std::map<int, Position> rows_;
    bool complete_ = false;
};

}  // namespace kesmarin::ibkr
