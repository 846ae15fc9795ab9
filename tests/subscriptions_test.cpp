#include <gtest/gtest.h>

#include <set>

#include "kesmarin/subscriptions.hpp"

namespace kesmarin {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Due = std::pair<Strings, Strings>;
const Due kNothing{};

struct Registry : ::testing::Test {
    SubscriptionRegistry r{500ms};
    SubscriptionRegistry::Clock::time_point t{};

    // The changes due after `wait`, as (added, removed).
    Due after(std::chrono::milliseconds wait) {
        t += wait;
        auto due = r.take_due(t);
        if (due.empty()) return {};
        EXPECT_EQ(due.size(), 1u);
        return {due[0].add, due[0].remove};
    }
};

TEST_F(Registry, TwoWantersOneLeavesThenBoth) {
    r.want("cursor", "AAPL", Feed::Quote, t);
    r.want("positions", "AAPL", Feed::Quote, t);
    EXPECT_EQ(after(499ms), kNothing) << "not settled yet";
    EXPECT_EQ(after(1ms), Due(Strings{"AAPL"}, Strings{})) << "one subscription for two wanters";
    r.drop("cursor", "AAPL", Feed::Quote, t);
    EXPECT_EQ(after(1s), kNothing) << "still wanted by the other";
    r.drop("positions", "AAPL", Feed::Quote, t);
    EXPECT_EQ(after(1s), Due(Strings{}, Strings{"AAPL"})) << "nobody wants it: cancelled";
    EXPECT_FALSE(r.next_due());
}

TEST_F(Registry, ACursorSweepMakesOneSubscription) {
    const Strings symbols = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
    for (const auto& s : symbols) {
        r.want_only("cursor", s, Feed::Quote, t);
        EXPECT_EQ(after(100ms), kNothing);
    }
    EXPECT_EQ(after(400ms), Due(Strings{"J"}, Strings{}));
    r.want_only("cursor", "K", Feed::Quote, t);
    EXPECT_EQ(after(500ms), Due(Strings{"K"}, Strings{"J"}));
    r.want_only("cursor", std::nullopt, Feed::Quote, t);
    EXPECT_EQ(after(500ms), Due(Strings{}, Strings{"K"}));
}

TEST_F(Registry, ARenewalSubscribesEverythingWantedAgainAtOnce) {
    r.want("cursor", "AAPL", Feed::Quote, t);
    r.want("positions", "TSLA", Feed::Quote, t);
    (void)after(500ms);
    EXPECT_EQ(r.subscribed(Feed::Quote), (std::set<std::string>{"AAPL", "TSLA"}));
    r.renew(t);
    EXPECT_EQ(after(0ms), Due(Strings{"TSLA", "AAPL"}, Strings{})) << "the most recently wanted first";
}

// The broker's budgets: no more symbols than its lines (learned lower from a refusal), and no
// more requests per second than it takes.
TEST_F(Registry, TheBrokersLinesAndRequestRate) {
    r.set_budget({2, 100});
    for (const char* s : {"A", "B", "C"}) r.want("positions", s, Feed::Quote, t);
    EXPECT_EQ(after(500ms), Due(Strings{"C", "B"}, Strings{})) << "two lines, the newest first";
    r.drop("positions", "B", Feed::Quote, t);
    EXPECT_EQ(after(500ms), Due(Strings{"A"}, Strings{"B"})) << "a freed line goes to the one waiting";

    r.refused_for_lines("A", Feed::Quote);  // the broker has fewer lines than thought
    r.want("cursor", "D", Feed::Quote, t);
    EXPECT_EQ(after(500ms), kNothing) << "no line free";
    r.drop("positions", "C", Feed::Quote, t);
    EXPECT_EQ(after(500ms), Due(Strings{"D"}, Strings{"C"}));

    SubscriptionRegistry paced{0ms};
    paced.set_budget({std::nullopt, 2});
    for (const char* s : {"A", "B", "C", "D", "E"}) paced.want("positions", s, Feed::Quote, t);
    EXPECT_EQ(paced.take_due(t).at(0).add.size(), 2u);
    EXPECT_TRUE(paced.take_due(t + 999ms).empty()) << "the second's budget is spent";
    EXPECT_EQ(paced.take_due(t + 1s).at(0).add.size(), 2u);
    EXPECT_EQ(paced.take_due(t + 2s).at(0).add.size(), 1u);
    EXPECT_EQ(paced.subscribed(Feed::Quote).size(), 5u);
}

// Short of lines, the active symbol comes first, then what is on screen, then the rest: a symbol
// waiting takes the line of one of lower priority (the lowest, the longest wanted first), never of
// one of its own; a scroll that moves rows in and out of view gives their lines over.
TEST_F(Registry, LinesGoByPriority) {
    using P = Priority;
    r.set_budget({3, 100});
    for (const char* s : {"W1", "W2", "W3", "W4", "W5"}) r.want("watchlist", s, Feed::Quote, t, P::Rest);
    EXPECT_EQ(after(500ms), Due(Strings{"W5", "W4", "W3"}, Strings{}));

    struct Step {
        const char* what;
        std::vector<std::pair<const char*, P>> wants;
        std::set<std::string> streaming;
    };
    const Step steps[] = {
        {"the rows in view take the lines of rows off screen", {{"W1", P::OnScreen}, {"W2", P::OnScreen}}, {"W1", "W2", "W5"}},
        {"a position on screen takes the line of the last row off screen", {{"POS", P::OnScreen}}, {"POS", "W1", "W2"}},
        {"the active symbol takes the line of the longest wanted on screen", {{"ACT", P::Active}}, {"ACT", "POS", "W2"}},
        {"in view, W1 waits among its equals; a scroll: W2 leaves the view, W5 comes in",
         {{"W2", P::Rest}, {"W5", P::OnScreen}},
         {"ACT", "POS", "W5"}},
    };
    for (const Step& step : steps) {
        for (const auto& [symbol, priority] : step.wants) {
            r.want(std::string(symbol).starts_with("W") ? "watchlist" : symbol, symbol, Feed::Quote, t, priority);
        }
        (void)after(500ms);
        (void)after(0ms);
        EXPECT_EQ(r.subscribed(Feed::Quote), step.streaming) << step.what;
    }
    r.drop("ACT", "ACT", Feed::Quote, t);
    (void)after(500ms);
    EXPECT_EQ(r.subscribed(Feed::Quote), (std::set<std::string>{"POS", "W1", "W5"}))
        << "the freed line goes to the best waiting: the row in view";
    r.want("positions", "W3", Feed::Quote, t, P::OnScreen);
    EXPECT_EQ(after(500ms), kNothing) << "W3 is on screen for another wanter, and equals do not displace";
}

// A book or prints nobody wants stay a while (the cursor may come back, and TWS refuses a symbol's
// prints asked for twice within 15 s); a book that needs a place takes the longest unwanted one's.
// Books never take a quote's line.
TEST_F(Registry, LevelTwoFeedsLingerAndBooksAreCounted) {
    r.set_budget({1, 100, 10s, 2});
    r.want("cursor", "Q", Feed::Quote, t);
    for (const char* s : {"A", "B"}) {
        r.want_only("level2", s, Feed::Depth, t);
        r.want_only("level2", s, Feed::Prints, t);
        t += 500ms;
        r.take_due(t);
    }
    EXPECT_EQ(r.subscribed(Feed::Quote), std::set<std::string>{"Q"}) << "books and prints take no quote line";
    EXPECT_EQ(r.subscribed(Feed::Depth), (std::set<std::string>{"A", "B"})) << "A lingers";
    EXPECT_EQ(r.subscribed(Feed::Prints), (std::set<std::string>{"A", "B"}));

    r.want_only("level2", "A", Feed::Depth, t);  // the cursor comes back: nothing to ask for
    EXPECT_TRUE(r.take_due(t + 500ms).empty());
    t += 500ms;

    r.want_only("level2", "C", Feed::Depth, t);
    t += 500ms;
    auto due = r.take_due(t);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].feed, Feed::Depth);
    EXPECT_EQ(due[0].remove, Strings{"B"}) << "two books at most: the one unwanted longest goes";
    EXPECT_EQ(due[0].add, Strings{"C"});

    // A's prints have been unwanted since B came (t = 0.5 s), A's book since C came (t = 1.5 s).
    auto cancel_at = r.next_due();
    ASSERT_TRUE(cancel_at) << "what lingers is cancelled when its time is up";
    EXPECT_EQ(*cancel_at - t, 8500ms);
    due = r.take_due(*cancel_at);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].feed, Feed::Prints);
    EXPECT_EQ(due[0].remove, Strings{"A"});
    cancel_at = r.next_due();
    ASSERT_TRUE(cancel_at);
    EXPECT_EQ(*cancel_at - t, 9500ms);
    due = r.take_due(*cancel_at);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].feed, Feed::Depth);
    EXPECT_EQ(due[0].remove, Strings{"A"});
    EXPECT_EQ(r.subscribed(Feed::Prints), std::set<std::string>{"B"});
    EXPECT_FALSE(r.next_due());

    // A refused book is not asked for again at once, but when the trader comes back to it.
    r.refused("C", Feed::Depth);
    EXPECT_TRUE(r.subscribed(Feed::Depth).empty());
    EXPECT_FALSE(r.next_due());
    r.want_only("level2", std::nullopt, Feed::Depth, t);
    r.want_only("level2", "C", Feed::Depth, t);
    due = r.take_due(t + 500ms);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].add, Strings{"C"});
}

}  // namespace
}  // namespace kesmarin
