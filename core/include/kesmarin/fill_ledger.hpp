#pragma once

// Realised profit and loss of the session's orders, each fill's figure taken once, when the fill
// is seen, against the position's average cost at that moment: a fill that reduces a position
// realises (fill price - average cost) x the quantity reduced, signed as the position; a fill that
// adds moves the average; a fill through zero closes what was held and opens the rest at its
// price. The figure kept with an order never changes afterwards because a position poll moved.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kesmarin/order_book.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin {

// What was held of an instrument before the day's fills: the day's start.
struct StartHolding {
    std::string instrument;
    double quantity = 0;
    std::optional<double> average;  // the average cost; unknown when the broker gave none

    friend bool operator==(const StartHolding&, const StartHolding&) = default;
};

// Puts `orders` in the order the ledger takes a batch in: oldest first by the time the orders
// table sorts by, those of one time (TWS gives seconds) by their order ids as the broker numbered
// them; an order's own versions keep the order they came in.
void oldest_first(std::vector<Order>& orders);

class FillLedger {
public:
    // Takes the position held before the session's fills: each instrument's position in
    // `positions` less the fills `book` already holds (backed out at average cost; a cost that
    // cannot be backed out is unknown), then realises those fills oldest first.
    void anchor(const std::vector<Position>& positions, const OrderBook& book);
    // Takes the day's start as a journal kept it: nothing is backed out, every fill added later
    // (the day's, restored, included) is realised against it.
    void anchor_at(const std::vector<StartHolding>& start);
    bool anchored() const { return anchored_; }
    // Takes fills learnt after the start was taken that had come before it (a broker's history
    // of the day, which follows the connect): they are backed out of the start, the start so
    // taken again, and every fill of `book` realised again against it, oldest first. The
    // positions now are not read: a fill whose position update is still on its way cannot
    // skew the start.
    void take_earlier(const std::vector<Order>& earlier, const OrderBook& book);
    // What was held before the fills the ledger realised, by instrument name; flat ones left out.
    const std::vector<StartHolding>& start() const { return start_; }

    // The fills of each order since it was last seen (the growth of its filled quantity, priced
    // from the growth of its average price), oldest order first (two of one time by their order
    // ids, as the broker numbered them). Before `anchor` nothing is
    // taken: `anchor` realises what the book then holds.
    void add(const std::vector<const Order*>& orders);
    void add(const std::vector<Order>& orders);
    // The same for updates in the order they were realised (a journal's, each batch written in the
    // order of `oldest_first`): oldest first, those of one time in the order they came.
    void add_as_written(const std::vector<Order>& updates);

    // Realised P&L by order key, of the orders that reduced a position of known cost.
    const std::unordered_map<std::string, double>& realized() const { return realized_; }

    // Forgets everything: another account's fills are another ledger.
    void clear() { *this = FillLedger{}; }

private:
    // What is held of an instrument, as the fills left it; the average is unknown when the
    // position before the session had no cost basis.
    struct Holding {
        double quantity = 0;
        std::optional<double> average;
    };
    struct Fill {
        std::string key;
        std::string instrument;
        double quantity;  // bought above 0, sold below
        double price;
    };
    // How much of an order was already taken, and what its fills realised.
    struct Taken {
        double filled = 0;
        double average = 0;
        double realized = 0;
        bool reduced = false;
        bool unknown = false;
    };

    std::optional<Fill> next_fill(const Order& order);
    void keep_start();
    void realise(const Fill& fill);

    std::unordered_map<std::string, Holding> holdings_;  // by instrument
    std::unordered_map<std::string, Taken> taken_;        // by order key
    std::unordered_map<std::string, double> realized_;
    std::vector<StartHolding> start_;
    bool anchored_ = false;
};

}  // namespace kesmarin
