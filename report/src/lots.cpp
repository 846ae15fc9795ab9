/*
 * Keeps one symbol's position as lots of a single sign. A fill first closes lots of the opposite
 * sign from the front, and what is left of it is added as a new lot or, under the average method,
 * merged into the one held.
 */
#include "kesmarin/report/lots.hpp"

#include <algorithm>
#include <cmath>

namespace kesmarin::report {

namespace {

constexpr double kEpsilon = 1e-9;

bool flat(double quantity) { return std::abs(quantity) < kEpsilon; }
double sign_of(double v) { return v < 0 ? -1.0 : 1.0; }

}  // namespace

void Lots::add(Lot lot) {
    if (method_ == CostMethod::Fifo || lots_.empty()) {
        lots_.push_back(lot);
        return;
    }
    Lot& held = lots_.front();
    const double after = held.quantity + lot.quantity;
    if (held.price && lot.price) {
        // 100 at 10 and 50 at 13 become 150 at 11. Both quantities share a sign, since apply
        // closes opposite lots first, so the divisor is not zero.
        held.price = (held.quantity * *held.price + lot.quantity * *lot.price) / after;
    } else {
        held.price.reset();
    }
    held.quantity = after;
}

Lots::Realised Lots::apply(double quantity, std::optional<double> price) {
    Realised realised;
    if (flat(quantity)) return realised;
    // With lots of 100 at 10 and 50 at 12, selling 120 at 15 realises 500 + 60 and leaves 30 at
    // 12.
    while (!flat(quantity) && !lots_.empty() && sign_of(lots_.front().quantity) != sign_of(quantity)) {
        Lot& lot = lots_.front();
        const double closed = std::min(std::abs(quantity), std::abs(lot.quantity));
        const double held_sign = sign_of(lot.quantity);
        if (lot.price && price) {
            // The sign turns the gain round for a short: 10 sold at 20 and bought back at 18
            // realise 20.
            realised.pnl += closed * (*price - *lot.price) * held_sign;
        } else {
            realised.unknown_quantity += closed;
        }
        lot.quantity -= closed * held_sign;
        quantity += closed * held_sign;
        if (flat(lot.quantity)) lots_.pop_front();
    }
    if (!flat(quantity)) add({quantity, price});
    return realised;
}

void Lots::hold(double quantity, std::optional<double> price) {
    lots_.clear();
    if (!flat(quantity)) lots_.push_back({quantity, price});
}

double Lots::quantity() const {
    double sum = 0;
    for (const Lot& lot : lots_) sum += lot.quantity;
    return flat(sum) ? 0.0 : sum;
}

std::optional<double> Lots::average() const {
    double quantity = 0;
    double cost = 0;
    for (const Lot& lot : lots_) {
        if (!lot.price) return std::nullopt;
        quantity += lot.quantity;
        cost += lot.quantity * *lot.price;
    }
    if (flat(quantity)) return std::nullopt;
    return cost / quantity;
}

}  // namespace kesmarin::report
