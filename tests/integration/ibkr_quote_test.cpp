// What a hotkey or the dialog prices an order off on Interactive Brokers, read on the wire: a
// delayed quote is said and asked about, a side TWS empties prices nothing, and a quote older than
// [risk] max_quote_age_ms is waited on (the screen is not) and then asked about, the order going
// at the fresh price when one comes and the collar judging against it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "popups/order_entry_dialog.hpp"
#include "popups/symbol_prompt.hpp"
#include "screen/render.hpp"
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

}  // namespace
}  // namespace kesmarin::tui
