// Closing on Interactive Brokers through the whole program: an exit that filled moves the position
// at once (TWS streams it), so a close pressed right after it sells nothing a second time; a
// resting sell of the position is cancelled before its close.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "popups/confirmation.hpp"
#include "trading/order_sending.hpp"
#include "support/app_on_tws_sim.hpp"
#include "support/builders.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;

struct IbClose : kesmarin::testing::AppOnTwsSim {
    void connect() { AppOnTwsSim::connect(kesmarin::testing::tws_demo_scenario(), 43); }
    double held(const std::string& symbol) {
        for (const Position& p : app.state.positions) {
            if (p.symbol == symbol) return p.quantity.value_or(0.0);
        }
        return 0.0;
    }
    std::size_t sells_of(const std::string& symbol) {
        std::size_t n = 0;
        for (const auto& o : sim->placed_orders()) n += o.value("symbol", "") == symbol && o.value("action", "") == "SELL";
        return n;
    }
};

// Long 100 AAPL; an exit SELL 100 fills; the screen still shows 100 (as a poll every 10 s left it);
// x then y: the close is judged against TWS's position, so the account is sold once, not twice.
TEST_F(IbClose, ACloseRightAfterAnExitFilledSellsNothingTwice) {
    // Without the demo's resting sell of AAPL (a close would cancel it first): the exit and the
    // close are the only sells here.
    auto scenario = kesmarin::testing::tws_demo_scenario();
    auto& open = scenario["openOrders"];
    open.erase(std::remove_if(open.begin(), open.end(), [](const nlohmann::json& o) { return o["orderId"] == 901; }), open.end());
    AppOnTwsSim::connect(scenario, 43);
    ASSERT_EQ(held("AAPL"), 100);
    const std::vector<Position> before = app.state.positions;
    const std::string account = app.state.current_account_id().value_or("");
    auto ib = std::dynamic_pointer_cast<ibkr::IbkrHandle>(app.connection.handle());
    ASSERT_TRUE(ib);
    ASSERT_TRUE(app.connection.handle()->place_order(
        kesmarin::testing::order_request(account, "AAPL", Side::Sell, 100, OrderType::Market, std::nullopt)));
    wait_until([&] { return ib->broker_quantity(account, "AAPL") == 0.0; }, 5s);
    wait_until([&] { return held("AAPL") == 0; }, 2s);  // the screen follows the fill at once too
    // ... and the exit's order shows filled (a working sell would be cancelled before the close).
    wait_until([&] {
        for (const PackedOrder* o : app.state.session_orders.newest_first()) {
            if (o->get<&Order::instrument>() == "AAPL" && !is_terminal_status(o->get<&Order::status>())) return false;
        }
        return true;
    }, 2s);

    app.state.positions = before;  // a screen behind TWS
    app.screen.positions_table.selected = 0;
    app.screen.selected_position_key.reset();
    key('x');
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question, fmt::format("Sell 100 AAPL on {} to close?", account));
    key('y');
    wait_until([&] { return app.line.text.find("Close of AAPL") != std::string::npos && app.connection.lanes()->idle(); });
    EXPECT_EQ(app.line.text, "Close of AAPL not sent: AAPL changed since the question (TWS holds 0)");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sells_of("AAPL"), 1u) << "the exit only";
}

// Long 100 AAPL with a resting SELL 50 (order 901): the close cancels it first and then sells
// what TWS holds, so the account never goes short however the resting sell would have filled.
TEST_F(IbClose, ACloseCancelsTheRestingSellFirst) {
    connect();
    // Outside regular hours the close is a limit priced from the quote: whatever the hour, one is
    // there before the key.
    wait_until([&] { return app.state.quotes.contains("AAPL") && app.state.quotes.at("AAPL").bid; });
    const std::string account = app.state.current_account_id().value_or("");
    app.screen.positions_table.selected = 0;
    app.screen.selected_position_key.reset();
    update(app);
    key('x');
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question,
              fmt::format("Sell 100 AAPL on {} to close, cancelling 1 working sell order of AAPL first?", account));
    key('y');
    wait_until([&] { return sells_of("AAPL") == 1 && !app.trading.flatten && app.connection.lanes()->idle(); }, 5s);
    const auto cancels = sim->received(4);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0][2], "901");
    std::size_t cancel_at = 0, close_at = 0;
    const auto log = sim->log();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].contains("fields") && log[i]["fields"][0] == "4") cancel_at = i;
        if (log[i].contains("placeOrder") && log[i]["placeOrder"]["action"] == "SELL") close_at = i;
    }
    EXPECT_LT(cancel_at, close_at) << "the cancel went out before the close";
    auto ib = std::dynamic_pointer_cast<ibkr::IbkrHandle>(app.connection.handle());
    wait_until([&] { return ib->broker_quantity(account, "AAPL") == 0.0; }, 5s);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ib->broker_quantity(account, "AAPL"), 0.0) << "flat, never short";
}

