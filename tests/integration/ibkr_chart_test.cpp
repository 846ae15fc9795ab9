// The chart on Interactive Brokers: today's one-minute bars from TWS's history (with its gap),
// the newest bar moving with TWS's updates, TWS's pacing kept by the connector and a refusal said.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kesmarin/ibkr/ibkr.hpp"
#include "support/app_on_tws_sim.hpp"

namespace kesmarin::tui {
namespace {

using ::testing::HasSubstr;

struct IbChart : kesmarin::testing::AppOnTwsSim {
    const CandleSeries& candles() { return app.state.chart.candles(); }
};

TEST_F(IbChart, TodaysBarsFromTheHistoryThenTheNewestMoves) {
    connect(kesmarin::testing::tws_demo_scenario(), 47);
    wait_until([&] { return app.screen.active_symbol == "AAPL"; });
    key('g');
    wait_until([&] { return candles().minutes().size() > 100; });
    const auto asked = sim->received(20);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0][3], "AAPL");
    EXPECT_EQ(asked[0][16], "1 min");
    EXPECT_EQ(asked[0][18], "0") << "pre- and after-market included unless the configuration says otherwise";
    EXPECT_EQ(asked[0][21], "1") << "kept up to date";
    EXPECT_FALSE(app.state.chart.since()) << "the broker's own bars, not built from prints";
    const auto& bars = candles().minutes();
    bool gap = false;
    for (std::size_t i = 1; i < bars.size(); ++i) gap = gap || bars[i].start - bars[i - 1].start > 5 * CandleSeries::kMinute;
    EXPECT_TRUE(gap) << "the ten minutes without trades stay empty";
    const double volume = bars.back().volume;
    wait_until([&] { return candles().minutes().back().volume != volume; });
}

// The cursor leaves the charted symbol and comes back within the time its bars' subscription is
// kept: the chart shows TWS's day again at once, from the request it made the first time.
TEST_F(IbChart, TheBarsStayWhenTheCursorComesBackWithinTheKeepTime) {
    connect(kesmarin::testing::tws_demo_scenario(), 50);
    wait_until([&] { return app.screen.active_symbol == "AAPL"; });
    key('g');
    wait_until([&] { return candles().minutes().size() > 100; });
    key('j');
    wait_until([&] { return app.screen.active_symbol != "AAPL" && candles().minutes().size() > 100; });
    const std::string other = *app.screen.active_symbol;
    key('k');
    (void)update(app);
    ASSERT_EQ(app.screen.active_symbol, "AAPL");
    EXPECT_GT(candles().minutes().size(), 100u) << "TWS's day, kept";
    EXPECT_FALSE(app.state.chart.since()) << "not built from prints";
    int aapl = 0;
    for (const auto& asked : sim->received(20)) aapl += asked[3] == "AAPL" ? 1 : 0;
    EXPECT_EQ(aapl, 1) << "asked for once";
    EXPECT_TRUE(sim->received(25).empty()) << "nothing cancelled within the keep time, " << other << "'s neither";
}

// The connector never asks TWS for a symbol's bars twice within 15 s, nor over 60 times in 10
// minutes: it says so instead. TWS's own refusal is said as well.
// `[tui] chart_regular_hours = true` asks TWS for regular hours only: no bar outside them.
TEST_F(IbChart, RegularHoursOnlyWhenTheTraderChoosesThem) {
    app.config.tui.chart_regular_hours = true;
    connect(kesmarin::testing::tws_demo_scenario(), 49);
    key('g');
    wait_until([&] { return !sim->received(20).empty(); });
    EXPECT_EQ(sim->received(20)[0][18], "1");
}

TEST_F(IbChart, PacingIsKeptAndARefusalIsSaid) {
    nlohmann::json s = kesmarin::testing::tws_demo_scenario();
    // AAPL's bars only: MSFT's request stands until it is cancelled (a refusal that came first
    // would leave nothing to cancel).
    s["faults"]["historicalError"] = {{"code", 162},
                                      {"text", "Historical Market Data Service error message:API historical data query cancelled: 9"},
                                      {"symbol", "AAPL"}};
    connect(s, 48);
    auto* ib = dynamic_cast<ibkr::IbkrHandle*>(app.connection.handle().get());
    ASSERT_NE(ib, nullptr);
    ASSERT_TRUE(ib->subscribe_bars({"MSFT"}, {}));
    ASSERT_TRUE(ib->subscribe_bars({}, {"MSFT"}));
    EXPECT_EQ(sim->await_received(25, 1).size(), 1u) << "removed: cancelled";
    const auto again = ib->subscribe_bars({"MSFT"}, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Bars of MSFT not asked for: TWS allows a symbol's bars once in 15 s — the chart "
                                       "builds them from its trades meanwhile");
    ib->bar_pacing.same_symbol = std::chrono::milliseconds(0);
    ib->bar_pacing.per_window = 1;
    EXPECT_THAT(ib->subscribe_bars({"NVDA"}, {}).error().message(), HasSubstr("TWS allows 1 bar requests in 10 min"));
    EXPECT_EQ(sim->await_received(20, 2).size(), 1u) << "what pacing refused was never sent";

    ib->bar_pacing.per_window = 60;
    key('g');  // AAPL's chart: TWS refuses its bars
    // Another line (a quote's, the link's) may follow it: look for it among all of them.
    auto refusal = [&]() -> std::string {
        for (const auto& line : app.line.log.lines()) {
            if (line.text.find("No bars for AAPL") != std::string::npos) return line.text;
        }
        return {};
    };
    wait_until([&] { return !refusal().empty(); });
    EXPECT_THAT(refusal(), HasSubstr("TWS 162: Historical Market Data Service error message"));
}

}  // namespace
}  // namespace kesmarin::tui
