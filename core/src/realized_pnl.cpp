#include "kesmarin/realized_pnl.hpp"

#include "kesmarin/order_book.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

namespace kesmarin {

namespace {

struct Fill {
    std::string key;
    double signed_quantity;  // bought above 0, sold below
    double price;
};

// A quantity bought or sold before and not yet matched; its price may be unknown (a position
// held before the session without a cost basis).
struct Lot {
    std::optional<double> price;
    double quantity;  // signed as the position
};

constexpr double kEpsilon = 1e-9;

double sign_of(double v) { return v < 0 ? -1.0 : 1.0; }

// Each instrument's fills, oldest first.
std::unordered_map<std::string, std::vector<Fill>> fills_by_instrument(const std::vector<const Order*>& newest_first) {
    std::unordered_map<std::string, std::vector<Fill>> out;
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
        const Order& o = **it;
        const double filled = std::abs(o.filledQuantity.value_or(0.0));
        const auto key = order_key(o);
        if (!(filled > kEpsilon) || !o.averagePrice || !o.instrument || o.instrument->empty() || !key) continue;
        if (o.side != "BUY" && o.side != "SELL") continue;
        out[*o.instrument].push_back({*key, o.side == "BUY" ? filled : -filled, *o.averagePrice});
    }
    return out;
}

// The position held before the session's fills, as a lot at the position's cost basis.
std::optional<Lot> opening_lot(const std::string& instrument, const std::vector<Fill>& fills,
                               const std::vector<Position>& positions) {
    double now = 0;
    std::optional<double> basis;
    for (const Position& p : positions) {
        if (p.symbol != instrument && !(p.positionKey && p.positionKey->positionCode == instrument)) continue;
        now += p.quantity.value_or(0.0);
        basis = p.costBasis;
    }
    double traded = 0;
    for (const Fill& f : fills) traded += f.signed_quantity;
    const double before = now - traded;
    if (std::abs(before) < kEpsilon) return std::nullopt;
    return Lot{basis, before};
}

}  // namespace

std::unordered_map<std::string, double> realized_pnl(const std::vector<const Order*>& newest_first,
                                                     const std::vector<Position>& positions) {
    std::unordered_map<std::string, double> pnl;
    for (const auto& [instrument, fills] : fills_by_instrument(newest_first)) {
        std::deque<Lot> lots;
        if (auto before = opening_lot(instrument, fills, positions)) lots.push_back(*before);
        for (const Fill& f : fills) {
            double left = std::abs(f.signed_quantity);
            double total = 0;
            bool known = true;
            bool reduced = false;
            // Matched against lots of the other side, first in first out.
            while (left > kEpsilon && !lots.empty() && sign_of(lots.front().quantity) != sign_of(f.signed_quantity)) {
                Lot& lot = lots.front();
                const double take = std::min(left, std::abs(lot.quantity));
                if (lot.price) {
                    total += take * (f.price - *lot.price) * sign_of(lot.quantity);
                } else {
                    known = false;
                }
                reduced = true;
                lot.quantity -= take * sign_of(lot.quantity);
                left -= take;
                if (std::abs(lot.quantity) < kEpsilon) lots.pop_front();
            }
            if (left > kEpsilon) lots.push_back({f.price, left * sign_of(f.signed_quantity)});
            if (reduced && known) pnl[f.key] += total;
        }
    }
    return pnl;
}

}  // namespace kesmarin
