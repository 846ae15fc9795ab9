#pragma once

// The active symbol's order book and its latest prints: what a trader reads beside the quote
// before pressing a key.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kesmarin/broker.hpp"

namespace kesmarin {

// One change to one side of a book, at a row counted from the best price (TWS's market depth).
enum class DepthOperation { Insert, Update, Delete };

// Applies one operation; false when the position does not fit the side (the book is left as it
// was: a lost update shows as a stale row, never as a row in the wrong place).
bool apply_depth(std::vector<DepthLevel>& side, DepthOperation operation, std::size_t position, DepthLevel level);

// Where a print traded against the market of the moment.
enum class PrintSide { AtAsk, AtBid, Between, Unknown };
PrintSide print_side(double price, std::optional<double> bid, std::optional<double> ask);

struct Print {
    std::int64_t time = 0;  // epoch milliseconds
    double price = 0;
    std::int64_t size = 0;
    std::string exchange;
    // The market when it arrived: the colour of a print does not change as the book moves on.
    PrintSide side = PrintSide::Unknown;
    bool halted = false;  // the exchange halted the symbol here: a mark on the tape, not a trade
};

class Level2 {
public:
    static constexpr std::size_t kMaxPrints = 200;

    // Follows `symbol` from now on; the book and prints of another symbol are dropped.
    void follow(const std::optional<std::string>& symbol);
    const std::optional<std::string>& symbol() const { return symbol_; }

    // A whole book for a symbol; ignored unless it is the followed one.
    void on(BrokerEvent::Depth&& depth);
    // One print; `quote` is the symbol's last quote, the market when no book has come.
    void on(BrokerEvent::TimeAndSale&& sale, const PriceQuote* quote);

    // The broker refused the followed symbol's book or prints: said where they would show.
    void on(const BrokerEvent::SubscriptionRefused& refused);
    const std::optional<std::string>& book_refused() const { return book_refused_; }
    const std::optional<std::string>& prints_refused() const { return prints_refused_; }

    bool has_book() const { return has_book_; }
    const std::vector<DepthLevel>& bids() const { return bids_; }
    const std::vector<DepthLevel>& asks() const { return asks_; }
    // Newest first, at most kMaxPrints.
    const std::deque<Print>& prints() const { return prints_; }

private:
    std::optional<std::string> symbol_;
    bool has_book_ = false;
    std::vector<DepthLevel> bids_, asks_;
    std::deque<Print> prints_;
    std::optional<std::string> book_refused_, prints_refused_;
};

}  // namespace kesmarin
