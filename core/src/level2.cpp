/*
 * Holds the depth book and the recent prints of one followed symbol and drops events for other
 * symbols. A depth event replaces both sides at once, and the front row of each side then serves
 * as best bid and ask when a print is classed. apply_depth works apart from this state, on a side
 * handed to it.
 */
#include "kesmarin/level2.hpp"

#include <utility>

namespace kesmarin {

// Returns false and leaves the side unchanged when the position does not fit. With three rows,
// position 3 appends for Insert and Update but is refused for Delete.
bool apply_depth(std::vector<DepthLevel>& side, DepthOperation operation, std::size_t position, DepthLevel level) {
    switch (operation) {
        case DepthOperation::Insert:
            if (position > side.size()) return false;
            side.insert(side.begin() + static_cast<std::ptrdiff_t>(position), std::move(level));
            return true;
        case DepthOperation::Update:
            // TWS updates the row just past the end to add it.
            if (position == side.size()) {
                side.push_back(std::move(level));
                return true;
            }
            if (position > side.size()) return false;
            side[position] = std::move(level);
            return true;
        case DepthOperation::Delete:
            if (position >= side.size()) return false;
            side.erase(side.begin() + static_cast<std::ptrdiff_t>(position));
            return true;
    }
    return false;
}

PrintSide print_side(double price, std::optional<double> bid, std::optional<double> ask) {
    // The ask is tested first, so in a crossed market with bid 10.02 and ask 10.00 a print at
    // 10.01 counts as AtAsk.
    if (ask && price >= *ask) return PrintSide::AtAsk;
    if (bid && price <= *bid) return PrintSide::AtBid;
    if (bid && ask) return PrintSide::Between;
    return PrintSide::Unknown;
}

void Level2::follow(const std::optional<std::string>& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    has_book_ = false;
    bids_.clear();
    asks_.clear();
    prints_.clear();
    book_refused_.reset();
    prints_refused_.reset();
}

void Level2::on(const BrokerEvent::SubscriptionRefused& refused) {
    if (refused.symbol != symbol_) return;
    if (refused.feed == Feed::Depth) book_refused_ = refused.reason;
    if (refused.feed == Feed::Prints) prints_refused_ = refused.reason;
}

void Level2::on(BrokerEvent::Depth&& depth) {
    if (depth.symbol != symbol_) return;
    has_book_ = true;
    book_refused_.reset();
    bids_ = std::move(depth.bids);
    asks_ = std::move(depth.asks);
}

void Level2::on(BrokerEvent::TimeAndSale&& sale, const PriceQuote* quote) {
    if (sale.symbol != symbol_) return;
    prints_refused_.reset();
    std::optional<double> bid, ask;
    // Once a book has arrived the quote is no longer used, even for a side that is empty.
    if (has_book_) {
        if (!bids_.empty()) bid = bids_.front().price;
        if (!asks_.empty()) ask = asks_.front().price;
    } else if (quote != nullptr) {
        bid = quote->bid;
        ask = quote->ask;
    }
    prints_.push_front({sale.time, sale.price, sale.size, std::move(sale.exchange),
                        sale.halted ? PrintSide::Unknown : print_side(sale.price, bid, ask), sale.halted});
    // New prints enter at the front, so the one dropped here is the oldest.
    if (prints_.size() > kMaxPrints) prints_.pop_back();
}

}  // namespace kesmarin
