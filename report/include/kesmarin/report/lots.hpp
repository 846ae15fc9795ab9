#pragma once

// What is held of one symbol as lots, and what a fill that reduces it realises: first in, first
// out (the oldest lot is closed first, as tax lots are matched), or against the average cost (as
// the orders table reckons). A position that returns to flat has realised the same either way.

#include <deque>
#include <optional>

namespace kesmarin::report {

enum class CostMethod { Fifo, Average };

class Lots {
public:
    explicit Lots(CostMethod method = CostMethod::Fifo) : method_(method) {}

    struct Realised {
        double pnl = 0;               // of the quantity closed whose cost and price are known
        double unknown_quantity = 0;  // closed at a cost or price not known
    };

    // Adds a fill (quantity above 0 bought, below sold): it adds to what is held, or closes lots
    // and opens the rest the other way.
    Realised apply(double quantity, std::optional<double> price);

    // Holds `quantity` at `price` in one lot, whatever was held: what the broker said was held.
    void hold(double quantity, std::optional<double> price);

    double quantity() const;
    // The average cost of what is held; nothing when flat or when a lot's cost is not known.
    std::optional<double> average() const;

private:
    struct Lot {
        double quantity;  // of the position's sign
        std::optional<double> price;
    };

    void add(Lot lot);

    CostMethod method_;
    std::deque<Lot> lots_;  // oldest first, all of one sign
};

}  // namespace kesmarin::report
