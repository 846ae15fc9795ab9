// The symbol prompt against both simulators: typing asks the broker once the text settles, the
// suggestions show, Enter makes the chosen symbol active and its quote streams; no match is said;
// a slow suggestion service never holds the typing up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "popups/symbol_prompt.hpp"
#include "screen/render.hpp"
#include "support/app_on_dxtrade_sim.hpp"
#include "support/app_on_tws_sim.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> names(const SymbolSearch& s) {
    std::vector<std::string> out;
    for (const SymbolSuggest& g : s.suggestions) out.push_back(g.name.value_or(""));
    return out;
}

// What both brokers must do; `requests` counts the suggestion requests the simulator received.
template <class Fixture>
void prompt_reaches_nvda(Fixture& t, const std::function<std::size_t()>& requests) {
    t.app.screen.symbol_search.settle = 100ms;
    t.key('/');
    ASSERT_EQ(t.app.screen.mode, Mode::SymbolPrompt) << t.app.line.text;
    for (char c : std::string("nvd")) t.key(c);  // faster than the text settles: one request
    EXPECT_EQ(t.app.screen.symbol_search.text, "NVD");
    t.wait_until([&] { return t.app.screen.symbol_search.answered_for == "NVD"; });
    EXPECT_THAT(names(t.app.screen.symbol_search), ::testing::Contains("NVDA"));
    EXPECT_EQ(requests(), 1u);
    t.key('a');
    t.key(term::KeyEvent::of(term::NamedKey::Enter));  // before its answer: the exact match is taken
    t.wait_until([&] { return t.app.screen.mode == Mode::Normal; });
    EXPECT_EQ(t.app.screen.active_symbol, "NVDA");
    t.wait_until([&] { return t.app.state.quotes.contains("NVDA"); });
    EXPECT_EQ(build_session_view(t.app).active_symbol, "NVDA") << "the cursor did not move: the choice stays";

    t.key('/');
    for (char c : std::string("zzq")) t.key(c);
    t.wait_until([&] { return t.app.screen.symbol_search.answered_for == "ZZQ"; });
    EXPECT_EQ(t.app.screen.symbol_search.message, "No symbol matches “ZZQ”");
    t.key(term::KeyEvent::of(term::NamedKey::Enter));
    EXPECT_EQ(t.app.screen.mode, Mode::SymbolPrompt) << "nothing to choose";
    t.key(term::KeyEvent::of(term::NamedKey::Esc));
    EXPECT_EQ(t.app.screen.active_symbol, "NVDA");
}

// The cursor rests on a position's row; / makes NVDA active; b opens the dialog for NVDA, and
// the order on the wire is NVDA's. `placed` names the symbols of the orders the simulator took.
template <class Fixture>
void dialog_trades_the_chosen_symbol(Fixture& t, const std::function<std::vector<std::string>()>& placed) {
    t.wait_until([&] { return t.app.screen.active_symbol.has_value(); });
    ASSERT_NE(t.app.screen.active_symbol, "NVDA") << "the row's symbol is another";
    t.app.screen.symbol_search.settle = 10ms;
    t.key('/');
    for (char c : std::string("nvda")) t.key(c);
    t.key(term::KeyEvent::of(term::NamedKey::Enter));
    t.wait_until([&] { return t.app.screen.mode == Mode::Normal && t.app.state.quotes.contains("NVDA"); });
    ASSERT_EQ(t.app.screen.active_symbol, "NVDA");
    t.key('b');
    ASSERT_EQ(t.app.screen.mode, Mode::OrderEntry) << t.app.line.text;
    EXPECT_EQ(t.app.screen.order_entry.symbol, "NVDA");
    (void)update(t.app);
    EXPECT_EQ(t.app.screen.active_symbol, "NVDA") << "the dialog leaves the active symbol as it was";
    t.key('2');
    t.key(term::KeyEvent::of(term::NamedKey::Enter));
    t.wait_until([&] { return !placed().empty(); });
    EXPECT_EQ(placed(), std::vector<std::string>{"NVDA"}) << t.app.screen.order_entry.message;
}

struct DxPrompt : kesmarin::testing::AppOnDxTradeSim {
    std::size_t suggestion_requests() { return sim->requests("GET", "/api/suggest/multiasset").size(); }
};