// Long 100 AAPL; a SELL 5 goes to a TWS that takes orders 1.5 s late. Until TWS lists it, it cannot
// be cancelled before a close, so the close is refused; once listed, the close cancels it first
// and the account never goes short.
TEST_F(IbClose, ACloseWaitsForASellStillOnItsWay) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["faults"]["placeOrderDelayMs"] = 1500;
    auto& open = scenario["openOrders"];
    open.erase(std::remove_if(open.begin(), open.end(), [](const nlohmann::json& o) { return o["orderId"] == 901; }), open.end());
    AppOnTwsSim::connect(scenario, 43);
    wait_until([&] { return app.state.quotes.contains("AAPL") && app.state.quotes.at("AAPL").ask; });
    const std::string account = app.state.current_account_id().value_or("");
    const double above = *app.state.quotes.at("AAPL").ask + 1.0;  // rests
    submit_order(app, kesmarin::testing::order_request(account, "AAPL", Side::Sell, 5, OrderType::Limit, above));
    app.screen.positions_table.selected = 0;
    app.screen.selected_position_key.reset();
    update(app);
    key('x');
    EXPECT_EQ(app.screen.mode, Mode::Normal);
    EXPECT_EQ(app.line.text, "Refused: a sell of AAPL is still on its way to the broker");

    wait_until([&] {
        for (const PackedOrder* o : app.state.session_orders.newest_first()) {
            if (o->get<&Order::instrument>() == "AAPL" && o->get<&Order::status>() == "WORKING") return true;
        }
        return false;
    }, 5s);
    key('x');
    ASSERT_EQ(app.screen.mode, Mode::Confirm);
    EXPECT_EQ(app.screen.confirmation->question,
              fmt::format("Sell 100 AAPL on {} to close, cancelling 1 working sell order of AAPL first?", account));
    key('y');
    auto ib = std::dynamic_pointer_cast<ibkr::IbkrHandle>(app.connection.handle());
    wait_until([&] { return ib->broker_quantity(account, "AAPL") == 0.0 && app.connection.lanes()->idle(); }, 8s);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ib->broker_quantity(account, "AAPL"), 0.0) << "flat, never short";
}

// The day's fills come back after a restart from TWS's executions, with the P&L they realised:
// long 100 AAPL at 182.35 (10 of them bought at 187.20 earlier today), 60 sold at 191.20.
TEST_F(IbClose, TheDaysFillsAndTheirProfitSurviveARestart) {
    connect();
    const std::string account = app.state.current_account_id().value_or("");
    ASSERT_TRUE(app.connection.handle()->place_order(
        kesmarin::testing::order_request(account, "AAPL", Side::Sell, 60, OrderType::Market, std::nullopt)));
    const auto sold = [&]() -> std::optional<double> {
        const auto& pnl = app.state.fills.realized();
        const auto it = pnl.find("1001");
        return it == pnl.end() ? std::nullopt : std::optional(it->second);
    };
    wait_until([&] { return sold().has_value(); }, 5s);
    EXPECT_NEAR(*sold(), 60 * (191.20 - 182.35), 1e-6);
    EXPECT_FALSE(app.state.fills.realized().contains("900")) << "the morning's buy added to the position";

    do_disconnect(app);
    ASSERT_FALSE(app.state.session_orders.contains("1001"));
    key('c');
    // The journal brings the order back at once; TWS's history, which follows the connect, its
    // commission.
    wait_until([&] {
        const auto o = app.state.session_orders.find("1001");
        return app.connection.handle() && o && o->commission.has_value();
    });
    const auto again = app.state.session_orders.find("1001");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, "FILLED");
    EXPECT_EQ(again->filledQuantity, 60);
    EXPECT_EQ(again->averagePrice, 191.2);
    EXPECT_EQ(again->commission, 1.0) << "TWS's commission report";
    EXPECT_EQ(again->type, "MARKET") << "from TWS's record of the order, read for the orders that filled";
    ASSERT_TRUE(sold().has_value()) << "its P&L, from the position TWS holds now less the day's fills";
    EXPECT_NEAR(*sold(), 60 * (191.20 - 182.35), 1e-6);
}

}  // namespace
}  // namespace kesmarin::tui
