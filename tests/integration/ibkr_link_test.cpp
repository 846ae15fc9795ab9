// The Interactive Brokers streams against the TWS simulator: the link's health (TWS's connection
// notices, the liveness probe of a frozen TWS, a TWS that goes away) and the quotes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "../support/temp_dir.hpp"
#include "../support/tws_sim.hpp"
#include "kesmarin/ibkr/ibkr.hpp"

namespace kesmarin::ibkr {
namespace {

using namespace std::chrono_literals;
using Link = BrokerEvent::Link;

// Connects the Interactive Brokers client to a simulated TWS and checks the events its stream
// delivers and the requests it puts on the wire. start() must come first: it creates the
// simulator, the handle that subscriptions go through and the receiver the events come from.
// next() reads forward to the first event a test wants and sets the others aside in `passed`, so
// expectations have to follow the order in which events arrive. Tests look in `passed` afterwards
// for events that should not have come, or that came early.
class IbkrLink : public ::testing::Test {
protected:
    // Connects to a simulator playing `scenario` and starts the streams with quick probes.
    void start(nlohmann::json scenario, StreamTimings timings = {10ms, 100ms, 500ms, 2500ms}) {
        sim.emplace(scenario, dir.path());
        Config c;
        c.broker.broker_type = BrokerType::Ibkr;
        c.broker.gateway_address = sim->address();
        c.broker.client_id = 60;
        auto s = connect(c);
        ASSERT_TRUE(s) << s.error().to_string();
        // The session is local to start(); this shared pointer keeps the handle for the
        // subscriptions the tests make later.
        handle = std::dynamic_pointer_cast<IbkrHandle>(s->handle);
        auto* streamer = dynamic_cast<IbkrStreamer*>(s->streamer.get());
        // Set before start(), which is called on the streamer as an rvalue and so may use it up.
        streamer->timings = timings;
        auto stream = std::move(*s->streamer).start();
        ASSERT_TRUE(stream);
        events.emplace(std::move(stream->events));
    }
    // The next event `pred` accepts within a few seconds; the events passed over are kept.
    template <class Pred>
    std::optional<BrokerEvent> next(Pred pred) {
        // One deadline covers all the events passed over, so a steady flow of quotes cannot
        // stretch the wait beyond about 8 s.
        const auto deadline = std::chrono::steady_clock::now() + 8s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto e = events->recv_timeout(50ms);
            // An ended stream brings nothing more, so the search stops at once; a 50 ms timeout,
            // by contrast, only goes round again.
            if (!e && e.error() == RecvError::Disconnected) return std::nullopt;
            if (!e) continue;
            if (pred(*e)) return std::move(*e);
            // Only events that were refused land here; the accepted one is handed to the caller
            // and is not kept. next() does not look back into this list.
            passed.push_back(std::move(*e));
        }
        return std::nullopt;
    }
    std::optional<Link> next_link() {
        auto e = next([](const BrokerEvent& e) { return e.is<Link>(); });
        return e ? std::optional(*e->get_if<Link>()) : std::nullopt;
    }
    // The next link event's state; absent when none came.
    std::optional<Link::State> next_link_state() {
        const auto link = next_link();
        return link ? std::optional(link->state) : std::nullopt;
    }
    // True only when the receiver reports the stream disconnected; silence until the deadline
    // gives false. Events still queued before the end are kept in `passed`, so a test can check
    // the last ones too.
    bool stream_ends() {
        const auto deadline = std::chrono::steady_clock::now() + 8s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto e = events->recv_timeout(50ms);
            if (!e && e.error() == RecvError::Disconnected) return true;
            if (e) passed.push_back(std::move(*e));
        }
        return false;
    }

    // Destroyed last, after the receiver, the handle and the simulator that was given its path.
    kesmarin::testing::TempDir dir;
    std::optional<kesmarin::testing::TwsSim> sim;
    std::shared_ptr<IbkrHandle> handle;
    std::optional<Receiver<BrokerEvent>> events;
    std::vector<BrokerEvent> passed;
};