TEST_F(DxPrompt, NvGetsNvdaAndEnterMakesItActive) {
    connect(kesmarin::testing::demo_scenario(), 2, 2);
    prompt_reaches_nvda(*this, [&] { return suggestion_requests(); });
}

TEST_F(DxPrompt, TheDialogTradesTheSymbolChosenNotTheRows) {
    connect(kesmarin::testing::demo_scenario(), 2, 2);
    dialog_trades_the_chosen_symbol(*this, [&] {
        std::vector<std::string> symbols;
        for (const auto& r : sim->requests("POST", "/api/orders/single")) {
            symbols.push_back(nlohmann::json::parse(r.at("body").get<std::string>()).at("legs").at(0).at("symbol"));
        }
        return symbols;
    });
}

// The suggestion service answers after 5 s: every key still shows at once, and the text typed
// meanwhile is asked once the slow answer is in.
TEST_F(DxPrompt, ASlowSuggestionServiceNeverHoldsTheTypingUp) {
    nlohmann::json s = kesmarin::testing::demo_scenario();
    s["faults"]["suggestDelayMs"] = 5000;
    connect(s, 2, 2);
    app.screen.symbol_search.settle = 50ms;
    key('/');
    key('n');
    wait_until([&] { return app.screen.symbol_search.asking; });
    const auto started = std::chrono::steady_clock::now();
    for (char c : std::string("vda")) key(c);
    EXPECT_EQ(app.screen.symbol_search.text, "NVDA");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "typing waits for nobody";
    std::this_thread::sleep_for(200ms);
    (void)update(app);
    EXPECT_EQ(suggestion_requests(), 1u) << "one request at a time";
    wait_until([&] { return app.screen.symbol_search.answered_for == "NVDA"; }, 15s);
    EXPECT_EQ(suggestion_requests(), 2u);
}

struct IbPrompt : kesmarin::testing::AppOnTwsSim {};

TEST_F(IbPrompt, NvGetsNvdaAndEnterMakesItActive) {
    connect(kesmarin::testing::tws_demo_scenario(), 45);
    prompt_reaches_nvda(*this, [&] { return sim->received(81).size(); });
}

TEST_F(IbPrompt, TheDialogTradesTheSymbolChosenNotTheRows) {
    connect(kesmarin::testing::tws_demo_scenario(), 47);
    dialog_trades_the_chosen_symbol(*this, [&] {
        std::vector<std::string> symbols;
        for (const auto& o : sim->placed_orders()) symbols.push_back(o.value("symbol", ""));
        return symbols;
    });
}

std::string screen_text(App& app, int width, int height) {
    term::Buffer buf({0, 0, width, height});
    render(app, buf);
    std::string text;
    for (const auto& line : buf.lines()) text += line + "\n";
    return text;
}

// The watchlist on IB: TWS refuses MSFT for want of lines (101), so its row waits for one; the
// cursor on NVDA makes it active, and its shortable indication (2: a locate is needed) shows.
TEST_F(IbPrompt, AWatchlistBeyondTheLinesAndTheShortableIndication) {
    nlohmann::json s = kesmarin::testing::tws_demo_scenario();
    s["faults"]["marketDataErrors"]["MSFT"] = {{"code", 101}, {"text", "Max number of tickers has been reached"}};
    for (auto& c : s["contracts"]) {
        if (c["symbol"] == "NVDA") c["shortable"] = 2.0;
    }
    app.config.watchlist.symbols = {"NVDA", "MSFT"};
    connect(s, 46);
    key('w');
    wait_until([&] { return screen_text(app, 100, 30).find("waits for a line") != std::string::npos; });
    EXPECT_THAT(screen_text(app, 100, 30), ::testing::ContainsRegex("MSFT .* waits for a line"));
    EXPECT_EQ(build_session_view(app).active_symbol, "NVDA");
    wait_until([&] { return app.state.shortable.contains("NVDA") && app.state.quotes.contains("NVDA"); });
    EXPECT_THAT(screen_text(app, 100, 30), ::testing::HasSubstr("hard to borrow"));
}

}  // namespace
}  // namespace kesmarin::tui
