/*
 * Works out the profit realised by order, at average cost, from orders whose filled quantity and
 * average price grow over time. An anchor call sets the holdings first; until then the add calls
 * and take_earlier do nothing. next_fill turns an order into the part not yet taken, and realise
 * applies that part to the holding of its instrument. taken_ remembers by order key what was
 * taken, so seeing an order again counts only its growth. start_ keeps the holdings from before
 * the first fill, so that earlier orders can be put in front later.
 */
#include "kesmarin/fill_ledger.hpp"

#include <algorithm>
#include <cmath>

namespace kesmarin {

namespace {

constexpr double kEpsilon = 1e-9;

bool flat(double quantity) { return std::abs(quantity) < kEpsilon; }
// Zero counts as positive, so callers test flat() first.
double sign_of(double v) { return v < 0 ? -1.0 : 1.0; }

// Order ids as the brokers number them: a shorter number is the lower one ("999" < "1000").
bool id_before(const Order& a, const Order& b) {
    // The views point into the orders compared. An order with neither id gets an empty view and
    // sorts first among equal times.
    const auto id = [](const Order& o) -> std::string_view {
        if (o.orderId) return *o.orderId;
        return o.orderChainId ? std::string_view(*o.orderChainId) : std::string_view();
    };
    const std::string_view x = id(a), y = id(b);
    if (x.size() != y.size()) return x.size() < y.size();
    return x < y;
}

bool taken_before(const Order& a, const Order& b) {
    const auto ta = order_time_key(a), tb = order_time_key(b);
    if (ta != tb) return ta < tb;
    return id_before(a, b);
}

// Never as the book happens to hold them.
void oldest_first(std::vector<const Order*>& orders) {
    std::stable_sort(orders.begin(), orders.end(), [](const Order* a, const Order* b) { return taken_before(*a, *b); });
}

// The instrument a position is of, as orders name it.
std::string instrument_of(const Position& p) {
    if (p.symbol && !p.symbol->empty()) return *p.symbol;
    return p.positionKey && p.positionKey->positionCode ? *p.positionKey->positionCode : std::string();
}

}  // namespace

void oldest_first(std::vector<Order>& orders) { std::ranges::stable_sort(orders, taken_before); }

// The positions are the holdings after the book's fills, so the fills are backed out to find the
// start and then replayed forward to realise them.
void FillLedger::anchor(const std::vector<Position>& positions, const OrderBook& book) {
    holdings_.clear();
    taken_.clear();
    realized_.clear();
    anchored_ = true;
    // The positions now: several of one instrument add up, at their weighted cost.
    std::unordered_map<std::string, double> costs;
    for (const Position& p : positions) {
        const std::string instrument = instrument_of(p);
        if (instrument.empty() || !p.quantity) continue;
        Holding& h = holdings_[instrument];
        h.quantity += *p.quantity;
        auto cost = costs.try_emplace(instrument, 0.0).first;
        // NaN marks an unknown cost and sticks: one position without a cost basis leaves the whole
        // instrument without an average.
        if (p.costBasis && !std::isnan(cost->second)) {
            cost->second += *p.quantity * *p.costBasis;
        } else {
            cost->second = std::nan("");
        }
    }
    for (auto& [instrument, h] : holdings_) {
        const double cost = costs[instrument];
        if (!flat(h.quantity) && !std::isnan(cost)) h.average = cost / h.quantity;
    }
    std::vector<Order> unpacked;
    unpacked.reserve(book.size());
    for (const auto& [key, order] : book) unpacked.push_back(order.unpack());
    std::vector<const Order*> orders;
    for (const Order& o : unpacked) orders.push_back(&o);
    oldest_first(orders);
    std::vector<Fill> fills;
    for (const Order* o : orders) {
        // next_fill also marks the order as taken, so a later add with the same figures changes
        // nothing.
        if (auto fill = next_fill(*o)) fills.push_back(std::move(*fill));
    }
    // Backed out newest first to the position before the first of them.
    for (auto it = fills.rbegin(); it != fills.rend(); ++it) {
        Holding& h = holdings_[it->instrument];
        const double before = h.quantity - it->quantity;
        if (flat(before)) {
            h.average.reset();
        } else if (flat(h.quantity) || sign_of(before) != sign_of(h.quantity)) {
            h.average.reset();  // the fill closed all of it: what it cost is not in the position now
        } else if (std::abs(h.quantity) > std::abs(before) && h.average) {
            // Undoes a fill that grew the position: 30 at 110 less a buy of 20 at 115 gives (3300
            // - 2300) / 10 = 100. A fill that only reduced it left the average alone.
            h.average = (h.quantity * *h.average - it->quantity * it->price) / before;
        }
        h.quantity = flat(before) ? 0.0 : before;
    }
    // Has to come before the replay, which moves holdings_ on from the start.
    keep_start();
    for (const Fill& fill : fills) realise(fill);
}

void FillLedger::anchor_at(const std::vector<StartHolding>& start) {
    holdings_.clear();
    taken_.clear();
    realized_.clear();
    anchored_ = true;
    for (const StartHolding& s : start) {
        if (s.instrument.empty() || flat(s.quantity)) continue;
        Holding& h = holdings_[s.instrument];
        h.quantity += s.quantity;
        h.average = s.average;
    }
    keep_start();
}

// The old start becomes the end position of the earlier orders: anchor backs those out and replays
// them, then the book is added on top. An order in both counts only its growth.
void FillLedger::take_earlier(const std::vector<Order>& earlier, const OrderBook& book) {
    if (!anchored_) return;
    // Copied out of start_ because anchor rewrites it.
    std::vector<Position> at_start;
    for (const StartHolding& s : start_) {
        Position p;
        p.symbol = s.instrument;
        p.quantity = s.quantity;
        p.costBasis = s.average;
        at_start.push_back(std::move(p));
    }
    OrderBook before;
    before.merge(earlier);
    anchor(at_start, before);
    std::vector<Order> all;
    all.reserve(book.size());
    for (const auto& [key, order] : book) all.push_back(order.unpack());
    add(all);
}

void FillLedger::keep_start() {
    start_.clear();
    for (const auto& [instrument, h] : holdings_) {
        if (!flat(h.quantity)) start_.push_back({instrument, h.quantity, h.average});
    }
    std::ranges::sort(start_, {}, &StartHolding::instrument);
}

void FillLedger::add(const std::vector<const Order*>& orders) {
    if (!anchored_) return;
    std::vector<const Order*> sorted = orders;
    oldest_first(sorted);
    for (const Order* o : sorted) {
        if (auto fill = next_fill(*o)) realise(*fill);
    }
}

void FillLedger::add_as_written(const std::vector<Order>& updates) {
    if (!anchored_) return;
    std::vector<const Order*> sorted;
    sorted.reserve(updates.size());
    for (const Order& o : updates) sorted.push_back(&o);
    // Sorted by time alone: updates of equal time keep the order given, where add would go by id.
    std::ranges::stable_sort(sorted, {}, [](const Order* o) { return order_time_key(*o); });
    for (const Order* o : sorted) {
        if (auto fill = next_fill(*o)) realise(*fill);
    }
}

void FillLedger::add(const std::vector<Order>& orders) {
    std::vector<const Order*> refs;
    refs.reserve(orders.size());
    for (const Order& o : orders) refs.push_back(&o);
    add(refs);
}

std::optional<FillLedger::Fill> FillLedger::next_fill(const Order& order) {
    const auto key = order_key(order);
    const double filled = std::abs(order.filledQuantity.value_or(0.0));
    if (!key || !order.instrument || order.instrument->empty() || !order.averagePrice) return std::nullopt;
    if (order.side != "BUY" && order.side != "SELL") return std::nullopt;
    Taken& taken = taken_[*key];
    if (filled <= taken.filled + kEpsilon) return std::nullopt;
    // The new part's price, from the average over all of it and over what was taken before.
    const double grown = filled - taken.filled;
    // An order of 10 at 100 that grows to 30 at 110 gives (3300 - 1000) / 20 = 115 for the new 20.
    double price = (*order.averagePrice * filled - taken.average * taken.filled) / grown;
    // A revised average can push that below zero: 10 at 100, then 11 at 90, gives -10, so the
    // order's average of 90 is used.
    if (!std::isfinite(price) || price <= 0) price = *order.averagePrice;
    taken.filled = filled;
    taken.average = *order.averagePrice;
    return Fill{*key, *order.instrument, order.side == "BUY" ? grown : -grown, price};
}

void FillLedger::realise(const Fill& fill) {
    Holding& h = holdings_[fill.instrument];
    Taken& taken = taken_[fill.key];
    if (flat(h.quantity) || sign_of(h.quantity) == sign_of(fill.quantity)) {
        const double after = h.quantity + fill.quantity;
        if (flat(h.quantity)) {
            h.average = fill.price;
        } else if (h.average) {
            h.average = (h.quantity * *h.average + fill.quantity * fill.price) / after;
        }
        h.quantity = after;
        return;
    }
    // No more than the held quantity is closed. Long 10 at 5, sell 15 at 7: 10 * (7 - 5) = 20 is
    // realised and a short of 5 at 7 remains. For a short, sign_of turns a lower price into a
    // gain.
    const double closed = std::min(std::abs(fill.quantity), std::abs(h.quantity));
    taken.reduced = true;
    if (h.average) {
        taken.realized += closed * (fill.price - *h.average) * sign_of(h.quantity);
    } else {
        taken.unknown = true;
    }
    const double after = h.quantity + fill.quantity;
    if (flat(after)) {
        h = Holding{};
    } else {
        if (sign_of(after) != sign_of(h.quantity)) h.average = fill.price;  // the rest opened the other way
        h.quantity = after;
    }
    // One closing part without a known cost leaves the order's total unknown until the next
    // anchor, so a figure stored earlier is withdrawn.
    if (taken.unknown) {
        realized_.erase(fill.key);
    } else {
        realized_.insert_or_assign(fill.key, taken.realized);
    }
}

}  // namespace kesmarin
