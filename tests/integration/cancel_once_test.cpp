// One cancel per order at a time, on both brokers: cancel keys pressed again while the cancel is on
// its way send nothing and say so, and the order's end is said, never a failure for it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/app_on_dxtrade_sim.hpp"
#include "support/app_on_tws_sim.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

template <class Driver>
bool ever_said(const Driver& d, std::string_view words) {
    for (const auto& line : d.app.line.log.lines()) {
        if (line.text.find(words) != std::string::npos) return true;
    }
    return false;
}

struct CancelOnceOnTws : kesmarin::testing::AppOnTwsSim {
    void x_three_times_on_901() {
        app.screen.focus = Focus::Orders;
        app.screen.selected_order_key = "901";
        for (int i = 0; i < 3; ++i) key('x');
    }
};

// TWS takes the cancel and never confirms it: the keys after the first say it is on its way.
TEST_F(CancelOnceOnTws, CancelKeysWhileTheCancelIsOnItsWaySendNothing) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["faults"]["silentCancel"] = true;
    connect(scenario, 46);
    x_three_times_on_901();
    EXPECT_EQ(app.line.text, "Cancel of 901 already sent — waiting for TWS");
    wait_until([&] { return app.connection.lanes()->idle(); });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sim->received(4).size(), 1u);
}

// `x x x` as fast as the keys come: one cancel on the wire, and the order's end is the last word,
// not "Cancel of 901 failed: TWS 10147 …" for the cancels that met it cancelled.
TEST_F(CancelOnceOnTws, ThreeCancelKeysCancelOnceAndNoFailureIsSaid) {
    connect(kesmarin::testing::tws_demo_scenario(), 47);
    x_three_times_on_901();
    wait_until([&] { return ever_said(*this, "Order 901 cancelled") && app.connection.lanes()->idle(); });
    std::this_thread::sleep_for(300ms);
    (void)update(app);
    EXPECT_EQ(sim->received(4).size(), 1u);
    EXPECT_FALSE(ever_said(*this, "failed")) << said();
}

// K y twice on DXtrade while the server has not carried the cancels out: every working order is
// cancelled once, and the second K says the cancels are on their way instead of asking.
struct CancelOnceOnDxTrade : kesmarin::testing::AppOnDxTradeSim {};

TEST_F(CancelOnceOnDxTrade, CancelAllTwiceSendsEachCancelOnce) {
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["faults"]["cancelIgnored"] = {5001};
    connect(scenario, 2, 2);
    key('K');
    ASSERT_EQ(app.screen.mode, Mode::Confirm) << app.line.text;
    key('y');
    EXPECT_EQ(app.line.text, "Cancel all on DEMO-1001: 1 cancel sent");
    wait_until([&] { return app.connection.lanes()->idle(); });
    key('K');
    EXPECT_EQ(app.screen.mode, Mode::Normal);
    EXPECT_EQ(app.line.text, "Cancel all on DEMO-1001: 1 cancel already sent — waiting for DXtrade");
    app.screen.focus = Focus::Orders;  // and x on the order itself
    app.screen.selected_order_key = "5001";
    key('x');
    EXPECT_EQ(app.line.text, "Cancel of 5001 already sent — waiting for DXtrade");
    std::this_thread::sleep_for(200ms);
    (void)update(app);
    EXPECT_EQ(sim->requests("DELETE", "/api/orders/cancel").size(), 1u);
}

}  // namespace
}  // namespace kesmarin::tui