TEST_F(IbkrLink, TwsNoticesSetTheLinkAndTheQuotesAndARestoreWithDataLostRenewsEverything) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    // Timed so that link and quote events alternate in the order they are read below: lost at 300
    // ms, quotes broken at 400, live at 700, quotes back at 900 when the second farm returns, then
    // lost at 1000 and live at 1100. Moving one notice past another would let next() set aside an
    // event that a later line waits for.
    scenario["faults"]["connectionNotices"] = {
        {{"afterMs", 300}, {"code", 1100}, {"text", "Connectivity between IB and Trader Workstation has been lost."}},
        {{"afterMs", 400}, {"code", 2103}, {"text", "Market data farm connection is broken:usfarm"}},
        {{"afterMs", 500}, {"code", 2103}, {"text", "Market data farm connection is broken:eufarm"}},
        {{"afterMs", 700}, {"code", 1101}, {"text", "Connectivity between IB and TWS has been restored - data lost."}},
        {{"afterMs", 800}, {"code", 2104}, {"text", "Market data farm connection is OK:usfarm"}},
        {{"afterMs", 900}, {"code", 2104}, {"text", "Market data farm connection is OK:eufarm"}},
        {{"afterMs", 1000}, {"code", 1100}, {"text", "Connectivity between IB and Trader Workstation has been lost."}},
        {{"afterMs", 1100}, {"code", 1102}, {"text", "Connectivity between IB and TWS has been restored - data maintained."}},
    };
    start(scenario);
    // Absent when no such event came. An absent value equals neither true nor false, so a missing
    // event fails both comparisons below.
    auto market_data = [&] {
        auto e = next([](const BrokerEvent& e) { return e.is<BrokerEvent::MarketData>(); });
        return e ? std::optional(e->get_if<BrokerEvent::MarketData>()->ok) : std::nullopt;
    };

    auto lost = next_link();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->state, Link::State::Lost);
    EXPECT_EQ(lost->reason, "TWS lost its connection to IB (1100)");
    EXPECT_EQ(market_data(), false) << "the first broken farm";
    auto back = next_link();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->state, Link::State::Live);
    EXPECT_EQ(market_data(), true) << "once every broken farm is back, and not before";
    EXPECT_EQ(next_link_state(), Link::State::Lost);
    EXPECT_EQ(next_link_state(), Link::State::Live) << "1102: restored with the data kept";

    // The restore with its data lost asked for the P&L and the open orders again.
    EXPECT_EQ(sim->await_received(92, 2).size(), 2u);
    // At least two, where the P&L above must be exactly two: further requests for the open orders
    // are allowed.
    EXPECT_GE(sim->await_received(16, 2).size(), 2u);
    EXPECT_TRUE(sim->await_received(49, 1).size() >= 1u) << "the probe asks for TWS's clock";
}

TEST_F(IbkrLink, AFrozenTwsMakesTheLinkStaleThenLostAndAClosedOneEndsTheStreamAtOnce) {
    start(kesmarin::testing::tws_demo_scenario());
    sim->pause();
    auto stale = next_link();
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->state, Link::State::Stale);
    EXPECT_TRUE(stale->reason.starts_with("no answer from TWS for ")) << stale->reason;
    // Resumed as soon as the link is stale, before the limit after which it would be given up; the
    // second pause below is left to run past that limit.
    sim->resume();
    auto live = next_link();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->state, Link::State::Live) << "the frozen TWS answered once it ran again";

    sim->pause();
    EXPECT_EQ(next_link_state(), Link::State::Stale);
    auto lost = next_link();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->state, Link::State::Lost) << "given up after the limit";
    // Once the link is given up the stream itself ends, and does not wait for the frozen TWS to
    // come back.
    EXPECT_TRUE(stream_ends());
    sim->resume();
}

