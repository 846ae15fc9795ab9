// Short locates against the DXtrade simulator: asked from the desk for the active symbol, the
// offer shown with its price per share and total, accepted or declined, a refusal said with the
// server's reason; and a short sale of a symbol that needs a locate asks first while none is held.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "popups/symbol_prompt.hpp"
#include "screen/render.hpp"
#include "support/app_on_dxtrade_sim.hpp"
#include "support/builders.hpp"
#include "trading/order_sending.hpp"

namespace kesmarin::tui {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string screen_text(App& app, int width = 100, int height = 30) {
    term::Buffer buf({0, 0, width, height});
    render(app, buf);
    std::string text;
    for (const auto& line : buf.lines()) text += line + "\n";
    return text;
}

struct DxLocates : kesmarin::testing::AppOnDxTradeSim {
    // Market sales go without the outside-hours question.
    DxLocates() { app.seams.clock = &kesmarin::testing::in_regular_session(); }
    void connect_with(nlohmann::json scenario = kesmarin::testing::demo_scenario()) {
        scenario["locateOfferDelayMs"] = 50;
        connect(scenario, 2, 2);
    }
    const ShortLocateRequest* locate(std::size_t i) {
        return i < app.state.short_locates.size() ? &app.state.short_locates[i] : nullptr;
    }
    void wait_for_status(std::size_t i, ShortLocateStatus s) {
        wait_until([&] { return locate(i) && locate(i)->status == s; });
    }
    std::vector<std::string> issued() {
        std::vector<std::string> out;
        for (const auto& e : sim->requests("POST", "/api/shortlocate/issue")) out.push_back(e.at("query"));
        return out;
    }
    void enter() { key(term::KeyEvent::of(term::NamedKey::Enter)); }
};

TEST_F(DxLocates, AskSeeTheOfferAcceptAndTheQuoteLineSaysLocated) {
    connect_with();
    make_active(app, "TSLA");
    wait_until([&] { return screen_text(app).find("needs locate (L)") != std::string::npos; });

    key('L');
    ASSERT_EQ(app.screen.mode, Mode::Locates) << app.line.text;
    EXPECT_EQ(app.screen.locate_desk.quantity, "50") << "what is short of TSLA";
    for (char c : std::string("200")) key(c);  // replaces what was filled in
    enter();
    EXPECT_EQ(app.screen.locate_desk.quantity, "") << "a second Enter asks nothing twice";
    wait_for_status(0, ShortLocateStatus::Quoted);
    EXPECT_EQ(issued(), std::vector<std::string>{"?accountId=1001&symbol=TSLA&quantity=200"});
    EXPECT_EQ(app.line.text, "Locate 700: 200 TSLA offered at 0.0300/share, 6.00 in all") << "the desk shows how to answer";
    EXPECT_EQ(app.screen.locate_desk.message, app.line.text);
    EXPECT_THAT(screen_text(app), ::testing::ContainsRegex("700 +TSLA +200 +Quoted +200 +0.0300 +6.00 +[0-9:]{8}"));

    key('a');
    wait_for_status(0, ShortLocateStatus::Accepted);
    EXPECT_EQ(app.line.text, "Locate 700 accepted: 200 TSLA at 0.0300/share, 6.00 in all");
    key('a');
    EXPECT_EQ(app.line.text, "Locate 700 is Accepted — nothing to accept");
    EXPECT_EQ(sim->requests("POST", "/api/shortlocate/accept").size(), 1u);
    key(term::KeyEvent::of(term::NamedKey::Esc));
    EXPECT_THAT(screen_text(app), HasSubstr("located 200"));
}

// Declined by the trader; refused by the server with its reason (pushed) or at once (HTTP).
TEST_F(DxLocates, ADeclineAndTheServersRefusalsAreSaid) {
    nlohmann::json s = kesmarin::testing::demo_scenario();
    connect_with(s);
    make_active(app, "NVO");
    key('L');
    enter();
    wait_for_status(0, ShortLocateStatus::Failed);
    EXPECT_EQ(app.line.text, "Locate 700 for 100 NVO refused: No shares available to borrow");
    EXPECT_THAT(screen_text(app), ::testing::ContainsRegex("700 +NVO +100 +Failed +No shares available to borrow"));
    key('a');
    EXPECT_EQ(app.line.text, "Locate 700 is Failed — nothing to accept");

    key(term::KeyEvent::of(term::NamedKey::Esc));
    make_active(app, "TSLA");
    key('L');
    enter();
    wait_for_status(1, ShortLocateStatus::Quoted);
    EXPECT_EQ(app.screen.locate_desk.selected.value_or("newest"), "newest") << "the cursor is on the newest";
    key('x');
    wait_for_status(1, ShortLocateStatus::Declined);
    EXPECT_EQ(app.line.text, "Locate 701 declined: 50 TSLA");
    EXPECT_EQ(sim->requests("POST", "/api/shortlocate/decline").at(0).at("query"), "?accountId=1001&locateId=701");
}

TEST_F(DxLocates, ARequestTheServerRefusesAtOnceSaysWhy) {
    nlohmann::json s = kesmarin::testing::demo_scenario();
    s["faults"]["locateIssueStatus"] = 403;
    connect_with(s);
    make_active(app, "TSLA");
    key('L');
    enter();
    wait_until([&] { return app.line.text.find("refused") != std::string::npos; });
    EXPECT_THAT(app.line.text, StartsWith("Locate of 50 TSLA refused: Short locate issue failed: 403 Forbidden"));
    EXPECT_THAT(app.line.text, HasSubstr("short locates are closed for the day"));
    EXPECT_TRUE(app.state.short_locates.empty());
}

// The server took the request and dropped the connection before its answer: not a refusal; the
// offer that follows on the push channel shows as any other.
TEST_F(DxLocates, ARequestWithoutAnAnswerIsNotCalledRefused) {
    nlohmann::json s = kesmarin::testing::demo_scenario();
    s["faults"]["locateHangUp"] = true;
    connect_with(s);
    make_active(app, "TSLA");
    key('L');
    enter();
    wait_for_status(0, ShortLocateStatus::Quoted);
    wait_until([&] { return said().find("no answer") != std::string::npos; });
    EXPECT_THAT(said(), HasSubstr("Locate of 50 TSLA: no answer ("));
    EXPECT_THAT(said(), HasSubstr(") — its offer shows in the table if the server took it"));
    EXPECT_THAT(said(), ::testing::Not(HasSubstr("refused")));
    EXPECT_EQ(issued().size(), 1u) << "never asked twice";
}

// Selling TSLA (short 50 already, and the server says it needs a locate) asks while no locate is
// accepted; selling out of the AAPL held long, or once a locate is accepted, does not.
TEST_F(DxLocates, AShortSaleWithoutALocateAsksFirst) {
    connect_with();
    make_active(app, "TSLA");
    wait_until([&] { return app.state.quotes.contains("TSLA") && app.state.quotes.at("TSLA").bid; });
    const auto sell = [&](std::string symbol, double quantity) {
        OrderRequest o;
        o.symbol = std::move(symbol);
        o.side = Side::Sell;
        o.type = OrderType::Market;
        o.quantity = quantity;
        submit_order(app, o);
    };
    sell("TSLA", 10);
    ASSERT_EQ(app.screen.mode, Mode::Confirm) << app.line.text;
    EXPECT_THAT(app.screen.confirmation->question,
                HasSubstr("TSLA needs a locate to sell short and none is accepted (L asks for one): send anyway?"));
    key('n');
    EXPECT_TRUE(sim->requests("POST", "/api/orders/single").empty());

    sell("AAPL", 100);  // AAPL says nothing of locates, and this only sells what is held
    if (app.screen.mode == Mode::Confirm) {
        EXPECT_THAT(app.screen.confirmation->question, ::testing::Not(HasSubstr("locate")));
        key('n');
    }

    key('L');
    enter();
    wait_for_status(0, ShortLocateStatus::Quoted);
    key('a');
    wait_for_status(0, ShortLocateStatus::Accepted);
    key(term::KeyEvent::of(term::NamedKey::Esc));
    sell("TSLA", 10);
    if (app.screen.mode == Mode::Confirm) {
        EXPECT_THAT(app.screen.confirmation->question, ::testing::Not(HasSubstr("locate")));
    }
}

// 100 TSLA located today: a short sale of 60 goes, 50 more would make 110 and ask; the 50 short
// held from before today count for nothing, and a sale within what is located still goes.
TEST_F(DxLocates, ShortSalesPastTheSharesLocatedTodayAsk) {
    // Today is the simulator's: its orders are stamped with the time they came. Limits at the bid
    // ask nothing of the hours.
    app.seams.clock = &kesmarin::system_clock();
    connect_with();
    make_active(app, "TSLA");
    wait_until([&] { return app.state.quotes.contains("TSLA") && app.state.quotes.at("TSLA").bid; });
    key('L');
    for (char c : std::string("100")) key(c);
    enter();
    wait_for_status(0, ShortLocateStatus::Quoted);
    key('a');
    wait_for_status(0, ShortLocateStatus::Accepted);
    key(term::KeyEvent::of(term::NamedKey::Esc));
    const auto sell = [&](double quantity) {
        OrderRequest o;
        o.symbol = "TSLA";
        o.side = Side::Sell;
        o.type = OrderType::Limit;
        o.limit_price = app.state.quotes.at("TSLA").bid;
        o.quantity = quantity;
        submit_order(app, o);
    };
    sell(60);
    ASSERT_EQ(app.screen.mode, Mode::Normal) << app.screen.confirmation->question;
    sell(50);
    ASSERT_EQ(app.screen.mode, Mode::Confirm) << "60 + 50 sold short against 100 located";
    EXPECT_THAT(app.screen.confirmation->question,
                HasSubstr("— 110 TSLA sold short today, past the 100 located (L asks for more): send anyway?"));
    key('n');
    sell(40);
    EXPECT_EQ(app.screen.mode, Mode::Normal) << "60 + 40 is what is located";
    wait_until([&] { return sim->requests("POST", "/api/orders/single").size() == 2u; });
}

}  // namespace
}  // namespace kesmarin::tui
