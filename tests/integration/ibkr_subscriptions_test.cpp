// What the program asks TWS to stream, counted on the simulator's side: the lines going to what
// the trader sees, one prints request per symbol, one account summary for the session.

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screen/render.hpp"
#include "support/app_on_tws_sim.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;

struct IbSubscriptions : kesmarin::testing::AppOnTwsSim {
    // Requests (by their symbol) less their cancels (by request id), of one kind of request.
    std::map<std::string, int> standing(int request, int cancel, std::size_t id_field, std::size_t symbol_field) const {
        std::map<std::string, std::string> symbol_of;
        std::map<std::string, int> out;
        for (const auto& f : sim->received(request)) {
            symbol_of[f.at(id_field)] = f.at(symbol_field);
            ++out[f.at(symbol_field)];
        }
        for (const auto& f : sim->received(cancel)) --out[symbol_of[f.at(id_field)]];
        return out;
    }

    // One turn of the main loop with the screen drawn, so what is in view is known.
    void turn() {
        (void)update(app);
        term::Buffer buf({0, 0, 100, 30});
        render(app, buf);
        std::this_thread::sleep_for(5ms);
    }
    template <class Pred>
    void turn_until(Pred done, std::chrono::seconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) turn();
        ASSERT_TRUE(done()) << said();
    }
};

// A watchlist four times longer than the account's lines (TWS refuses the ones beyond, and the
// budget is learned from that): the active symbol, the positions and the rows in view stream; the
// rows below wait. Scrolled to the end, the rows now in view take
// the lines of those that left it.
TEST_F(IbSubscriptions, TheActiveSymbolAndWhatIsInViewGetTheLinesFirst) {
    nlohmann::json s = kesmarin::testing::tws_demo_scenario();
    constexpr int kLines = 24;
    s["faults"]["marketDataLines"] = kLines;
    const nlohmann::json model = s["contracts"][0];
    std::vector<std::string> listed;
    for (int i = 0; i < 4 * kLines; ++i) {
        nlohmann::json c = model;
        c["symbol"] = fmt::format("W{:02}", i);
        c["conId"] = 900000 + i;
        s["contracts"].push_back(c);
        listed.push_back(c["symbol"]);
    }
    app.config.watchlist.symbols = listed;
    connect(s, 61);
    key('w');
    const auto in_view = [&] {
        const auto& table = app.screen.watchlist_table;
        const std::size_t rows = app.screen.watchlist_rows_in_view.value_or(0);
        std::set<std::string> out;
        for (std::size_t i = table.offset; i < listed.size() && i < table.offset + rows; ++i) out.insert(listed[i]);
        return out;
    };
    const auto first_wanted = [&] {
        std::set<std::string> out = in_view();
        out.insert(*app.screen.active_symbol);
        for (const char* p : {"AAPL", "TSLA"}) out.insert(p);
        return out;
    };
    const auto all_stream = [&](const std::set<std::string>& symbols) {
        const auto streaming = app.feed.subscriptions.subscribed(Feed::Quote);
        return std::ranges::all_of(symbols, [&](const std::string& x) {
            return streaming.contains(x) && app.state.quotes.contains(x);
        });
    };
    turn_until([&] {
        return app.feed.subscriptions.line_budget() == kLines && app.screen.watchlist_rows_in_view &&
               all_stream(first_wanted());
    });
    ASSERT_LT(first_wanted().size(), static_cast<std::size_t>(kLines)) << "the test needs lines to spare";
    EXPECT_EQ(app.feed.subscriptions.subscribed(Feed::Quote).size(), static_cast<std::size_t>(kLines))
        << "the lines to spare go to rows off screen";

    for (int i = 0; i < 3 && app.screen.focus != Focus::Watchlist; ++i) key(term::KeyEvent::of(term::NamedKey::Tab));
    ASSERT_EQ(app.screen.focus, Focus::Watchlist);
    for (std::size_t i = 1; i < listed.size(); ++i) {
        key('j');
        turn();
    }
    turn_until([&] { return in_view().contains(listed.back()) && all_stream(first_wanted()); });
    EXPECT_EQ(*app.screen.active_symbol, listed.back()) << "the cursor's row is the active symbol";
    EXPECT_FALSE(app.feed.subscriptions.subscribed(Feed::Quote).contains(listed.front()))
        << "the first row, out of view, gave its line";
    EXPECT_LE(app.feed.subscriptions.subscribed(Feed::Quote).size(), static_cast<std::size_t>(kLines));
}

// TWS restored its connection with the data lost: everything is asked for again, and the
// prints of the symbol that both the level 2 panel and the chart follow are asked for once more
// only after their request before is cancelled — two would double the tape and hold a slot.
TEST_F(IbSubscriptions, OnePrintsRequestPerSymbolAcrossADataLoss) {
    nlohmann::json s = kesmarin::testing::tws_demo_scenario();
    s["tradesCooldownMs"] = 0;
    s["faults"]["connectionNotices"] = {
        {{"afterMs", 2500}, {"code", 1101}, {"text", "Connectivity between IB and TWS has been restored - data lost."}},
    };
    connect(s, 62);
    wait_until([&] { return app.screen.active_symbol.has_value(); });
    key('l');
    key('g');
    wait_until([&] { return sim->received(97).size() >= 2; });
    wait_until([&] { return !sim->received(98).empty(); }, 5s);
    const auto prints = standing(97, 98, 1, 3);
    ASSERT_TRUE(prints.contains(*app.screen.active_symbol));
    for (const auto& [symbol, n] : prints) EXPECT_EQ(n, 1) << symbol << ": one prints request standing";
    for (const auto& [symbol, n] : standing(10, 11, 2, 4)) EXPECT_EQ(n, 1) << symbol << ": one book standing";
}

// The account summary is subscribed once for the session and kept: the P&L updates (ten a
// second here) ask for nothing, and a value TWS changes later reaches the header.
TEST_F(IbSubscriptions, OneAccountSummaryForTheSession) {
    nlohmann::json s = kesmarin::testing::tws_demo_scenario();
    s["pnl"]["intervalMs"] = 100;
    s["summaryChanges"] = {{{"afterMs", 1500}, {"account", "DU1234567"}, {"tag", "NetLiquidation"}, {"value", "1060000.50"},
                            {"currency", "USD"}}};
    connect(s, 63);
    wait_until([&] { return app.state.metrics && app.state.metrics->netLiquidation == 1060000.50; });
    wait_until([&] { return sim->received(92).size() >= 1 && app.state.metrics->dayNetPl.has_value(); });
    const std::size_t asked = sim->received(62).size();
    std::this_thread::sleep_for(1500ms);
    (void)update(app);
    EXPECT_EQ(sim->received(62).size(), asked) << "P&L updates ask for no summary";
    EXPECT_EQ(asked, 2u) << "the connect's snapshot, then the session's subscription";
    EXPECT_EQ(sim->received(63).size(), 1u) << "the snapshot's cancel; the subscription stands";
    EXPECT_EQ(app.state.metrics->availableFunds, 1034105.12) << "the summary's figures stay beside the P&L";
}

}  // namespace
}  // namespace kesmarin::tui
