#include <gtest/gtest.h>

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
    EXPECT_EQ(after(0ms), Due(Strings{"AAPL", "TSLA"}, Strings{}));
}

}  // namespace
}  // namespace kesmarin
