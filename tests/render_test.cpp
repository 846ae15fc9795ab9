#include <cmath>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/version.hpp"
#include "screen/render.hpp"
#include "app/main_loop.hpp"
#include "input/commands.hpp"
#include "popups/confirmation.hpp"
#include "support/builders.hpp"
#include "support/screen.hpp"
#include "support/lanes.hpp"
#include "support/scripted_broker.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::tui {
namespace {

using kesmarin::testing::account;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using term::Buffer;
using term::Color;
using term::Rect;

// The first column of `row` where `text` starts, in cells.
int column_of(const Buffer& buf, int row, std::string_view text) {
    // Compares cell by cell, as a symbol such as "│" is one cell but several bytes: an offset
    // found in the row's text would not be a column that `buf.at` can use. Gives -1 when the text
    // is not there.
    for (int x = 0; x < buf.area().width; ++x) {
        std::string rest;
        for (int k = x; k < buf.area().width; ++k) rest += buf.at(k, row).symbol;
        if (rest.starts_with(text)) return x;
    }
    return -1;
}

// The golden files hold no trailing blanks, so the fill at the end of a row is cut before
// comparing.
std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The buffer as text, the version shown as "vX", against tests/golden/NAME.txt
// (KESMARIN_UPDATE_GOLDEN=1 rewrites the file).
void expect_golden(const Buffer& buf, const std::string& name) {
    const std::string version = fmt::format("v{}", version_text());
    std::string text;
    for (std::string line : buf.lines()) {
        // Masks the version, so the number itself is not part of the comparison.
        if (auto at = line.find(version); at != std::string::npos) line.replace(at, version.size(), "vX");
        text += rtrim(line) + "\n";
    }
    const auto file = std::filesystem::path(KESMARIN_SOURCE_DIR) / "tests/golden" / (name + ".txt");
    // The variable counts as set whatever its value, 0 included. The file is then written before
    // it is read back, so in that mode the comparison below has nothing left to find.
    if (std::getenv("KESMARIN_UPDATE_GOLDEN") != nullptr) kesmarin::testing::write_text(file, text);
    EXPECT_EQ(text, kesmarin::testing::slurp(file)) << file;
}

Order order(std::string chain, std::string symbol, std::string side, std::string status, std::string time,
            std::optional<std::string> effect = std::nullopt, std::optional<double> avg = std::nullopt,
            std::optional<double> filled = std::nullopt) {
    Order o;
    // The chain id is the key of these orders: the tests look them up with `find("1")`, and no
    // order id is set.
    o.orderChainId = std::move(chain);
    o.instrument = std::move(symbol);
    o.side = std::move(side);
    o.type = "LIMIT";
    o.status = std::move(status);
    o.transactionTime = std::move(time);
    // An order with a fill gets that amount as its quantity, sign included, so it counts as filled
    // in full. A partial fill needs its quantity set again afterwards.
    o.quantity = filled.value_or(100);
    o.limitPrice = 10.0;
    o.averagePrice = avg;
    o.filledQuantity = filled;
    // Legs are there just to carry the position effect; without one the order has none.
    if (effect) o.legs = std::vector<OrderLeg>{OrderLeg{.positionEffect = effect}};
    return o;
}

TEST(Render, DisconnectedScreen) {
    App app{Config{}};
    Buffer buf({0, 0, 120, 30});
    render(app, buf);
    const auto lines = buf.lines();
    EXPECT_EQ(rtrim(lines[0]), " DXtrade   press c to connect   DISCONNECTED");
    EXPECT_EQ(buf.at(1, 0).bg, Color::Cyan);
    EXPECT_EQ(buf.at(column_of(buf, 0, "DISCONNECTED"), 0).bg, Color::Red);
    EXPECT_EQ(buf.at(column_of(buf, 2, "--"), 2).fg, Color::DarkGray);
    EXPECT_EQ(buf.at(0, 6).fg, Color::Cyan) << "focused border";
    EXPECT_EQ(buf.at(1, 7).fg, Color::Yellow) << "header row";
    // The orders frame must begin in column 0 of row 10, which leaves rows 6 to 9 to the empty
    // positions table.
    const int orders_top = column_of(buf, 10, "┌ Orders") == 0 ? 10 : -1;
    ASSERT_EQ(orders_top, 10) << "an empty positions table takes the least room";
    EXPECT_EQ(buf.at(0, orders_top).fg, Color::Gray) << "unfocused border";
    EXPECT_TRUE(rtrim(lines[29]).ends_with(fmt::format("v{}", version_text())));
    EXPECT_EQ(buf.at(119, 29).symbol, " ") << "one space after the version";

    app.config.broker.broker_type = BrokerType::Ibkr;
    // An attempt that gets no answer keeps the app in the connecting state while it is drawn.
    app.connection.now.emplace<Connecting>(kesmarin::testing::unanswered_attempt());
    app.line.text = "Connecting to IBKR…";
    // A fresh buffer, so that no cell of the first drawing can pass for part of the second.
    buf = Buffer({0, 0, 120, 30});
    render(app, buf);
    EXPECT_EQ(rtrim(buf.row_text(0)), " IBKR    CONNECTING…") << "no call to press c while it connects";
    EXPECT_THAT(buf.row_text(29), StartsWith(" Connecting to IBKR…   connecting…  m:messages  q:quit "));
    EXPECT_EQ(buf.at(1, 29).bg, Color::DarkGray);
}

// At 80 columns a long status line is cut with "…" before the version text, never into it; the
// message log keeps it whole, wrapped to the popup.
TEST(Render, LongStatusIsCutBeforeTheVersionAndKeptWholeInTheLog) {
    App app{Config{}};
    const kesmarin::FixedClock clock(std::chrono::sys_days{std::chrono::December / 15 / 2026} + std::chrono::hours(14) +
                                     std::chrono::minutes(30));
    app.seams.clock = &clock;
    const std::string hint =
        "Connection failed: Failed to connect to TWS/Gateway at 127.0.0.1:4002 (client_id=2001): connection refused "
        "— is TWS or IB Gateway running, with API connections enabled on that port?";
    app.say(hint);
    Buffer buf({0, 0, 80, 24});
    render(app, buf);
    const std::string version = fmt::format(" v{} ", version_text());
    const std::string last = buf.row_text(23);
    EXPECT_TRUE(last.ends_with(version)) << last;
    EXPECT_THAT(last, StartsWith(" Connection failed: Failed to connect to TWS/Gat"));
    EXPECT_THAT(last, HasSubstr("… m:messages" + version)) << "cut before the version, naming the log that holds it";

    handle_key(app, build_session_view(app), term::KeyEvent::of('m'));
    ASSERT_EQ(app.screen.mode, Mode::MessageLog);
    buf = Buffer({0, 0, 80, 24});
    render(app, buf);
    std::string shown;
    for (int y = 2; y < 21; ++y) shown += buf.row_text(y);
    EXPECT_THAT(shown, HasSubstr("14:30:00  Connection failed: Failed to connect to TWS/Gateway"));
    EXPECT_THAT(shown, HasSubstr("with API connections enabled on that port?")) << "the whole text, wrapped";
    handle_key(app, build_session_view(app), term::KeyEvent::of(term::NamedKey::Esc));
    EXPECT_EQ(app.screen.mode, Mode::Normal);
    EXPECT_EQ(app.line.text, "") << "a line from before the popup is cleared when it closes";
    EXPECT_EQ(app.line.log.lines().back().text, hint);
}

// The log holds the session's last thousand lines, oldest dropped first, and says a repeat once.
TEST(Render, TheMessageLogKeepsItsLastThousandLines) {
    MessageLog log;
    const auto at = std::chrono::system_clock::time_point{};
    for (int i = 0; i < 1005; ++i) {
        log.add(at, fmt::format("line {}", i));
        log.add(at, fmt::format("line {}", i));
    }
    ASSERT_EQ(log.lines().size(), 1000u);
    EXPECT_EQ(log.lines().front().text, "line 5");
    EXPECT_EQ(log.lines().back().text, "line 1004");
    EXPECT_EQ(log.dropped(), 5u);
}

// A connected account with two positions, three orders and one quote. Many checks count rows from
// this data: with two positions, the positions table takes rows 6 to 10, and the first order
// stands in row 13.
struct ConnectedApp {
    App app{Config{}};
    ConnectedApp() {
        kesmarin::testing::connect_app(app, std::make_shared<kesmarin::testing::ScriptedHandle>());
        app.connection.broker_name = "dxtrade";
        app.state.accounts = {account("A1", true, "ACC-001"), account("B2")};
        app.state.current_account = app.state.accounts[0];
        AccountMetrics m;
        m.equity = 100000;
        m.stockBuyingPower = 250000.5;
        // Shown as -12.35. The stale figures test also starts from this exact value.
        m.openPl = -12.345;
        m.dayClosedPl = 0;
        app.state.metrics = m;
        Position aapl;
        aapl.symbol = "AAPL";
        aapl.quantity = 100;
        aapl.cost = 18725;
        aapl.costBasis = 187.25;
        Position tsla;
        // TSLA is known by its position key alone: no symbol, no cost and no quote, so the table
        // has to cope with all three missing.
        tsla.positionKey = PositionKey{"9", "TSLA-P"};
        tsla.quantity = -100;
        app.state.positions = {aapl, tsla};
        // Bid and ask without a last price, so AAPL is marked at the midpoint, 187.15.
        app.state.quotes["AAPL"] = {187.1, 187.2, std::nullopt, std::nullopt, std::nullopt, "AAPL"};
        app.screen.active_symbol = "AAPL";
        // The times come in three forms: with seconds, with milliseconds and as a bare date. Order
        // 1 is the newest and so the first row of the table.
        for (Order o : {order("1", "AAPL", "BUY", "WORKING", "2024-05-01T14:03:22Z"),
                        order("2", "MSFT", "SELL", "FILLED", "2024-05-01T13:00:00.000Z", "OPENING", 400.0, -10.0),
                        order("3", "MSFT", "BUY", "FILLED", "2024-05-01")}) {
            app.state.session_orders.merge(o);
        }
        // Index 1 is the second position, drawn in row 9; the active symbol AAPL is in row 8 and
        // can be told apart from it.
        app.screen.positions_table.selected = 1;
    }
};

TEST(Render, ConnectedAccount) {
    ConnectedApp c;
    Buffer buf({0, 0, 120, 30});
    render(c.app, buf);
    EXPECT_EQ(buf.at(column_of(buf, 0, "CONNECTED"), 0).bg, Color::Green);
    EXPECT_EQ(buf.at(column_of(buf, 2, "-12.35"), 2).fg, Color::Red);
    EXPECT_EQ(buf.at(column_of(buf, 2, "100,000.00"), 2).fg, Color::Green);
    EXPECT_TRUE(buf.at(2, 5).bold);
    EXPECT_EQ(buf.at(column_of(buf, 5, "187.10"), 5).fg, Color::Green);

    // Positions: the active symbol, the selected row; orders: side and status colours, a
    // terminal row in gray, hints only in the focused table.
    EXPECT_EQ(buf.at(1, 8).fg, Color::Cyan) << "the active symbol";
    EXPECT_EQ(buf.at(1, 9).bg, Color::Blue) << "selected row";
    EXPECT_EQ(buf.at(1, 9).fg, Color::White);
    // Rows 6 to 10 are the positions with their frame, 11 is the top of the orders, 12 their
    // header and 13 the first order.
    const int working = 13;
    EXPECT_EQ(buf.at(column_of(buf, working, "BUY"), working).fg, Color::Green);
    EXPECT_EQ(buf.at(column_of(buf, working, "WORKING"), working).fg, Color::Cyan);
    EXPECT_EQ(buf.at(column_of(buf, working + 1, "MSFT"), working + 1).fg, Color::Gray);
    EXPECT_THAT(buf.row_text(working), ::testing::Not(HasSubstr("x:cancel"))) << "positions have the focus";

    // The hint must move with the focus, and then show on the working order but not on the filled
    // one below it.
    c.app.screen.focus = Focus::Orders;
    buf = Buffer({0, 0, 120, 30});
    render(c.app, buf);
    EXPECT_THAT(buf.row_text(working), HasSubstr("x:cancel"));
    EXPECT_THAT(buf.row_text(working + 1), ::testing::Not(HasSubstr("x:cancel")));
}

// The whole screen of each broker at the sizes traders use, as text (tests/golden/*.txt;
// KESMARIN_UPDATE_GOLDEN=1 writes them anew, to be read before they are committed).
TEST(Render, WholeScreensAtEachSize) {
    ConnectedApp dxtrade;
    ConnectedApp ibkr;
    ibkr.app.connection.broker_name = "ibkr";
    ibkr.app.config.broker.broker_type = BrokerType::Ibkr;
    Order partial = order("1004", "NVDA", "BUY", "WORKING", "2024-05-01T14:10:00Z", std::nullopt, 421.5, 40);
    // The helper took the filled 40 as the quantity. Set back to 100, this is a partial fill: 40
    // of 100 at 421.50, for a market order without a limit price.
    partial.quantity = 100;
    partial.type = "MARKET";
    partial.limitPrice.reset();
    ibkr.app.state.session_orders.merge(partial);
    // Changes order 2 in place through the merge. COMPLETED is a second word for a filled order,
    // which `status_word` shows as FILLED.
    Order completed = *ibkr.app.state.session_orders.find("2");
    completed.status = "COMPLETED";
    ibkr.app.state.session_orders.merge(completed);
    const std::pair<const char*, App*> brokers[] = {{"dxtrade", &dxtrade.app}, {"ibkr", &ibkr.app}};
    for (const auto& [name, app] : brokers) {
        // 59 columns is one below the smallest width at which the figures must all fit, so that
        // pair shows both sides of the limit.
        for (auto [w, h] : {std::pair{80, 24}, {100, 30}, {160, 45}, {60, 16}, {59, 16}}) {
            Buffer buf({0, 0, w, h});
            render(*app, buf);
            expect_golden(buf, fmt::format("{}_{}x{}", name, w, h));
        }
    }
}

// What is not a trade or has no size says so on the tape and in the book: a halt is a word, an
// unset size is no size, never a print or a level of 0.
TEST(Render, LevelTwoHaltsAndUnsetSizes) {
    ConnectedApp c;
    c.app.screen.level2_shown = true;
    Level2& l2 = c.app.state.level2;
    l2.follow("AAPL");
    // The bid has a price but size 0 and must show "--" as its size, while the ask shows its 300.
    l2.on(BrokerEvent::Depth{"AAPL", {{187.10, 0, {}}}, {{187.20, 300, {}}}});
    const std::int64_t at = 1714572000000;  // 2024-05-01 14:00:00 UTC
    // A halt comes as a print with the last flag set and no price or size. The next event is a
    // true print at 187.15 whose size is unset.
    l2.on(BrokerEvent::TimeAndSale{"AAPL", "NYSE", at, 0, 0, true}, nullptr);
    l2.on(BrokerEvent::TimeAndSale{"AAPL", "Q", at + 1000, 187.15, 0}, nullptr);
    Buffer buf({0, 0, 80, 24});
    render(c.app, buf);
    std::string text;
    for (const auto& line : buf.lines()) text += line + "\n";
    EXPECT_THAT(text, HasSubstr("--     187.10 │ 187.20          300"));
    EXPECT_THAT(text, HasSubstr("14:00:00              halted  NYSE"));
    EXPECT_THAT(text, HasSubstr("14:00:01     187.15       --  Q"));
}

// The watchlist at 80×24: the change from the previous close where there is one, "--" where
// not, and the rows that wait for one of the broker's lines while every line is taken.
TEST(Render, WatchlistChangesAndRowsWaitingForALine) {
    ConnectedApp c;
    c.app.screen.watchlist_shown = true;
    c.app.config.watchlist.symbols = {"AAPL", "NVDA", "MSFT"};
    c.app.state.previous_closes["AAPL"] = 180.0;
    // The update brings a last price without bid or ask, and the row below still shows 187.10 and
    // 187.20: unset fields leave the former ones. The change is 190 − 180 = +10.00, and 10 / 180 =
    // 5.56%.
    c.app.state.apply(BrokerEvent::PriceUpdate{{std::nullopt, std::nullopt, 190.0, std::nullopt, std::nullopt, "AAPL"}});
    c.app.state.apply(BrokerEvent::PriceUpdate{{170.0, 170.1, std::nullopt, std::nullopt, std::nullopt, "NVDA"}});
    auto& registry = c.app.feed.subscriptions;
    const auto now = std::chrono::steady_clock::now();
    // The registry gets its times from the caller, so the test can move one second on without
    // waiting.
    registry.want("watchlist", "AAPL", Feed::Quote, now);
    registry.want("watchlist", "NVDA", Feed::Quote, now);
    (void)registry.take_due(now + std::chrono::seconds(1));
    Buffer buf({0, 0, 80, 24});
    render(c.app, buf);
    std::string text;
    for (const auto& line : buf.lines()) text += line + "\n";
    EXPECT_THAT(text, HasSubstr("Watchlist (3) — w:hide"));
    EXPECT_THAT(text, ::testing::ContainsRegex("AAPL +187.10 +187.20 +190.00 +\\+10.00 +\\+5.56%"));
    EXPECT_THAT(text, ::testing::ContainsRegex("NVDA +170.00 +170.10 +-- +-- +--"));
    EXPECT_THAT(text, Not(HasSubstr("waits for a line"))) << "no budget: nothing waits";

    // Two lines are allowed, and AAPL and NVDA already hold them, so MSFT is the row left waiting.
    registry.set_budget({2});
    registry.want("watchlist", "MSFT", Feed::Quote, now);
    (void)registry.take_due(now + std::chrono::seconds(2));
    render(c.app, buf);
    text.clear();
    for (const auto& line : buf.lines()) text += line + "\n";
    EXPECT_THAT(text, ::testing::ContainsRegex("MSFT .* waits for a line"));
}

// The level 2 panel in place of the orders at 80×24, beside them on a wide screen: the book with
// the trader's own working order marked, the prints coloured by where they traded.
TEST(Render, LevelTwoPanel) {
    ConnectedApp c;
    c.app.screen.level2_shown = true;
    Order working = *c.app.state.session_orders.find("1");  // the working AAPL buy
    // The second bid level, 187.10 − 0.05, so the order's mark has a level of the book to stand
    // on.
    working.limitPrice = 187.05;
    c.app.state.session_orders.merge(working);
    Level2& l2 = c.app.state.level2;
    l2.follow("AAPL");
    std::vector<DepthLevel> bids, asks;
    // Bids run from 187.10 down to 186.85 with sizes 100 to 600, asks from 187.20 up to 187.45
    // with sizes 200 to 1,200.
    for (int i = 0; i < 6; ++i) {
        bids.push_back({187.10 - 0.05 * i, 100 * (i + 1), {}});
        asks.push_back({187.20 + 0.05 * i, 200 * (i + 1), {}});
    }
    l2.on(BrokerEvent::Depth{"AAPL", bids, asks});
    const std::int64_t at = 1714572000000;  // 2024-05-01 14:00:00 UTC
    // One print at the ask, one at the bid and one between them, at 14:00:00, 14:00:01 and
    // 14:00:03. They should come out green, red and gray.
    l2.on(BrokerEvent::TimeAndSale{"AAPL", "Q", at, 187.20, 100}, nullptr);
    l2.on(BrokerEvent::TimeAndSale{"AAPL", "N", at + 1500, 187.10, 7500}, nullptr);
    l2.on(BrokerEvent::TimeAndSale{"AAPL", "D", at + 3000, 187.15, 50}, nullptr);

    for (auto [w, h] : {std::pair{80, 24}, {160, 45}}) {
        Buffer buf({0, 0, w, h});
        render(c.app, buf);
        expect_golden(buf, fmt::format("level2_{}x{}", w, h));

        // The newest print (between) first, then the large one at the bid, then the one at the ask.
        int tape = -1;
        // Finds the tape by its header, since its place differs between the two layouts; the first
        // print is in the row below.
        for (int y = 0; y < h && tape < 0; ++y) {
            if (buf.row_text(y).find("Size  Ex") != std::string::npos) tape = y + 1;
        }
        ASSERT_GT(tape, 0) << w;
        // Found once by the newest print's time; the older prints have their times in the same
        // column.
        const int x = column_of(buf, tape, "14:00:03");
        ASSERT_GE(x, 0) << w;
        EXPECT_EQ(buf.at(x, tape).fg, Color::Gray);
        EXPECT_EQ(buf.at(x, tape + 1).fg, Color::Red);
        EXPECT_TRUE(buf.at(x, tape + 1).bold) << "7,500 shares: a large print";
        EXPECT_EQ(buf.at(x, tape + 2).fg, Color::Green);
        EXPECT_FALSE(buf.at(x, tape + 2).bold);
        bool mark = false;
        for (int y = 0; y < h; ++y) mark = mark || buf.row_text(y).find("187.05◆│") != std::string::npos;
        EXPECT_TRUE(mark) << "the working buy's level";
    }
}

// The chart panel of the active symbol at 80×24 (in the level 2 panel's place) and at 160×45
// (above the level 2 panel): candles from prints, the working buy's level, a filled buy marked.
TEST(Render, ChartPanel) {
    ConnectedApp c;
    c.app.screen.chart_shown = true;
    c.app.screen.level2_shown = true;
    const std::int64_t open = 1714572000000;  // 2024-05-01 10:00 in New York
    c.app.state.chart.follow("AAPL", open);
    c.app.state.level2.follow("AAPL");
    // Ninety minutes with prints at 0, 15 and 30 seconds. A slow wave with a slight rise moves the
    // candles, and the last term shifts each print by up to 0.06: minute 0 has 186.94, 187.03 and
    // 186.97. It is all computed from the indices, so the golden files stay the same from run to
    // run.
    for (int i = 0; i < 90; ++i) {
        const double wave = 187.0 + 0.4 * std::sin(i / 9.0) + 0.004 * i;
        for (int k = 0; k < 3; ++k) {
            c.app.state.apply(BrokerEvent::TimeAndSale{"AAPL", "Q", open + i * 60'000 + k * 15'000,
                                                       wave + 0.03 * ((i * 7 + k * 3) % 5 - 2), 100 + (i * 37 + k) % 400});
        }
    }
    Order working = *c.app.state.session_orders.find("1");
    working.limitPrice = 187.05;
    c.app.state.session_orders.merge(working);
    // Filled 40 minutes after the first print, so the mark belongs over the candle of minute 40.
    Order filled = order("4", "AAPL", "BUY", "FILLED", "2024-05-01T14:40:10Z", "OPENING", 187.30, 10.0);
    c.app.state.session_orders.merge(filled);
    c.app.state.quotes["AAPL"].last = 187.36;

    for (auto [w, h] : {std::pair{80, 24}, {160, 45}}) {
        Buffer buf({0, 0, w, h});
        render(c.app, buf);
        expect_golden(buf, fmt::format("chart_panel_{}x{}", w, h));
        bool level2 = false;
        for (const std::string& line : buf.lines()) level2 = level2 || line.find("Size  Ex") != std::string::npos;
        EXPECT_EQ(level2, w == 160) << "the level 2 panel shares the place only where both fit";
    }
}

// A question longer than the screen is wide wraps: its end is what it asks.
TEST(Render, ALongQuestionWrapsAndItsEndShows) {
    ConnectedApp c;
    ask(c.app, {"SELL 10 TSLA @ 431.39 on DEMO-1001 — TSLA needs a locate to sell short and none is accepted (L asks "
                "for one): send anyway? — a LIVE account?",
                nullptr, [](App&) {}});
    Buffer buf({0, 0, 80, 24});
    render(c.app, buf);
    std::string text;
    for (const auto& line : buf.lines()) text += line + "\n";
    // These are the last words of the question, so they would be the first to go if it were cut.
    EXPECT_THAT(text, HasSubstr("a LIVE account?"));
    EXPECT_THAT(text, HasSubstr("y/Enter: yes"));
    EXPECT_THAT(text, HasSubstr("(L asks for one)"));
}

// The locate desk at 80×24: the request being written, and the requests newest first with their
// offers (shares, price per share, total, until when) or the server's reason for a refusal.
TEST(Render, LocateDesk) {
    ConnectedApp c;
    const auto request = [](std::string id, std::string symbol, std::int64_t shares, ShortLocateStatus s) {
        ShortLocateRequest r;
        r.id = std::move(id);
        r.symbol = std::move(symbol);
        r.quantity = shares;
        r.status = s;
        return r;
    };
    // The totals agree with shares × price: 200 × 0.03 = 6.00 here, and 1,000 × 0.0125 = 12.50 for
    // the offer below, which covers 1,000 of the 1,500 shares asked for.
    ShortLocateRequest accepted = request("700", "TSLA", 200, ShortLocateStatus::Accepted);
    accepted.quote = ShortLocateQuote{"2024-05-01T14:01:00Z", 200, 0.03, 6.0};
    ShortLocateRequest refused = request("701", "NVO", 100, ShortLocateStatus::Failed);
    refused.reason = "No shares available to borrow";
    ShortLocateRequest offered = request("702", "TSLA", 1500, ShortLocateStatus::Quoted);
    offered.quote = ShortLocateQuote{"2024-05-01T14:05:30Z", 1000, 0.0125, 12.5};
    // Applied in the order 700 to 703; the desk shows them the other way round, the newest first.
    for (auto& r : {accepted, refused, offered, request("703", "GME", 50, ShortLocateStatus::Pending)}) {
        c.app.state.apply(BrokerEvent::ShortLocateUpdate{r});
    }
    c.app.screen.mode = Mode::Locates;
    c.app.screen.locate_desk.symbol = "TSLA";
    c.app.screen.locate_desk.quantity = "200";
    // The selection is an id and not a row number, so it names the same request whatever row that
    // is drawn in.
    c.app.screen.locate_desk.selected = "702";
    c.app.screen.locate_desk.message = "Locate 702: 1000 TSLA offered at 0.0125/share, 12.50 in all";

    Buffer buf({0, 0, 80, 24});
    render(c.app, buf);
    expect_golden(buf, "locates_80x24");
}

// Figures the broker has not sent for a while follow the positions at the quotes, and say so.
// The header's open P&L is the positions' sum from the first figures on (the broker's as sent
// at connect disagreed with the table below it, with nothing to say which was live).
TEST(Render, TheOpenPlIsThePositionsSumMarkedWhereItIsNotTheBrokers) {
    ConnectedApp c;
    const kesmarin::FixedClock clock(std::chrono::sys_days{std::chrono::December / 15 / 2026} + std::chrono::hours(15));
    c.app.seams.clock = &clock;
    c.app.state.positions.pop_back();  // AAPL alone: 100 at a cost of 18,725, marked at 187.15
    auto metrics_line = [&] {
        Buffer buf({0, 0, 120, 30});
        render(c.app, buf);
        return rtrim(buf.row_text(2));
    };
    c.app.feed.metrics_time = clock.now();
    EXPECT_THAT(metrics_line(), HasSubstr("Equity 100,002.35 est.     BP 250,000.50     Open P&L -10.00 est."))
        << "just sent: the open P&L at the quotes all the same, the equity moved by as much";
    c.app.state.metrics->openPl = -10.001;
    EXPECT_THAT(metrics_line(), HasSubstr("Equity 100,000.00     BP 250,000.50     Open P&L -10.00")) << "the broker's agrees";
    EXPECT_THAT(metrics_line(), ::testing::Not(HasSubstr("est.")));
    c.app.state.metrics->openPl = -12.345;
    c.app.state.quotes.clear();
    EXPECT_THAT(metrics_line(), HasSubstr("Open P&L -12.35")) << "no quote: the broker's figure";
    EXPECT_THAT(metrics_line(), ::testing::Not(HasSubstr("est.")));
}

// No width from the smallest screen up cuts a figure.
TEST(Render, NoWidthCutsANumber) {
    ConnectedApp c;
    // Goes through each width in turn, as a column may fit at one width and be cut at the next
    // when the layout shares out its room differently.
    for (int w = 60; w <= 200; ++w) {
        Buffer buf({0, 0, w, 24});
        render(c.app, buf);
        std::string text;
        for (const std::string& line : buf.lines()) text += line + "\n";
        // Each is looked for whole, from the account line, the positions, the quote and the
        // orders: 18,725.00 is the AAPL cost, 400.00 the average price of order 2, and -100 the
        // short TSLA quantity.
        for (const char* figure : {"100,000.00", "250,000.50", "-12.35", "18,725.00", "187.25", "400.00", "187.10",
                                   "-100", "14:03:22"}) {
            EXPECT_THAT(text, HasSubstr(figure)) << "width " << w;
        }
    }
}

// A realised figure shows in the order's row, green for a gain and red for a loss.
TEST(Render, RealisedProfitAndLoss) {
    OrderBook orders;
    auto add = [&](const Order& o) { orders.merge(o); };
    add(order("o1", "X", "BUY", "FILLED", "2024-05-01T10:00:00Z", "OPENING", 10.0, 100));
    add(order("o2", "X", "BUY", "FILLED", "2024-05-01T10:01:00Z", "OPENING", 10.5, 100));
    add(order("c1", "X", "SELL", "FILLED", "2024-05-01T10:02:00Z", "CLOSING", 11.0, -150));
    // No position effect is given; that this sale closes must follow from the X shares still held.
    add(order("c2", "X", "SELL", "FILLED", "2024-05-01T10:03:00Z", std::nullopt, 9.5, -50));
    add(order("c3", "Y", "SELL", "FILLED", "2024-05-01T10:04:00Z", "CLOSING", 9.5, -50));
    add(order("w", "X", "SELL", "WORKING", "2024-05-01T10:05:00Z", std::nullopt, 9.5, -50));
    add(order("cb", "X", "BUY", "WORKING", "2024-05-01T10:06:00Z", std::nullopt, 9.0, 10));
    add(order("z", "Z", "SELL", "FILLED", "2024-05-01T10:07:00Z", std::nullopt, 25.0, -40));
    Position x;  // flat before the session: what the fills add up to
    x.symbol = "X";
    // What the X fills add up to: 200 − 150 − 50 − 50 + 10 = −40. The partial fills of the two
    // working orders, w and cb, are part of it.
    x.quantity = -40;
    Position z;  // held before the session: 100 at 20, of which 40 sold
    z.symbol = "Z";
    z.quantity = 60;
    z.costBasis = 20.0;
    App app{Config{}};
    app.state.session_orders = orders;
    app.state.positions = {x, z};
    // Needs both the positions and the orders, as it works out what was held before them: −40 −
    // (−40) = 0 for X and 60 + 40 = 100 for Z. A wrong start would shift the average prices below.
    app.state.fills.anchor(app.state.positions, orders);
    Buffer buf({0, 0, 120, 30});
    render(app, buf);
    // Row 12 is the header and c2 is the fifth order under it; c1 is the next row. c2 gives 50 ×
    // (9.50 − 10.25) = −37.50 and c1 gives 150 × (11 − 10.25) = +112.50.
    const int row = 12 + 5;  // below two positions, newest first: z, cb, w, c3, c2, c1
    // 200 bought at an average of 10.25: 150 sold at 11, then 50 at 9.50.
    EXPECT_THAT(buf.row_text(row), HasSubstr("-37.50"));
    EXPECT_EQ(buf.at(column_of(buf, row, "-37.50"), row).fg, Color::Red);
    EXPECT_THAT(buf.row_text(row + 1), HasSubstr("+112.50"));
    EXPECT_EQ(buf.at(column_of(buf, row + 1, "+112.50"), row + 1).fg, Color::Green);
}

// Commissions show where the broker reports them: a Comm column, which goes first when the table
// is short of room, and the net P&L (the table's realised P&L less every commission) in the
// metrics box. Where the broker reports none, neither shows, rather than a 0.
TEST(Render, CommissionsWhereTheBrokerReportsThem) {
    App app{Config{}};
    Order bought = order("o1", "X", "BUY", "FILLED", "2024-05-01T10:00:00Z", "OPENING", 10.0, 100);
    Order sold = order("c1", "X", "SELL", "FILLED", "2024-05-01T10:02:00Z", "CLOSING", 11.0, -100);
    app.state.session_orders.merge(bought);
    app.state.session_orders.merge(sold);
    Position flat;
    flat.symbol = "X";
    flat.quantity = 0;
    app.state.positions = {flat};
    app.state.fills.anchor(app.state.positions, app.state.session_orders);
    auto drawn = [&](int width) {
        Buffer buf({0, 0, width, 30});
        render(app, buf);
        return buf;
    };
    const int header = 11;  // the orders table's, below one position
    Buffer buf = drawn(120);
    EXPECT_THAT(buf.row_text(header + 1), HasSubstr("+100.00")) << "newest first: the sell, and its realised P&L";
    EXPECT_THAT(buf.row_text(header), Not(HasSubstr("Comm"))) << "no commission reported: no column";
    EXPECT_THAT(buf.row_text(3), Not(HasSubstr("Net P&L")));

    bought.commission = 1.0;
    sold.commission = 1.25;
    app.state.session_orders.merge(bought);
    app.state.session_orders.merge(sold);
    buf = drawn(120);
    EXPECT_THAT(buf.row_text(header), HasSubstr("Comm"));
    EXPECT_THAT(buf.row_text(header + 1), HasSubstr("1.25"));
    EXPECT_THAT(buf.row_text(header + 2), HasSubstr("1.00"));
    EXPECT_THAT(buf.row_text(3), HasSubstr("Net P&L 97.75")) << "100.00 realised less 2.25 of commissions";
    EXPECT_EQ(buf.at(column_of(buf, 3, "97.75"), 3).fg, Color::Green);

    // Short of room the column goes whole, before a text is cut.
    bool dropped = false;
    for (int width = 60; width <= 120; ++width) {
        buf = drawn(width);
        const std::string head = buf.row_text(header);
        if (head.find("Comm") == std::string::npos) {
            dropped = true;
            EXPECT_THAT(head, HasSubstr("Status")) << "width " << width;
            EXPECT_THAT(buf.row_text(header + 1), HasSubstr("FILLED")) << "width " << width;
        }
    }
    EXPECT_TRUE(dropped);
}

// A frame as the loop draws it: the selections kept, then the screen at `w`×`h`.
Buffer frame(App& app, int w, int h) {
    app.screen.size = Rect{0, 0, w, h};
    const SessionView view = settle(app);
    Buffer buf({0, 0, w, h});
    render(app, view, buf);
    return buf;
}

// The rows of the orders table's box, from its top border to its bottom one.
std::vector<std::string> orders_box(const Buffer& buf) {
    std::vector<std::string> rows;
    int y = 0;
    while (y < buf.area().height && buf.row_text(y).find("┌ Orders") == std::string::npos) ++y;
    for (; y < buf.area().height; ++y) {
        rows.push_back(rtrim(buf.row_text(y)));
        if (rows.size() > 1 && rows.back().starts_with("└")) break;
    }
    return rows;
}

// The order ids of the table's rows, top to bottom.
std::vector<std::string> order_ids(const Buffer& buf) {
    std::vector<std::string> ids;
    const auto box = orders_box(buf);
    for (std::size_t i = 2; i + 1 < box.size(); ++i) {
        std::string row = box[i].substr(box[i].find("│") + std::string("│").size());
        const auto first = row.find_first_not_of(' ');
        if (first == std::string::npos || row.substr(first).starts_with("│")) continue;
        ids.push_back(row.substr(first, row.find(' ', first) - first));
    }
    return ids;
}

// The newest orders stay in view while the trader has not scrolled, the positions focused too;
// rows out of view are said on the border; scrolled down, the view stays on its rows as orders
// arrive; a taller terminal fills the panel; Home and End go to the newest and the oldest.
TEST(Render, TheOrdersTableKeepsTheNewestInView) {
    ConnectedApp c;
    App& app = c.app;
    app.state.session_orders.clear();
    const auto place = [&](int id) {
        Order o = order(std::to_string(id), "AAPL", "BUY", "WORKING", fmt::format("2026-12-15T14:{:02}:00Z", id - 9000));
        o.issueTime = o.transactionTime;
        app.state.session_orders.merge(o);
    };
    for (int id = 9000; id < 9016; ++id) {
        place(id);
        frame(app, 80, 24);
    }
    Buffer buf = frame(app, 80, 24);
    ASSERT_EQ(order_ids(buf).size(), 9u) << buf.lines().size();
    EXPECT_EQ(order_ids(buf).front(), "9015") << "the newest on top, the positions focused";
    EXPECT_THAT(orders_box(buf).front(), ::testing::Not(HasSubstr("newer")));
    EXPECT_THAT(orders_box(buf).back(), HasSubstr("▼ 7 older"));

    handle_key(app, settle(app), term::KeyEvent::of(term::NamedKey::Tab));
    handle_key(app, settle(app), term::KeyEvent::of(term::NamedKey::End));
    buf = frame(app, 80, 24);
    EXPECT_EQ(order_ids(buf).back(), "9000") << "End: the oldest";
    EXPECT_THAT(orders_box(buf).front(), HasSubstr("▲ 7 newer"));
    EXPECT_THAT(orders_box(buf).back(), ::testing::Not(HasSubstr("older")));
    const auto before = order_ids(buf);
    place(9016);
    buf = frame(app, 80, 24);
    EXPECT_EQ(order_ids(buf), before) << "scrolled down, the rows stay under the cursor";
    EXPECT_THAT(orders_box(buf).front(), HasSubstr("▲ 8 newer"));

    buf = frame(app, 160, 45);
    EXPECT_EQ(order_ids(buf).front(), "9016") << "a taller terminal shows every row, from the newest";
    EXPECT_EQ(order_ids(buf).size(), 17u);
    EXPECT_THAT(orders_box(buf).front(), ::testing::Not(HasSubstr("newer")));
    EXPECT_EQ(c.app.screen.orders_table.selected, 16u) << "the cursor stays on the oldest";

    buf = frame(app, 80, 24);
    handle_key(app, settle(app), term::KeyEvent::of(term::NamedKey::Home));
    buf = frame(app, 80, 24);
    EXPECT_EQ(order_ids(buf).front(), "9016") << "Home: the newest";
    EXPECT_EQ(app.screen.orders_table.selected, 0u);
    place(9017);
    buf = frame(app, 80, 24);
    EXPECT_EQ(order_ids(buf).front(), "9017") << "at the newest, a new order shows on top";
    EXPECT_EQ(app.screen.selected_order_key, "9016") << "and the cursor stays on its order";
}

// A partial fill moves no row: j walks the rows as they stood (the fill of 9001 made it jump to
// the top, and x cancelled 9001 where the trader counted toward 9003).
TEST(Render, APartialFillMovesNoRowUnderTheCursor) {
    ConnectedApp c;
    App& app = c.app;
    app.state.session_orders.clear();
    for (int id = 9001; id <= 9004; ++id) {
        Order o = order(std::to_string(id), "AAPL", "BUY", "WORKING", fmt::format("2026-12-15T14:0{}:00Z", id - 9000));
        o.issueTime = o.transactionTime;
        app.state.session_orders.merge(o);
    }
    handle_key(app, settle(app), term::KeyEvent::of(term::NamedKey::Tab));
    handle_key(app, settle(app), term::KeyEvent::of('j'));  // 9003
    Order partial = *app.state.session_orders.find("9001");
    partial.filledQuantity = 40;
    partial.transactionTime = "2026-12-15T14:09:00Z";
    app.state.session_orders.merge(partial);
    EXPECT_EQ(settle(app).selected_order->orderChainId, "9003");
    handle_key(app, settle(app), term::KeyEvent::of('j'));
    EXPECT_EQ(settle(app).selected_order->orderChainId, "9002");
    EXPECT_EQ(order_ids(frame(app, 80, 24)), (std::vector<std::string>{"9004", "9003", "9002", "9001"}));
}

// A status or an order type is never cut: the key hint, then the time in force, give way first,
// at 80 columns and beside the level 2 panel.
TEST(Render, NoWidthCutsAStatusOrAType) {
    ConnectedApp c;
    App& app = c.app;
    app.state.session_orders.clear();
    const char* statuses[] = {"WORKING", "CANCELLED", "REJECTED", "WORKING"};
    for (int i = 0; i < 4; ++i) {
        Order o = order(fmt::format("900{}", i), "GOOGL", "SELL", statuses[i], fmt::format("2026-12-15T14:0{}:00Z", i),
                        std::nullopt, 187.25, -40);
        o.quantity = -100;
        o.limitPrice = 187.25;
        o.stopPrice = 187.5;
        o.type = "STOP_LIMIT";
        o.tif = "GTC";
        app.state.session_orders.merge(o);
    }
    app.screen.focus = Focus::Orders;
    for (const bool level2 : {false, true}) {
        app.screen.level2_shown = level2;
        for (int w = 80; w <= 200; ++w) {
            Buffer buf({0, 0, w, 30});
            render(app, buf);
            std::string text;
            for (const std::string& line : buf.lines()) text += line + "\n";
            if (text.find("┌ Orders") == std::string::npos) continue;  // the level 2 panel in its place
            for (const char* word : {"WORKING ", "CANCELLED ", "REJECTED ", "STP LMT ", "GOOGL ", "14:03:00"}) {
                EXPECT_THAT(text, HasSubstr(word)) << "width " << w << (level2 ? " beside level 2" : "") << "\n" << text;
            }
        }
    }
    app.screen.level2_shown = false;
    Buffer buf({0, 0, 200, 30});
    render(app, buf);
    EXPECT_THAT(orders_box(buf)[2], HasSubstr("x:cancel")) << "where there is room, the hint shows";
    EXPECT_LT(column_of(buf, 7, "Qty"), 16) << "an empty hint column takes the spare room, not the symbol\n" << buf.row_text(7);
}

// A refusal in the order dialog's footer wraps: its reason shows whole at every width.
TEST(Render, TheDialogShowsARejectionsReasonWhole) {
    ConnectedApp c;
    c.app.screen.mode = Mode::OrderEntry;
    c.app.screen.order_entry.symbol = "AAPL";
    c.app.screen.order_entry.message =
        "BUY 500 AAPL @ 187.20 → order 1010 rejected: Insufficient margin: the order needs 93,600.00 of buying power "
        "and the account has 25,000.00";
    for (auto [w, h] : {std::pair{60, 16}, {80, 24}, {100, 30}, {160, 45}}) {
        Buffer buf({0, 0, w, h});
        render(c.app, buf);
        int top = 0;
        while (top < h && column_of(buf, top, "┌ Order Entry") < 0) ++top;
        ASSERT_LT(top, h);
        const int left = column_of(buf, top, "┌ Order Entry");
        int right = left + 1;
        while (buf.at(right, top).symbol != "┐") ++right;
        std::string text;  // the popup's rows inside its border, joined
        for (int y = top + 1; y < h && buf.at(left, y).symbol == "│"; ++y) {
            std::string row;
            for (int x = left + 1; x < right; ++x) row += buf.at(x, y).symbol;
            text += rtrim(row.substr(row.find_first_not_of(' ') == std::string::npos ? 0 : row.find_first_not_of(' '))) + " ";
        }
        EXPECT_THAT(text, HasSubstr("rejected: Insufficient margin: the order needs 93,600.00 of buying power and the "
                                    "account has 25,000.00"))
            << w << "x" << h << "\n" << ::testing::PrintToString(buf.lines());
        EXPECT_THAT(text, HasSubstr("Symbol AAPL")) << "the fields stay" << w;
    }

    // Rejected after it was accepted, while the dialog is open: the footer says so, with the reason.
    c.app.screen.order_entry.message = "BUY 500 AAPL @ 187.20 → order 1010 accepted";
    c.app.screen.order_entry.sent = "1010";
    Order rejected = order("1010", "AAPL", "BUY", "REJECTED", "2024-05-01T14:05:00Z");
    rejected.orderId = "1010";
    rejected.rejectReason = "Insufficient margin";
    c.app.state.session_orders.merge(rejected);
    Buffer buf({0, 0, 80, 24});
    render(c.app, buf);
    std::string text;
    for (const std::string& line : buf.lines()) text += line + "\n";
    EXPECT_THAT(text, HasSubstr("Order 1010 rejected: Insufficient margin"));
}

TEST(Render, AccountPickerAndSmallTerminals) {
    ConnectedApp c;
    c.app.screen.mode = Mode::AccountPicker;
    c.app.screen.account_picker_index = 1;
    // The popup is 6 rows high, so in 20 rows it starts at (20 − 6) / 2 = 7 and the accounts are
    // in rows 8 and 9.
    Buffer buf({0, 0, 50, 20});
    render(c.app, buf);
    // 2 accounts + 4 rows, full width, centred vertically.
    EXPECT_THAT(kesmarin::testing::rows_of(buf, {0, 7, 50, 6}),
                ::testing::ElementsAre("┌ Switch Account ────────────────────────────────┐",
                                       "│● A1 · ACC-001 · PAPER                          │",
                                       "│  B2 · B2 · LIVE                                │",
                                       "│                                                │",
                                       "│ ↑↓:select  Enter:switch  Esc:cancel            │",
                                       "└────────────────────────────────────────────────┘"));
    // Index 1 is the selected B2 in row 9, while A1 in row 8 is the account in use: selection and
    // current account are marked separately.
    EXPECT_EQ(buf.at(3, 9).bg, Color::Cyan);
    EXPECT_TRUE(buf.at(3, 8).bold) << "the current account";

    c.app.screen.mode = Mode::OrderEntry;
    // Sizes too small for the popup, down to no cells at all; the test passes if rendering gets
    // through them.
    for (auto [w, h] : {std::pair{53, 20}, {4, 3}, {1, 1}, {200, 2}, {0, 0}}) {
        Buffer tiny({0, 0, w, h});
        render(c.app, tiny);  // must not fail
    }
    // With width 0 the popup still gets a place: x = 53 / 2 = 26 and y = (20 − 8) / 2 = 6. In the
    // next case the height is cut from 8 to the 5 rows there are, and x = (120 − 86) / 2 = 17.
    EXPECT_EQ(popup_rect(0, 8, Rect{0, 0, 53, 20}), (Rect{26, 6, 0, 8}));
    EXPECT_EQ(popup_rect(86, 8, Rect{0, 0, 120, 5}), (Rect{17, 0, 86, 5}));
}

TEST(Render, FormattingHelpers) {
    EXPECT_EQ(fmt(std::nullopt), "--");
    EXPECT_EQ(fmt(187.256), "187.26");
    EXPECT_EQ(fmt(123456.0), "123,456.00") << "fixed decimals, never an exponent";
    EXPECT_EQ(fmt(-4209360.484), "-4,209,360.48");
    // Rounds to zero and must lose its sign, so that "-0.00" is not shown.
    EXPECT_EQ(fmt(-0.001), "0.00");
    // NaN is treated like a figure that is not there.
    EXPECT_EQ(fmt(std::nan("")), "--");
    EXPECT_EQ(signed_fmt(12.5), "+12.50");
    EXPECT_EQ(signed_fmt(-1234.5), "-1,234.50");
    EXPECT_EQ(shares(100), "100");
    EXPECT_EQ(shares(-100), "-100");
    EXPECT_EQ(shares(2.5), "2.5");
    EXPECT_EQ(status_word(std::string("COMPLETED")), "FILLED");
    EXPECT_EQ(type_word(std::string("LIMIT")), "LMT");
    // Zero counts as a gain for the colour; red starts below it, and a missing figure is gray.
    EXPECT_EQ(fmt_colored(0.0).style.fg, Color::Green);
    EXPECT_EQ(fmt_colored(-0.01).style.fg, Color::Red);
    EXPECT_EQ(fmt_colored(std::nullopt).style.fg, Color::DarkGray);
}

}  // namespace
}  // namespace kesmarin::tui
