// What a hotkey or the dialog prices an order off, read on the wire: on Interactive Brokers a
// delayed quote is said and asked about, a side TWS empties prices nothing, and a quote older than
// [risk] max_quote_age_ms is waited on (the screen is not) and then asked about, the order going
// at the fresh price when one comes and the collar judging against it; on DXtrade the same wait.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "popups/order_entry_dialog.hpp"
#include "popups/symbol_prompt.hpp"
#include "screen/render.hpp"
#include "support/app_on_dxtrade_sim.hpp"
#include "support/app_on_tws_sim.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The wall clock, moved on when a test wants a quote to look old without waiting for it to be.
class ShiftedClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now() + shift; }
    std::chrono::seconds shift{0};
};

struct IbQuotes : kesmarin::testing::AppOnTwsSim {
    void connect(nlohmann::json scenario) {
        app.seams.clock = &clock;
        AppOnTwsSim::connect(scenario, 47);
    }
    // A key on the view as it stands, with no event folded in first: the key comes before the
    // quote that is already on its way.
    void key_now(term::KeyEvent k) { (void)handle_key(app, settle(app), k); }
    void key_now(char c) { key_now(term::KeyEvent::of(c)); }
    std::string quote_line() {
        term::Buffer buf({0, 0, 120, 30});
        render(app, buf);
        for (std::uint16_t y = 0; y < 30; ++y) {
            if (std::string row = buf.row_text(y); row.find("AAPL  ") == 2) return row;
        }
        return {};
    }
    std::vector<nlohmann::json> placed(const std::string& symbol) {
        std::vector<nlohmann::json> out;
        for (auto& o : sim->placed_orders()) {
            if (o.value("symbol", "") == symbol) out.push_back(o);
        }
        return out;
    }
    // A quote the app kept from earlier, 41 s old (a symbol not streamed since).
    void old_quote(const std::string& symbol, double bid, double ask) {
        PriceQuote q;
        q.symbol = symbol;
        q.bid = bid;
        q.ask = ask;
        q.last = bid;
        app.state.quotes[symbol] = q;
        app.feed.quote_times[symbol] = clock.now() - 41s;
    }

    ShiftedClock clock;
};

nlohmann::json scenario(int tick_ms) {
    auto s = kesmarin::testing::tws_demo_scenario();
    s["tickIntervalMs"] = tick_ms;
    return s;
}

// TWS streams AAPL delayed (market data type 3, ticks 66-68): the quote line says so and the
// hotkey asks before it sends.
TEST_F(IbQuotes, ADelayedQuoteIsSaidAndAHotkeyOnItAsks) {
    auto s = scenario(50);
    s["faults"]["delayedQuotes"] = {"AAPL"};
    connect(s);
    make_active(app, "AAPL");
    wait_until([&] { return app.state.quotes.contains("AAPL") && app.state.quotes["AAPL"].ask; });
    EXPECT_THAT(quote_line(), HasSubstr("DELAYED"));
    key('!');
    ASSERT_EQ(app.screen.mode, Mode::Confirm) << said();
    EXPECT_THAT(app.screen.confirmation->question, EndsWith(" — priced off a DELAYED quote?"));
    EXPECT_TRUE(placed("AAPL").empty()) << "nothing goes before the answer";
    key('y');
    wait_until([&] { return placed("AAPL").size() == 1; });
    // The close question says it too: the half-close is priced off the same quote.
    key(term::KeyEvent::of('C', {.shift = true}));
    ASSERT_EQ(app.screen.mode, Mode::Confirm) << said();
    EXPECT_THAT(app.screen.confirmation->question, HasSubstr("AAPL on DU1234567 — priced off a DELAYED quote"));
    key('n');
}

// TWS empties AAPL's bid, as its -1 price or as a bid size of 0: the quote line shows "--" where
// the bid stood, and a sell hotkey sends nothing, saying why.
void bid_emptied_as(IbQuotes& t, const char* as) {
    auto s = scenario(50);
    s["faults"]["noBid"]["AAPL"] = {{"afterTicks", 4}, {"as", as}};
    t.connect(s);
    make_active(t.app, "AAPL");
    t.wait_until([&] { return t.app.state.quotes.contains("AAPL") && t.app.state.quotes["AAPL"].bid; });
    t.wait_until([&] { return !t.app.state.quotes["AAPL"].bid; });
    const std::string line = t.quote_line();
    EXPECT_THAT(line, HasSubstr("Bid --")) << line;
    EXPECT_THAT(line, HasSubstr("Ask 191.")) << line;
    t.key(term::KeyEvent::of('1', {.alt = true}));  // Alt+1: sell 1 at the bid + 0.05
    EXPECT_EQ(t.app.line.text, "No bid for AAPL now — nothing sent");
    t.key('!');  // the ask still stands: a buy goes
    t.wait_until([&] { return t.placed("AAPL").size() == 1; });
    EXPECT_EQ(t.placed("AAPL").at(0).at("action"), "BUY");
}

TEST_F(IbQuotes, ABidTwsEmptiesAsMinusOneShowsDashesAndPricesNoSell) { bid_emptied_as(*this, "price"); }
TEST_F(IbQuotes, ABidTwsEmptiesAsSizeZeroShowsDashesAndPricesNoSell) { bid_emptied_as(*this, "size"); }