// Silence is judged against the rate TWS's messages come at: with quotes every half second a
// frozen TWS is stale within about three seconds (the probe alone took five to ten); quotes that
// stop (a quiet market) are asked about with TWS's clock, which answers.
TEST_F(IbkrLink, SilenceIsJudgedAgainstTheQuotesRateWithoutAlarmOnAQuietMarket) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["tickIntervalMs"] = 500;
    scenario["pnl"]["intervalMs"] = 60'000;  // nothing but the quotes and the probes
    // The default timings instead of the quick ones the other tests use, since the time to notice
    // the silence is what is measured here.
    start(scenario, StreamTimings{});
    // Reads and drops events for the whole span and fails on the first link event of either kind.
    // What it reads does not go into `passed`.
    auto no_link_within = [&](std::chrono::milliseconds within) {
        for (const auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
            auto e = events->recv_timeout(50ms);
            if (e && e->is<Link>()) return false;
        }
        return true;
    };
    ASSERT_TRUE(handle->subscribe_quotes({"AAPL"}));
    // At one quote every 500 ms this is about six beats, enough to set a rate to judge silence
    // against.
    EXPECT_TRUE(no_link_within(3s));
    ASSERT_TRUE(handle->unsubscribe_quotes({"AAPL"}));
    // Some eight beats go missing here without an alarm, because TWS still answers when asked for
    // its clock.
    EXPECT_TRUE(no_link_within(4s)) << "quotes that stop are a quiet market, not a dead link";

    // Subscribed again so that quotes are flowing when the simulator freezes; the same silence
    // must now be reported.
    ASSERT_TRUE(handle->subscribe_quotes({"AAPL"}));
    EXPECT_TRUE(no_link_within(3s));
    sim->pause();
    const auto paused = std::chrono::steady_clock::now();
    auto stale = next_link();
    const auto took = std::chrono::steady_clock::now() - paused;
    // Resumed before the assertions, so a failed one does not leave the simulator frozen, and so
    // that the live event expected last can come.
    sim->resume();
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->state, Link::State::Stale);
    // Nine quote intervals: room above the three seconds or so expected, yet below the five the
    // probe alone would need at best.
    EXPECT_LT(took, 4500ms) << "a few missed beats, not a probe's interval and deadline";
    EXPECT_EQ(next_link_state(), Link::State::Live);
}

TEST_F(IbkrLink, AClosedTwsEndsTheStreamWithoutEmptyingThePositions) {
    start(kesmarin::testing::tws_demo_scenario());
    // The account must first be seen holding positions; otherwise an empty list later would prove
    // nothing.
    auto positions = next([](const BrokerEvent& e) { return e.is<BrokerEvent::Positions>(); });
    ASSERT_TRUE(positions);
    ASSERT_FALSE(positions->get_if<BrokerEvent::Positions>()->positions.empty());
    passed.clear();
    sim->stop();
    auto lost = next_link();
    ASSERT_TRUE(lost);
    // The first link event after the stop must already be Lost: a closed connection is known at
    // once and does not pass through Stale.
    EXPECT_EQ(lost->state, Link::State::Lost);
    EXPECT_TRUE(lost->reason.starts_with("the connection to TWS closed")) << lost->reason;
    EXPECT_TRUE(stream_ends());
    // Holds what next_link() and stream_ends() skipped since the clear above, so this covers the
    // events from the stop to the end of the stream.
    for (const BrokerEvent& e : passed) {
        const auto* p = e.get_if<BrokerEvent::Positions>();
        EXPECT_FALSE(p != nullptr && p->positions.empty()) << "a failed fetch stood for an empty account";
    }
}

