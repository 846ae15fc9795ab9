/*
 * Checks the level 2 model from three sides: apply_depth edits one side of a book by row position,
 * print_side places a trade against bid and ask, and a Level2 object folds broker events for the
 * one symbol it follows. Events for other symbols are dropped, and following a new symbol clears
 * what was gathered for the old one. Once a book has come, its best prices decide the side of a
 * print; until then the quote passed along with the print does.
 */
#include <gtest/gtest.h>

#include "kesmarin/level2.hpp"

namespace kesmarin {
namespace {

DepthLevel at(double price, std::int64_t size) { return {price, size, {}}; }

// A side as "price×size" rows, best first.
std::string shown(const std::vector<DepthLevel>& side) {
    std::string out;
    // The default format drops trailing zeros, which is why 10.00 appears as 10 in the expected
    // rows.
    for (const auto& l : side) out += fmt::format("{}{}×{}", out.empty() ? "" : " ", l.price, l.size);
    return out;
}

TEST(Level2, DepthOperationsAtAPosition) {
    struct Case {
        const char* name;
        DepthOperation op;
        std::size_t position;
        // Whether apply_depth reports a change; where it is false, the side must be left as it
        // was.
        bool applied;
        const char* after;
    };
    // Three rows, at positions 0 to 2. Insert and update also accept position 3, just past the
    // end, and append there; anything beyond is refused. Delete needs a row that exists, so 3 is
    // already too far for it.
    const std::vector<DepthLevel> book = {at(10.02, 100), at(10.01, 200), at(10.00, 300)};
    const Case cases[] = {
        {"insert at the top", DepthOperation::Insert, 0, true, "10.5×5 10.02×100 10.01×200 10×300"},
        {"insert inside", DepthOperation::Insert, 2, true, "10.02×100 10.01×200 10.5×5 10×300"},
        {"insert at the end", DepthOperation::Insert, 3, true, "10.02×100 10.01×200 10×300 10.5×5"},
        {"insert past the end", DepthOperation::Insert, 4, false, "10.02×100 10.01×200 10×300"},
        {"update a row", DepthOperation::Update, 1, true, "10.02×100 10.5×5 10×300"},
        {"update the row after the last adds it", DepthOperation::Update, 3, true, "10.02×100 10.01×200 10×300 10.5×5"},
        {"update far past the end", DepthOperation::Update, 7, false, "10.02×100 10.01×200 10×300"},
        {"delete the top", DepthOperation::Delete, 0, true, "10.01×200 10×300"},
        {"delete the last", DepthOperation::Delete, 2, true, "10.02×100 10.01×200"},
        {"delete past the end", DepthOperation::Delete, 3, false, "10.02×100 10.01×200 10×300"},
    };
    for (const Case& c : cases) {
        auto side = book;
        // The new row 10.5×5 goes where the position says, even between 10.01 and 10: apply_depth
        // does not sort by price.
        EXPECT_EQ(apply_depth(side, c.op, c.position, at(10.5, 5)), c.applied) << c.name;
        EXPECT_EQ(shown(side), c.after) << c.name;
    }
    std::vector<DepthLevel> empty;
    EXPECT_TRUE(apply_depth(empty, DepthOperation::Update, 0, at(1, 1))) << "a first row by update";
    // The assignment empties the side again, since the update above left one row in it.
    EXPECT_FALSE(apply_depth(empty = {}, DepthOperation::Delete, 0, {}));
}

TEST(Level2, APrintsSideAgainstTheMarket) {
    struct Case {
        double price;
        std::optional<double> bid, ask;
        PrintSide side;
    };
    const Case cases[] = {
        {10.02, 10.00, 10.02, PrintSide::AtAsk},   {10.03, 10.00, 10.02, PrintSide::AtAsk},
        {10.00, 10.00, 10.02, PrintSide::AtBid},   {9.99, 10.00, 10.02, PrintSide::AtBid},
        {10.01, 10.00, 10.02, PrintSide::Between}, {10.01, std::nullopt, std::nullopt, PrintSide::Unknown},
        {10.01, 10.00, std::nullopt, PrintSide::Unknown}, {10.05, std::nullopt, 10.02, PrintSide::AtAsk},
    };
    for (const Case& c : cases) EXPECT_EQ(print_side(c.price, c.bid, c.ask), c.side) << c.price;
}

TEST(Level2, FollowsOneSymbolAndKeepsTheNewestPrints) {
    Level2 l2;
    l2.on(BrokerEvent::Depth{"AAPL", {at(10, 1)}, {at(10.02, 1)}});
    EXPECT_FALSE(l2.has_book()) << "nothing followed yet";
    l2.follow("AAPL");
    l2.on(BrokerEvent::Depth{"MSFT", {at(400, 1)}, {}});
    EXPECT_FALSE(l2.has_book()) << "another symbol's book";
    l2.on(BrokerEvent::Depth{"AAPL", {at(10, 1)}, {at(10.02, 1)}});
    ASSERT_TRUE(l2.has_book());

    // The quote's 9.0 and 9.5 lie well below the book's 10 and 10.02. By the quote the print at
    // 10.00 would be at the ask, by the book it is at the bid, so the result shows which market
    // was used.
    const PriceQuote quote{9.0, 9.5, std::nullopt, std::nullopt, std::nullopt, "AAPL"};
    l2.on(BrokerEvent::TimeAndSale{"AAPL", "Q", 1, 10.02, 100}, &quote);
    l2.on(BrokerEvent::TimeAndSale{"AAPL", "N", 2, 10.00, 300}, &quote);
    l2.on(BrokerEvent::TimeAndSale{"MSFT", "N", 3, 400, 300}, &quote);
    ASSERT_EQ(l2.prints().size(), 2u);
    EXPECT_EQ(l2.prints()[0].time, 2) << "newest first";
    EXPECT_EQ(l2.prints()[0].side, PrintSide::AtBid) << "against the book, not the older quote";
    EXPECT_EQ(l2.prints()[1].side, PrintSide::AtAsk);
    // The times run from 10 to 309, enough prints to pass the cap. The oldest ones drop off the
    // far end, leaving 309 in front; a null quote is accepted here.
    for (int i = 0; i < 300; ++i) l2.on(BrokerEvent::TimeAndSale{"AAPL", "Q", 10 + i, 10.01, 1}, nullptr);
    EXPECT_EQ(l2.prints().size(), Level2::kMaxPrints);
    EXPECT_EQ(l2.prints().front().time, 309);

    l2.follow("AAPL");
    EXPECT_TRUE(l2.has_book()) << "the same symbol again keeps what it has";
    l2.follow("MSFT");
    EXPECT_FALSE(l2.has_book());
    EXPECT_TRUE(l2.prints().empty());
    // 400.5 is above the quote's ask of 9.5, which makes it AtAsk.
    l2.on(BrokerEvent::TimeAndSale{"MSFT", "N", 1, 400.5, 10}, &quote);
    EXPECT_EQ(l2.prints()[0].side, PrintSide::AtAsk) << "no book yet: the quote is the market";
    l2.on(BrokerEvent::TimeAndSale{"MSFT", "N", 2, 0, 0, true}, &quote);
    EXPECT_TRUE(l2.prints()[0].halted) << "a halt stands on the tape";
    EXPECT_EQ(l2.prints()[0].side, PrintSide::Unknown) << "not a trade at 0.00 below the bid";
}

// A refusal of the followed symbol's book or prints stands where they would show, until they
// come or another symbol is followed.
TEST(Level2, RefusalsOfTheFollowedSymbol) {
    Level2 l2;
    l2.follow("AAPL");
    l2.on(BrokerEvent::SubscriptionRefused{"MSFT", "No book for MSFT", false, Feed::Depth});
    l2.on(BrokerEvent::SubscriptionRefused{"AAPL", "No quotes for AAPL", true, Feed::Quote});
    EXPECT_FALSE(l2.book_refused()) << "another symbol's, or a quote's";
    // Book and print refusals are kept apart by feed, so one arriving does not replace the other.
    l2.on(BrokerEvent::SubscriptionRefused{"AAPL", "No book for AAPL: TWS 309", false, Feed::Depth});
    l2.on(BrokerEvent::SubscriptionRefused{"AAPL", "No prints for AAPL: TWS 10190", false, Feed::Prints});
    EXPECT_EQ(l2.book_refused(), "No book for AAPL: TWS 309");
    EXPECT_EQ(l2.prints_refused(), "No prints for AAPL: TWS 10190");
    // A book with an empty ask side still counts as having come, and it lifts the refusal of the
    // book but not that of the prints.
    l2.on(BrokerEvent::Depth{"AAPL", {at(10, 1)}, {}});
    EXPECT_FALSE(l2.book_refused()) << "the book came after all";
    EXPECT_TRUE(l2.prints_refused());
    l2.follow("MSFT");
    EXPECT_FALSE(l2.prints_refused());
}

}  // namespace
}  // namespace kesmarin