// AAPL's quote is 41 s old and TWS sends no newer one: the hotkey waits (the screen does not),
// then asks with the quote's age and its price; the yes sends at that price.
TEST_F(IbQuotes, AHotkeyOnAnOldQuoteWaitsThenAsks) {
    connect(scenario(60'000));
    app.config.risk.max_quote_age_ms = 500;
    make_active(app, "AAPL");
    wait_until([&] { return app.state.quotes.contains("AAPL") && app.state.quotes["AAPL"].ask; });
    const double ask = *app.state.quotes["AAPL"].ask;
    clock.shift = 41s;
    key('!');
    EXPECT_EQ(app.screen.mode, Mode::Normal) << "the key returned at once";
    EXPECT_EQ(app.line.text, "AAPL's quote is 41 s old — waiting for a fresh one…");
    wait_until([&] { return app.screen.mode == Mode::Confirm; });
    EXPECT_THAT(app.screen.confirmation->question, StartsWith("AAPL's quote is 4"));
    EXPECT_THAT(app.screen.confirmation->question, EndsWith(fmt::format(" s old: send at {:.2f}?", ask)));
    EXPECT_TRUE(placed("AAPL").empty());
    key('y');
    wait_until([&] { return placed("AAPL").size() == 1; });
    EXPECT_EQ(std::stod(placed("AAPL").at(0).at("limitPrice").get<std::string>()), ask);
}

// A symbol made active with `/` kept its quote from earlier (NVDA at 171.02, 41 s old); TWS's
// fresh one (about 420) comes while the order waits: the hotkey buys at the fresh ask, the
// dialog's own default price follows it too, and a price the trader typed is judged against it.
TEST_F(IbQuotes, AFreshQuoteWithinTheWaitPricesAndJudgesTheOrder) {
    connect(scenario(60'000));
    old_quote("NVDA", 170.99, 171.02);
    make_active(app, "NVDA");
    ASSERT_EQ(settle(app).active_symbol, "NVDA");
    key_now('!');
    EXPECT_EQ(app.line.text, "NVDA's quote is 41 s old — waiting for a fresh one…");
    wait_until([&] { return placed("NVDA").size() == 1; });
    const double bought = std::stod(placed("NVDA").at(0).at("limitPrice").get<std::string>());
    EXPECT_NEAR(bought, 420.0, 1.0) << "the fresh ask, not the old 171.02";
    wait_until([&] { return app.line.text.find("→ order") != std::string::npos; });
    EXPECT_THAT(app.line.text, StartsWith(fmt::format("BUY 1 NVDA @ {:.2f} → order", bought)));

    // The dialog on MSFT, whose old quote stands 11 % above TWS's 305.4.
    auto dialog_on_msft = [&] {
        old_quote("MSFT", 340.00, 340.02);
        SessionView view = settle(app);
        view.cursor_symbol = view.active_symbol = "MSFT";
        open_order_entry(app, view, Side::Buy);
        ASSERT_EQ(app.screen.order_entry.price, "340.02");
        key_now('1');
    };
    dialog_on_msft();
    key_now(term::KeyEvent::of(term::NamedKey::Enter));
    wait_until([&] { return placed("MSFT").size() == 1; });
    EXPECT_NEAR(std::stod(placed("MSFT").at(0).at("limitPrice").get<std::string>()), 305.4, 1.0)
        << "the default price is the fresh quote's";

    // Its fresh quote is in: old again, as it was when the dialog opened.
    do_disconnect(app);
    connect(scenario(60'000));
    dialog_on_msft();
    key_now(term::KeyEvent::of(term::NamedKey::Tab));  // to the price: typed, it is the trader's own
    ASSERT_EQ(app.screen.order_entry.focused, OrderEntry::Field::Price);
    for (int i = 0; i < 6; ++i) key_now(term::KeyEvent::of(term::NamedKey::Backspace));
    for (char c : std::string("340.02")) key_now(c);
    const std::size_t before = placed("MSFT").size();  // the log goes on across the simulators
    key_now(term::KeyEvent::of(term::NamedKey::Enter));
    wait_until([&] { return app.screen.order_entry.message.starts_with("Refused"); });
    EXPECT_THAT(app.screen.order_entry.message, HasSubstr("limit 340.02 is 11."));
    EXPECT_THAT(app.screen.order_entry.message, EndsWith("beyond the 10% collar"));
    EXPECT_EQ(placed("MSFT").size(), before);
}

// DXtrade pushes quotes on its own beat: NVDA's kept from earlier (171.02, 41 s old) waits for
// the next push, and the order goes at the fresh ask (about 177.32).
struct DxQuotes : kesmarin::testing::AppOnDxTradeSim {};

TEST_F(DxQuotes, AHotkeyOnAnOldQuoteGoesAtTheFreshOne) {
    auto s = kesmarin::testing::demo_scenario();
    s["quoteIntervalMs"] = 100;
    connect(s, 2, 2);
    PriceQuote old;
    old.symbol = "NVDA";
    old.bid = 170.99;
    old.ask = 171.02;
    app.state.quotes["NVDA"] = old;
    app.feed.quote_times["NVDA"] = app.seams.clock->now() - 41s;
    make_active(app, "NVDA");
    (void)handle_key(app, settle(app), term::KeyEvent::of('!'));
    EXPECT_EQ(app.line.text, "NVDA's quote is 41 s old — waiting for a fresh one…");
    wait_until([&] { return !sim->requests("POST", "/api/orders/single").empty(); });
    const auto body = nlohmann::json::parse(sim->requests("POST", "/api/orders/single").at(0).at("body").get<std::string>());
    EXPECT_NEAR(body.at("limitPrice").get<double>(), 177.32, 1.0) << body.dump();
}

}  // namespace
}  // namespace kesmarin::tui