// Quotes for the symbols asked for: live and delayed, the end of a subscription, and a refusal
// said in words.
TEST_F(IbkrLink, QuotesStreamForTheSymbolsAskedFor) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["tickIntervalMs"] = 50;
    scenario["faults"]["delayedQuotes"] = {"MSFT"};
    scenario["faults"]["marketDataErrors"]["TSLA"] = {{"code", 101}, {"text", "Max number of tickers has been reached"}};
    start(scenario);
    ASSERT_EQ(sim->await_received(59, 1).at(0).at(2), "3") << "live where entitled, delayed elsewhere";
    // Updates that still lack a bid, an ask or a last price are passed over, so the comparisons
    // below can dereference the prices.
    auto quote_of = [&](const std::string& symbol) -> std::optional<PriceQuote> {
        auto e = next([&](const BrokerEvent& e) {
            const auto* p = e.get_if<BrokerEvent::PriceUpdate>();
            return p != nullptr && p->quote.symbol == symbol && p->quote.bid && p->quote.ask && p->quote.last;
        });
        return e ? std::optional(e->get_if<BrokerEvent::PriceUpdate>()->quote) : std::nullopt;
    };
    ASSERT_TRUE(handle->subscribe_quotes({"AAPL", "MSFT", "TSLA"}));
    auto aapl = quote_of("AAPL");
    ASSERT_TRUE(aapl);
    EXPECT_FALSE(aapl->delayed);
    EXPECT_LT(*aapl->bid, *aapl->ask);
    auto msft = quote_of("MSFT");
    ASSERT_TRUE(msft);
    EXPECT_TRUE(msft->delayed);
    // It came at once, perhaps before the quotes looked for above.
    auto is_notice = [](const BrokerEvent& e) { return e.is<BrokerEvent::SubscriptionRefused>(); };
    // next() reads only new events, so a refusal already set aside while waiting for the AAPL and
    // MSFT quotes has to be looked for here first.
    auto seen = std::find_if(passed.begin(), passed.end(), is_notice);
    auto refused = seen != passed.end() ? std::optional(*seen) : next(is_notice);
    ASSERT_TRUE(refused);
    const auto& refusal = *refused->get_if<BrokerEvent::SubscriptionRefused>();
    EXPECT_EQ(refusal.symbol, "TSLA");
    EXPECT_EQ(refusal.reason, "No quotes for TSLA: TWS 101: Max number of tickers has been reached");
    // Code 101 means that no quote line is free, which differs from a refusal of this one symbol;
    // the other refusals tested further down leave the flag unset.
    EXPECT_TRUE(refusal.out_of_lines);

    ASSERT_TRUE(handle->unsubscribe_quotes({"AAPL", "TSLA"}));
    const auto cancels = sim->await_received(2, 1);
    ASSERT_EQ(cancels.size(), 1u) << "the refused request is not cancelled";
    // The third field carries the request's id in both messages. AAPL was first in the list
    // subscribed, so its request is the first one received.
    EXPECT_EQ(cancels[0].at(2), sim->received(1).at(0).at(2)) << "AAPL's request";
}

// Books and trades for the symbols asked for, as whole books folded from TWS's row changes, and
// TWS's limits said in words: three books at once, a symbol's trades once in 15 s.
TEST_F(IbkrLink, BooksAndTradesStreamAndTwsLimitsAreSaid) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["tickIntervalMs"] = 50;
    start(scenario);
    // The first list names the symbols to add and the second those to let go.
    ASSERT_TRUE(handle->subscribe_depth({"AAPL"}, {}));
    // A book is published while it is still being filled, so the shorter ones are passed over
    // until both sides have ten levels.
    const auto full = next([](const BrokerEvent& e) {
        const auto* d = e.get_if<BrokerEvent::Depth>();
        return d != nullptr && d->symbol == "AAPL" && d->bids.size() == 10 && d->asks.size() == 10;
    });
    ASSERT_TRUE(full) << "ten levels a side, built row by row";
    const auto& book = *full->get_if<BrokerEvent::Depth>();
    EXPECT_GT(book.bids[0].price, book.bids[9].price) << "best bid first";
    EXPECT_LT(book.asks[0].price, book.asks[9].price) << "best ask first";
    EXPECT_LT(book.bids[0].price, book.asks[0].price);
    ASSERT_EQ(book.bids[0].participants.size(), 1u);
    EXPECT_EQ(book.bids[0].participants[0].first, "NSDQ");
    // The flag is the last field but one, so it is counted from the end of the message.
    EXPECT_EQ(sim->received(10).at(0).at(sim->received(10).at(0).size() - 2), "1") << "SMART depth asked for";

    ASSERT_TRUE(handle->subscribe_timeandsale({"AAPL"}, {}));
    const auto trade = next([](const BrokerEvent& e) {
        const auto* t = e.get_if<BrokerEvent::TimeAndSale>();
        return t != nullptr && t->symbol == "AAPL";
    });
    ASSERT_TRUE(trade);
    EXPECT_GT(trade->get_if<BrokerEvent::TimeAndSale>()->size, 0);
    EXPECT_EQ(trade->get_if<BrokerEvent::TimeAndSale>()->time % 1000, 0) << "TWS's seconds as milliseconds";

    // Gives the reason for a symbol's next refusal and checks on the way that it concerns a book
    // or trades, not a quote, and takes no quote line away.
    auto refusal_for = [&](const std::string& symbol) -> std::optional<std::string> {
        auto e = next([&](const BrokerEvent& e) {
            const auto* r = e.get_if<BrokerEvent::SubscriptionRefused>();
            return r != nullptr && r->symbol == symbol;
        });
        if (!e) return std::nullopt;
        EXPECT_FALSE(e->get_if<BrokerEvent::SubscriptionRefused>()->out_of_lines) << "no quote line is lost";
        EXPECT_NE(e->get_if<BrokerEvent::SubscriptionRefused>()->feed, Feed::Quote);
        return e->get_if<BrokerEvent::SubscriptionRefused>()->reason;
    };
    // AAPL's book is still held, so MSFT and TSLA bring the count to three and NVDA is the fourth,
    // the one TWS refuses.
    ASSERT_TRUE(handle->subscribe_depth({"MSFT", "TSLA", "NVDA"}, {}));
    EXPECT_EQ(refusal_for("NVDA"), "No book for NVDA: TWS 309: Max number (3) of market depth requests has been reached");
    // Let go and asked for again well within the 15 s, so the second request is refused although
    // no other trades are subscribed.
    ASSERT_TRUE(handle->subscribe_timeandsale({}, {"AAPL"}));
    ASSERT_TRUE(handle->subscribe_timeandsale({"AAPL"}, {}));
    const auto again = refusal_for("AAPL");
    ASSERT_TRUE(again);
    EXPECT_THAT(*again, ::testing::StartsWith("No prints for AAPL: TWS 10190: "));

    // NVDA was refused and holds no request at TWS, so of the two symbols let go only AAPL has
    // something to cancel.
    ASSERT_TRUE(handle->subscribe_depth({}, {"AAPL", "NVDA"}));
    const auto cancels = sim->await_received(11, 1);
    ASSERT_EQ(cancels.size(), 1u) << "the refused book is not cancelled";
    EXPECT_EQ(cancels[0].at(2), sim->received(10).at(0).at(2)) << "AAPL's book";
}

