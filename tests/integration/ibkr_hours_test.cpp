// Orders on Interactive Brokers outside the regular session and of symbols TWS cannot lend,
// through the whole program to the TWS simulator's wire: at 06:29 in New York the hotkeys, the
// half-close and the dialog let a limit fill outside regular hours, a market order or a stop asks
// first; a short sale of a symbol shown not shortable asks first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "popups/symbol_prompt.hpp"
#include "support/app_on_tws_sim.hpp"
#include "support/builders.hpp"
#include "trading/order_sending.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct IbHours : kesmarin::testing::AppOnTwsSim {
    IbHours() { app.seams.clock = &kesmarin::testing::before_the_open(); }

    // The demo on the clocks' day, long 101 AAPL without the resting sell of it (a close would
    // cancel that first).
    void connect() {
        auto scenario = kesmarin::testing::tws_demo_scenario();
        for (auto& c : scenario["contracts"]) c["liquidHours"] = "20261215:0930-20261215:1600;20261216:0930-20261216:1600";
        scenario["positions"][0]["position"] = 101;
        scenario["contracts"][1]["shortable"] = 1;  // MSFT: not shortable
        scenario["contracts"][0]["shortable"] = 1;  // AAPL too, but held long
        auto& open = scenario["openOrders"];
        open.erase(std::remove_if(open.begin(), open.end(), [](const nlohmann::json& o) { return o["orderId"] == 901; }),
                   open.end());
        AppOnTwsSim::connect(scenario, 45);
        account = app.state.current_account_id().value_or("");
    }
    void quote_of(const std::string& symbol) {
        make_active(app, symbol);
        wait_until([&] { return app.state.quotes.contains(symbol) && app.state.quotes.at(symbol).bid && app.state.quotes.at(symbol).ask; });
    }
    nlohmann::json placed(std::size_t count) {
        std::vector<nlohmann::json> orders;
        wait_until([&] { return (orders = sim->placed_orders()).size() >= count; }, 5s);
        return orders[count - 1];
    }
    std::string account;
};

// 101 AAPL at 06:29: Shift+C sells 50 (half, rounded down to whole shares) as a limit allowed to
// fill outside regular hours, as the full close's limit is.
TEST_F(IbHours, TheHalfCloseOfAnOddPositionBeforeTheOpenSellsWholeSharesOutsideRegularHours) {
    app.config.hotkeys = {{"Shift+C", "close_half", std::nullopt, std::nullopt}};
    connect();
    quote_of("AAPL");
    key(term::KeyEvent::of('C', {.shift = true}));
    ASSERT_EQ(app.screen.mode, Mode::Confirm) << app.line.text;
    EXPECT_EQ(app.screen.confirmation->question, fmt::format("Sell 50 of 101 AAPL on {}?", account));
    key('y');
    const auto order = placed(1);
    EXPECT_EQ(order["action"], "SELL");
    EXPECT_EQ(order["quantity"], "50");
    EXPECT_EQ(order["orderType"], "LMT");
    EXPECT_EQ(order["outsideRth"], true);
}

// A hotkey's limit and the dialog's default before the open may fill outside regular hours; in
// the session the hotkey's does not ask for it.
TEST_F(IbHours, LimitsBeforeTheOpenMayFillOutsideRegularHours) {
    app.config.hotkeys = {{"!", "limit_buy", 1.0, std::nullopt}};
    connect();
    quote_of("AAPL");
    key('!');
    auto order = placed(1);
    EXPECT_EQ(order["orderType"], "LMT");
    EXPECT_EQ(order["outsideRth"], true);

    key('b');
    ASSERT_EQ(app.screen.mode, Mode::OrderEntry);
    EXPECT_TRUE(app.screen.order_entry.outside_rth) << "the dialog's default";
    key(term::KeyEvent::of(term::NamedKey::Esc));

    app.seams.clock = &kesmarin::testing::in_regular_session();
    key('!');
    order = placed(2);
    EXPECT_EQ(order["outsideRth"], false);
    key('b');
    EXPECT_FALSE(app.screen.order_entry.outside_rth);
}

// Before the open a market order and a stop ask first, saying why; no answers no order. In the
// session the market order goes at once.
TEST_F(IbHours, AMarketOrderOrAStopBeforeTheOpenAsksFirst) {
    connect();
    quote_of("AAPL");
    const double bid = *app.state.quotes.at("AAPL").bid;
    auto stop = kesmarin::testing::order_request(account, "AAPL", Side::Sell, 1, OrderType::StopMarket, std::nullopt);
    stop.stop_price = round_to_tick(bid - 1, 0.01);
    const struct {
        OrderRequest order;
        std::string question;
    } cases[] = {
        {kesmarin::testing::order_request(account, "AAPL", Side::Buy, 1, OrderType::Market, std::nullopt),
         fmt::format("BUY 1 AAPL at market on {} — outside regular hours MKT orders are held until the open on most "
                     "venues: send anyway?",
                     account)},
        {stop, fmt::format("SELL 1 AAPL stop {:.2f} on {} — outside regular hours stops do not trigger until the open on "
                           "most venues: send anyway?",
                           *stop.stop_price, account)},
    };
    for (const auto& c : cases) {
        submit_order(app, c.order);
        ASSERT_EQ(app.screen.mode, Mode::Confirm) << app.line.text;
        EXPECT_EQ(app.screen.confirmation->question, c.question);
        key('n');
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(sim->placed_orders().empty());
    submit_order(app, cases[1].order);
    key('y');
    EXPECT_EQ(placed(1)["orderType"], "STP") << "a yes sends";

    app.seams.clock = &kesmarin::testing::in_regular_session();
    submit_order(app, cases[0].order);
    EXPECT_EQ(app.screen.mode, Mode::Normal) << "in the session it goes";
    EXPECT_EQ(placed(2)["orderType"], "MKT");
}

// MSFT (none held) shown "not shortable": a sale asks first. AAPL shown so too, but a sale of
// shares held long is no short sale.
TEST_F(IbHours, AShortSaleOfASymbolShownNotShortableAsksFirst) {
    app.seams.clock = &kesmarin::testing::in_regular_session();
    connect();
    quote_of("MSFT");
    wait_until([&] { return app.state.shortable.contains("MSFT"); });
    submit_order(app, kesmarin::testing::order_request(account, "MSFT", Side::Sell, 1, OrderType::Market, std::nullopt));
    ASSERT_EQ(app.screen.mode, Mode::Confirm) << app.line.text;
    EXPECT_EQ(app.screen.confirmation->question,
              fmt::format("SELL 1 MSFT at market on {} — MSFT is shown not shortable: send anyway?", account));
    key('n');

    quote_of("AAPL");
    wait_until([&] { return app.state.shortable.contains("AAPL"); });
    submit_order(app, kesmarin::testing::order_request(account, "AAPL", Side::Sell, 10, OrderType::Market, std::nullopt));
    EXPECT_EQ(app.screen.mode, Mode::Normal) << (app.screen.confirmation ? app.screen.confirmation->question : "");
    const auto order = placed(1);
    EXPECT_EQ(order["symbol"], "AAPL") << "MSFT's was never sent";
}

}  // namespace
}  // namespace kesmarin::tui
