/*
 * Keeps one account's open positions by contract id, updated row by row.
 */
#include "kesmarin/ibkr/position_book.hpp"

#include "kesmarin/ibkr/mapping.hpp"

namespace kesmarin::ibkr {

void PositionBook::apply(const tws::PositionRow& row) {
    if (row.account != account_id_) return;
    // An absent position does not equal 0.0, so its row is kept, with NaN as the quantity.
    if (row.position == 0.0) {
        rows_.erase(row.contract.con_id);
        return;
    }
    rows_.insert_or_assign(row.contract.con_id, position_from_row(row, account_id_));
}

std::vector<Position> PositionBook::positions() const {
    std::vector<Position> out;
    out.reserve(rows_.size());
    for (const auto& [con_id, p] : rows_) out.push_back(p);
    return out;
}

std::optional<double> PositionBook::quantity(const std::string& symbol) const {
    // Until the book is complete a missing symbol may still arrive, so the answer is unknown and
    // not 0.
    if (!complete_) return std::nullopt;
    for (const auto& [con_id, p] : rows_) {
        if (p.symbol == symbol) return p.quantity;
    }
    return 0.0;
}

}  // namespace kesmarin::ibkr