// TWS's connection notices that are not about the quotes, and TWS losing its servers: 2110 stops
// orders from routing until a farm is back; the historical and security definition farms (asked
// for by nothing here) leave the quotes alone.
TEST_F(IbkrLink, TwsLosingItsServersStopsOrdersAndOtherFarmsLeaveTheQuotesAlone) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["faults"]["connectionNotices"] = {
        {{"afterMs", 200}, {"code", 2105}, {"text", "HMDS data farm connection is broken:ushmds"}},
        {{"afterMs", 250}, {"code", 2157}, {"text", "Sec-def data farm connection is broken:secdefil"}},
        {{"afterMs", 300}, {"code", 2110}, {"text", "Connectivity between Trader Workstation and server is broken. It will be restored automatically."}},
        {{"afterMs", 600}, {"code", 2104}, {"text", "Market data farm connection is OK:usfarm"}},
    };
    start(scenario);
    // The notices at 200 and 250 ms come before the 2110 at 300, so the first link event would
    // carry another reason if either of them touched the link.
    auto lost = next_link();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->state, Link::State::Lost);
    EXPECT_EQ(lost->reason, "TWS cannot reach IB's servers (2110): orders may not route");
    auto back = next_link();
    ASSERT_TRUE(back);
    // The 2104 at 600 ms is enough for this, though no market data farm was reported broken before
    // it.
    EXPECT_EQ(back->state, Link::State::Live) << "a farm connected again: TWS reaches IB";
    // Everything skipped on the way to the live event is here, which takes in the time of both
    // unrelated notices.
    for (const BrokerEvent& e : passed) EXPECT_FALSE(e.is<BrokerEvent::MarketData>()) << "farms this program does not use";
}

// Market data replies that are not prices: a book's reset, a halted trade, sizes sent as unset,
// and every refusal of a quote.
TEST_F(IbkrLink, BookResetsHaltsUnsetSizesAndRefusalsAreReadAsTheyMean) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    scenario["tickIntervalMs"] = 50;
    scenario["faults"]["depthResetAfterTicks"] = 3;
    scenario["faults"]["haltAfterTicks"] = 2;
    scenario["faults"]["unsetSizes"] = true;
    // Used twice: to set up the simulator's errors and, at the end, to build the reasons expected
    // from them.
    const std::pair<std::string, int> refusals[] = {{"MSFT", 10168}, {"TSLA", 10186}, {"NVDA", 10197}};
    for (const auto& [symbol, code] : refusals) {
        scenario["faults"]["marketDataErrors"][symbol] = {{"code", code}, {"text", "Requested market data is not subscribed."}};
    }
    start(scenario);

    ASSERT_TRUE(handle->subscribe_depth({"AAPL"}, {}));
    auto book_of = [&](auto pred) {
        return next([&](const BrokerEvent& e) {
            const auto* d = e.get_if<BrokerEvent::Depth>();
            return d != nullptr && d->symbol == "AAPL" && pred(*d);
        });
    };
    const auto full = [](const BrokerEvent::Depth& d) { return d.bids.size() == 10 && d.asks.size() == 10; };
    // Three searches in a row, each reading on from the last: a full book, an empty one, a full
    // one. Only a reset followed by a rebuild gives that sequence.
    ASSERT_TRUE(book_of(full));
    ASSERT_TRUE(book_of([](const BrokerEvent::Depth& d) { return d.bids.empty() && d.asks.empty(); })) << "317 empties it";
    const auto rebuilt = book_of(full);
    ASSERT_TRUE(rebuilt) << "and the rows after it build it again";
    for (const auto* side : {&rebuilt->get_if<BrokerEvent::Depth>()->bids, &rebuilt->get_if<BrokerEvent::Depth>()->asks}) {
        // The level keeps its place in the book with size 0; only the last level of each side is
        // sent without a size.
        EXPECT_EQ(side->back().size, 0) << "an unset size is no size";
        EXPECT_GT(side->front().size, 0);
    }
    // The reset reaches the client as a TWS code, like a refusal does, so it must not have been
    // reported as the book being refused.
    for (const BrokerEvent& e : passed) {
        const auto* r = e.get_if<BrokerEvent::SubscriptionRefused>();
        EXPECT_FALSE(r != nullptr && r->feed == Feed::Depth) << r->reason;
    }
    // The reset book still holds its request: two more fit TWS's three, and it is cancelled when let go.
    ASSERT_TRUE(handle->subscribe_depth({"MSFT", "TSLA"}, {}));
    ASSERT_TRUE(handle->subscribe_depth({}, {"AAPL"}));
    const auto cancels = sim->await_received(11, 1);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].at(2), sim->received(10).at(0).at(2)) << "AAPL's book";

    ASSERT_TRUE(handle->subscribe_timeandsale({"AAPL"}, {}));
    std::vector<BrokerEvent::TimeAndSale> sales;
    // The sales are judged by position: the first is an ordinary print, the second the halt after
    // two ticks, the third the one with an unset size. Size 0 alone does not mark a halt, since
    // the third has it too; the flag does.
    while (sales.size() < 4) {
        auto e = next([](const BrokerEvent& e) { return e.is<BrokerEvent::TimeAndSale>(); });
        ASSERT_TRUE(e);
        sales.push_back(*e->get_if<BrokerEvent::TimeAndSale>());
    }
    EXPECT_FALSE(sales[0].halted);
    EXPECT_TRUE(sales[1].halted) << "price 0, size 0: a halt, not a print";
    EXPECT_EQ(sales[2].size, 0) << "an unset size is no size";

    passed.clear();
    ASSERT_TRUE(handle->subscribe_quotes({"MSFT", "TSLA", "NVDA"}));
    // Keyed by symbol, so the refusals may come in any order and a repeated one does not count
    // towards the three.
    std::map<std::string, std::string> refused;
    while (refused.size() < 3) {
        auto e = next([](const BrokerEvent& e) {
            const auto* r = e.get_if<BrokerEvent::SubscriptionRefused>();
            return r != nullptr && r->feed == Feed::Quote;
        });
        ASSERT_TRUE(e) << "a refusal leaves no quote line waiting";
        const auto& r = *e->get_if<BrokerEvent::SubscriptionRefused>();
        refused[r.symbol] = r.reason;
        EXPECT_FALSE(r.out_of_lines);
    }
    for (const auto& [symbol, code] : refusals) {
        EXPECT_EQ(refused[symbol], fmt::format("No quotes for {}: TWS {}: Requested market data is not subscribed.", symbol, code));
    }
}

}  // namespace
}  // namespace kesmarin::ibkr
