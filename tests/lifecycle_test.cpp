/*
 * Drives an App through key presses and loop iterations against a scripted broker, then checks the
 * status line, the state, the journal rows and the calls the broker recorded. The connector placed
 * in `app.seams` hands over a prepared session, while the test keeps the sending end of its event
 * channel: it plays the broker's stream and ends it by destroying the sender. Events and
 * connection results are taken by `update`, and answers to broker calls by `finish_calls`, so
 * checks follow one of these. The channel's receiver can be handed over once, so a test that wants
 * another live session installs a new connector first.
 */
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "app/debug_log.hpp"
#include "input/commands.hpp"
#include "session/connection_state.hpp"
#include "session/reconnect.hpp"
#include "screen/cells.hpp"
#include "popups/confirmation.hpp"
#include "popups/symbol_prompt.hpp"
#include "trading/order_recheck.hpp"
#include "session/lifecycle.hpp"
#include "app/main_loop.hpp"
#include "screen/render.hpp"
#include "kesmarin/journal/sqlite.hpp"
#include "support/builders.hpp"
#include "support/lanes.hpp"
#include "support/scripted_broker.hpp"
#include "support/screen.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::tui {
namespace {

using kesmarin::testing::account;
using kesmarin::testing::order;
using kesmarin::testing::position;
using kesmarin::testing::ScriptedHandle;
using kesmarin::testing::ScriptedStreamer;
using kesmarin::testing::TempDir;
using term::KeyEvent;
using term::NamedKey;
using ::testing::HasSubstr;

// An app whose "c" runs a scripted broker; `events` is the sending end of its event channel.
struct Fixture {
    // Declared before `app` so that it is destroyed after it: members go in reverse order, and the
    // app's journal path lies inside this directory.
    TempDir dir;
    App app{Config{}};
    // Shared with the session, so the test can still read what was called, and whether it was
    // disconnected, after the app has let its handle go.
    std::shared_ptr<ScriptedHandle> handle = std::make_shared<ScriptedHandle>();
    // Optional so that a test can end the stream: once the sender is moved out and destroyed, the
    // app's receiver finds its channel closed.
    std::optional<Sender<BrokerEvent>> events;

    Fixture() {
        app.seams.journal_path = dir / "orders.db";
        auto [tx, rx] = channel<BrokerEvent>();
        events.emplace(std::move(tx));
        // Tests copy the connector to wrap it, so the receiver, which is handed on by move, sits
        // behind a shared pointer that the copies have in common. The first connect moves it out;
        // the optional stays engaged but holds a spent receiver, so this connector serves one live
        // session.
        auto shared_rx = std::make_shared<std::optional<Receiver<BrokerEvent>>>(std::move(rx));
        app.seams.connector = [handle = handle, shared_rx](Config, ConnectProgress) -> Result<BrokerSession> {
            AppState state;
            // The order matters to the picker tests: A is row 0, L the live account in row 1, P
            // the second paper account in row 2, and A is the one traded at first.
            state.apply(BrokerEvent::Accounts{{account("A", true), account("L", false), account("P", true)},
                                              account("A", true)});
            return BrokerSession{std::move(state), handle,
                                 std::make_unique<ScriptedStreamer>(std::move(*shared_rx))};
        };
    }

    // Presses "c" and runs iterations until the connection result is taken.
    void connect() {
        // `normal_key` returns true when the key asks to quit, so false here means the loop would
        // go on. The connect itself is still under way when the key returns, hence the check for
        // connecting and the wait after it.
        ASSERT_FALSE(normal_key(app, build_session_view(app), KeyEvent::of('c')));
        EXPECT_TRUE(app.connection.connecting());
        wait_until([&] { return !app.connection.connecting(); });
    }

    // Runs loop iterations until `done` holds, for at most 10 s, sleeping 1 ms between them so the
    // other threads get on. The predicate is tested before each update, so a condition that
    // already holds costs no iteration; a test that must first see a change has to ask for
    // something the old state does not satisfy.
    template <class Pred>
    void wait_until(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            (void)update(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Evaluates `done` once more, so the predicate must still hold when asked twice. A failed
        // ASSERT leaves this helper but not the test that called it, whose later checks then run
        // on an unfinished state.
        ASSERT_TRUE(done());
    }
};

// The plain path: "c" starts the attempt, an iteration takes its result, and the session's handle,
// event stream and account are then in place together with an open journal. The finished attempt
// is cleared, and a second "c" is answered with a line instead of another connect.
TEST(Lifecycle, ConnectTakesTheSessionAndStartsTheJournal) {
    Fixture f;
    f.connect();
    EXPECT_EQ(f.app.line.text, "Connected to DXtrade");
    EXPECT_EQ(f.app.connection.broker_name, "dxtrade");
    EXPECT_TRUE(f.app.connection.handle());
    EXPECT_TRUE(f.app.connection.connected() && f.app.connection.connected()->events);
    EXPECT_TRUE(f.app.journal);
    EXPECT_EQ(f.app.state.current_account_id(), "A");
    EXPECT_FALSE(f.app.connection.attempt());

    normal_key(f.app, build_session_view(f.app), KeyEvent::of('c'));
    EXPECT_EQ(f.app.line.text, "Already connected — press d to disconnect");
}

// Each step of a connect is said as it starts; "c" meanwhile says it is connecting.
TEST(Lifecycle, TheConnectSaysEachStep) {
    Fixture f;
    std::promise<void> release;
    // Holds the connector between its progress message and its result, so the connecting state
    // lasts as long as the checks need. Without the gate the attempt could be over before "Logging
    // in…" was ever seen on the line.
    auto gate = release.get_future().share();
    // A copy of the fixture's connector, taken before the seam is overwritten; the wrapper below
    // calls it once the gate opens to get the usual session.
    auto inner = f.app.seams.connector;
    f.app.seams.connector = [gate, inner](Config c, ConnectProgress p) {
        p("Logging in…");
        gate.wait();
        return inner(std::move(c), std::move(p));
    };
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('c'));
    EXPECT_EQ(f.app.line.text, "Connecting to DXtrade…");
    f.wait_until([&] { return f.app.line.text == "Logging in…"; });
    EXPECT_EQ(connection_state(f.app.connection), ConnectionState::Connecting);
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('c'));
    EXPECT_EQ(f.app.line.text, "Connecting…");
    release.set_value();
    f.wait_until([&] { return !f.app.connection.connecting(); });
    EXPECT_EQ(f.app.line.text, "Connected to DXtrade");
}

// A symbol the broker refuses for want of lines is said, and no more lines are asked for.
TEST(Lifecycle, ARefusalForWantOfLinesIsSaidAndHeeded) {
    // The event's last flag, true here, says the broker has no lines left, which is more than a
    // refusal of one symbol. The test then wants a different symbol, NVDA, and expects no request
    // for it either.
    Fixture f;
    f.connect();
    (void)f.events->send(BrokerEvent::SubscriptionRefused{"TSLA", "No quotes for TSLA: TWS 101: Max number of tickers", true});
    (void)update(f.app);
    EXPECT_EQ(f.app.line.text, "No quotes for TSLA: TWS 101: Max number of tickers");
    const auto now = std::chrono::steady_clock::now();
    f.app.feed.subscriptions.want_only("cursor", std::string("NVDA"), Feed::Quote, now);
    // Asks as of one second later, so that an empty answer cannot be put down to the registry's
    // delay before a new want falls due.
    EXPECT_TRUE(f.app.feed.subscriptions.take_due(now + std::chrono::seconds(1)).empty()) << "no line left to ask for";
}

// A refused book stands in the level 2 panel and is not taken as streaming: coming back to the
// symbol asks for it again.
TEST(Lifecycle, ARefusedBookIsSaidAndAskedForAgainOnReturn) {
    Fixture f;
    f.connect();
    f.app.screen.level2_shown = true;
    f.app.screen.active_symbol = "TSLA";
    (void)update(f.app);
    (void)f.app.feed.subscriptions.take_due(std::chrono::steady_clock::now() + std::chrono::seconds(1));  // asked for
    // Makes sure the book was counted as subscribed before the refusal; otherwise the empty set at
    // the end would prove nothing. The refusal removes it from that set, which is what lets a
    // later return to the symbol ask again.
    ASSERT_EQ(f.app.feed.subscriptions.subscribed(Feed::Depth), std::set<std::string>{"TSLA"});
    (void)f.events->send(BrokerEvent::SubscriptionRefused{"TSLA", "No book for TSLA: TWS 10092: no depth", false, Feed::Depth});
    (void)update(f.app);
    EXPECT_EQ(f.app.line.text, "No book for TSLA: TWS 10092: no depth");
    EXPECT_EQ(f.app.state.level2.book_refused(), "No book for TSLA: TWS 10092: no depth");
    EXPECT_TRUE(f.app.feed.subscriptions.subscribed(Feed::Depth).empty());
}

// Two ways for an attempt to end without a session: the connector returns an error, whose text
// goes on the line after "Connection failed", or the sending end of the result vanishes
// unanswered. Either way the attempt must be cleared, or the app would stay connecting for good.
TEST(Lifecycle, FailuresBecomeStatusLines) {
    Fixture f;
    f.app.seams.connector = [](Config, ConnectProgress) -> Result<BrokerSession> { return fail(Error::login_failed("bad password")); };
    f.connect();
    EXPECT_EQ(f.app.line.text, "Connection failed: login failed: bad password");
    EXPECT_FALSE(f.app.connection.handle());
    EXPECT_FALSE(f.app.connection.attempt());

    // The connection thread's sender gone without a result.
    f.app.connection.now.emplace<Connecting>(kesmarin::testing::unanswered_attempt());
    (void)update(f.app);
    // The channel closed without a value, which is told apart from one that is merely still empty;
    // the latter keeps the app waiting.
    EXPECT_EQ(f.app.line.text, "Connection thread died");
    EXPECT_FALSE(f.app.connection.connecting());
    EXPECT_FALSE(f.app.connection.attempt());
}

// The login succeeds and the stream does not: a streamer built with nullopt refuses to start. A
// handle without its events would show a frozen picture as live, so the session is dropped as a
// whole, though the broker's name stays known.
TEST(Lifecycle, StreamThatCannotStartDropsTheHandle) {
    Fixture f;
    f.app.seams.connector = [handle = f.handle](Config, ConnectProgress) -> Result<BrokerSession> {
        return BrokerSession{AppState(), handle, std::make_unique<ScriptedStreamer>(std::nullopt)};
    };
    f.connect();
    EXPECT_EQ(f.app.line.text, "Stream failed: WebSocket error: stream refused");
    EXPECT_FALSE(f.app.connection.handle());
    EXPECT_EQ(f.app.connection.broker_name, "dxtrade");
}

// "d" is pressed while the connector is held at its gate, so its session arrives after the trader
// gave up. The result must be thrown away: taking it would connect an app that says it is
// disconnected.
TEST(Lifecycle, ResultAfterDisconnectIsDiscarded) {
    Fixture f;
    std::promise<void> release;
    auto gate = release.get_future().share();
    auto inner = f.app.seams.connector;
    f.app.seams.connector = [gate, inner](Config c, ConnectProgress p) {
        gate.wait();
        return inner(std::move(c), std::move(p));
    };
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('c'));
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('d'));
    EXPECT_EQ(f.app.line.text, "Disconnected");
    release.set_value();
    // Gives the released connection thread time to deliver its session, so that the update below
    // has a late result to turn down.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)update(f.app);
    EXPECT_EQ(f.app.line.text, "Disconnected");
    EXPECT_FALSE(f.app.connection.handle());
}

// A link reported lost, then the stream's end: the loss is said once, with its reason.
TEST(Lifecycle, ALossIsSaidOnce) {
    // Two signs of the same loss arrive one after the other: the link event with its reason, and
    // then the closed channel. The second must find the loss already dealt with.
    Fixture f;
    f.connect();
    (void)f.events->send(BrokerEvent::Link{BrokerEvent::Link::State::Lost, "no answer to the ping for 20 s"});
    (void)update(f.app);
    { auto gone = std::move(*f.events); }
    // The block above moved the sender into a local that died at its closing brace, which closed
    // the channel; this drops the moved-from shell so that no test code sends into it.
    f.events.reset();
    (void)update(f.app);
    std::vector<std::string> said;
    // Reads the log of lines and not the current text, since the current line is already the one
    // about reconnecting and would hide a loss that was said twice.
    for (const auto& line : f.app.line.log.lines()) said.push_back(line.text);
    EXPECT_EQ(std::ranges::count_if(said, [](const std::string& t) { return t.starts_with("Connection lost"); }), 1)
        << ::testing::PrintToString(said);
    EXPECT_EQ(said.back(), "Reconnecting (c: now, d: stop)");
}

// Follows one session's events from the channel into the state, into the session's own order table
// and on to the journal, and then through the end of the stream and a confirmed disconnect. The
// steps build on each other: the counts near the end include the orders sent at the start.
TEST(Lifecycle, EventsFoldIntoStateAndOrdersGoToTheJournal) {
    Fixture f;
    f.connect();
    auto [log_tx, log_rx] = channel<journal::LogEvent>();
    // Puts a channel in the place of the real journal, so the test can take out what the app logs
    // and see, by Empty, that nothing more was logged.
    f.app.journal.emplace(std::move(log_tx));

    (void)f.events->send(BrokerEvent::Orders{"A", {order("1").instrument("AAPL").time("2026-12-15T10:00:00Z")}});
    (void)f.events->send(BrokerEvent::PriceUpdate{{1.0, 2.0, std::nullopt, std::nullopt, std::nullopt, "AAPL"}});
    (void)update(f.app);
    (void)f.events->send(BrokerEvent::Orders{"A", {order("2").instrument("MSFT").time("2026-12-15T11:00:00Z")}});
    (void)update(f.app);

    EXPECT_EQ(f.app.state.quotes.at("AAPL").ask, 2.0);
    // The second list names order 2 alone and replaces the state's list, while the session table
    // merges by order id: after {1} and then {2} it holds both.
    EXPECT_EQ(f.app.state.session_orders.size(), 2u) << "an order that left the state's list stays in the session";
    for (const char* id : {"1", "2"}) {
        auto logged = log_rx.try_recv();
        ASSERT_TRUE(logged);
        const auto& orders = std::get<journal::LogEvent::Orders>(logged->value);
        EXPECT_EQ(orders.account_id, "A");
        EXPECT_EQ(orders.orders.at(0).orderChainId, id);
    }
    // Two orders events gave two journal events, in the order they arrived; the price update
    // between them gave none.
    EXPECT_EQ(log_rx.try_recv().error(), RecvError::Empty);

    // A burst: each orders event replaces the state's list, and every one reaches the session.
    (void)f.events->send(BrokerEvent::Orders{"A", {order("7").instrument("TSLA").time("2026-12-15T12:00:00Z")}});
    (void)f.events->send(BrokerEvent::Orders{"A", {order("8").instrument("NVDA").time("2026-12-15T12:01:00Z")}});
    (void)update(f.app);
    // Both lists were waiting when the single update ran. If the session table were filled from
    // the state's list after the batch, it would see {8} alone and order 7 would be missing.
    EXPECT_TRUE(f.app.state.session_orders.contains("7")) << "not lost behind the next event of the batch";
    EXPECT_TRUE(f.app.state.session_orders.contains("8"));
    // Empties the log of the burst, so that the next event read belongs to the relisted day.
    while (log_rx.try_recv()) {}

    // The day listed again (a refresh, a reconnect): only what moved since is journaled.
    const auto seven = f.app.state.session_orders.find("7");
    ASSERT_TRUE(seven);
    // A copy of the stored row with one field changed. Listed with 1 and 8 as they stand, it must
    // be the one order of the three that reaches the journal.
    Order seven_filled = *seven;
    seven_filled.status = "FILLED";
    (void)f.events->send(BrokerEvent::Orders{"A", {*f.app.state.session_orders.find("1"), seven_filled,
                                                   *f.app.state.session_orders.find("8")}});
    (void)update(f.app);
    auto relisted = log_rx.try_recv();
    ASSERT_TRUE(relisted);
    const auto& changed = std::get<journal::LogEvent::Orders>(relisted->value).orders;
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].status, "FILLED");
    EXPECT_EQ(log_rx.try_recv().error(), RecvError::Empty);

    // The stream ends: reported once, the session let go, its picture kept as the last known.
    const auto positions = f.app.state.positions;
    { auto gone = std::move(*f.events); }
    f.events.reset();
    (void)update(f.app);
    EXPECT_EQ(f.app.line.text, "Connection lost: the stream ended — reconnecting (c: now, d: stop)");
    // Overwrites the line so that a second report of the same loss would show; the text must
    // survive the next update.
    f.app.line.text = "other";
    (void)update(f.app);
    EXPECT_EQ(f.app.line.text, "other");
    EXPECT_FALSE(f.app.connection.handle());
    EXPECT_TRUE(f.handle->disconnected);
    EXPECT_EQ(connection_state(f.app.connection), ConnectionState::Reconnecting);
    EXPECT_EQ(f.app.state.positions, positions);
    EXPECT_TRUE(f.app.journal) << "kept for the next session";

    normal_key(f.app, build_session_view(f.app), KeyEvent::of('d'));
    ASSERT_EQ(f.app.screen.mode, Mode::Confirm) << "working orders: d asks first";
    // Four orders are in the session, 1, 2, 7 and 8, and 7 was relisted as FILLED, which leaves 3.
    // They are counted although the link is already down, because the last known picture was kept.
    EXPECT_EQ(f.app.screen.confirmation->question, "Disconnect with 3 working orders? They stay on the book.");
    confirmation_key(f.app, KeyEvent::of('y'));
    EXPECT_TRUE(f.handle->disconnected);
    EXPECT_TRUE(f.app.journal) << "a disconnect leaves the journal writing in the background";
    // Empty, as opposed to a closed channel, shows that the app still holds the sending end: a
    // dropped sender would end the journal's writer.
    EXPECT_EQ(log_rx.try_recv().error(), RecvError::Empty) << "and does not stop it";
    EXPECT_TRUE(f.app.state.session_orders.empty());
    EXPECT_FALSE(f.app.state.current_account);
    EXPECT_EQ(f.app.line.text, "Disconnected");
}

// Counts the rows that match `where`, which is pasted into the statement as it is and so must be a
// literal of the test. It returns -1 when the file cannot be opened or the query fails, so a
// missing journal can never pass for a count of 0. A row is one version of an order: one that went
// from working to completed counts twice. Call it after `finish_journal`, when the background
// writes are done.
std::int64_t journal_rows(const std::filesystem::path& db, const std::string& where) {
    auto journal = journal::sqlite::open(db.string(), SQLITE_OPEN_READONLY);
    if (!journal) return -1;
    auto count = journal::sqlite::prepare(journal->get(), "SELECT count(*) FROM orders WHERE " + where);
    if (!count || sqlite3_step(count->get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(count->get(), 0);
}

// A journal that cannot write puts a lasting warning on screen and trading goes on; its
// recovery takes the warning away.
// A reconnect keeps the chart's bars: those built from the prints before it cannot be had again.
TEST(Lifecycle, AReconnectKeepsTheChartsBars) {
    Fixture f;
    // First delay, longest delay and jitter. Ten milliseconds and no jitter let the reconnect
    // happen by itself within the wait.
    f.app.seams.reconnect_timings = {std::chrono::milliseconds(10), std::chrono::milliseconds(10), 0.0};
    f.connect();
    f.app.screen.active_symbol = "AAPL";
    f.app.screen.chart_shown = true;
    (void)update(f.app);
    ASSERT_EQ(f.app.state.chart.symbol(), "AAPL");
    (void)f.events->send(BrokerEvent::TimeAndSale{"AAPL", "Q", 1714570200000, 187.1, 100});
    f.wait_until([&] { return !f.app.state.chart.candles().empty(); });

    // The first connector's receiver went to the first session, so the reconnect needs a channel
    // of its own; `tx` then plays the new session's stream.
    auto [tx, rx] = channel<BrokerEvent>();
    auto next = std::make_shared<std::optional<Receiver<BrokerEvent>>>(std::move(rx));
    f.app.seams.connector = [handle = f.handle, next](Config, ConnectProgress) -> Result<BrokerSession> {
        // This state has no chart in it. The bars found after the reconnect can therefore only be
        // those carried over from the session that was lost.
        AppState state;
        state.apply(BrokerEvent::Accounts{{account("A", true)}, account("A", true)});
        return BrokerSession{std::move(state), handle, std::make_unique<ScriptedStreamer>(std::move(**next))};
    };
    { auto gone = std::move(*f.events); }  // the stream ends
    f.events.reset();
    f.wait_until([&] { return f.app.line.text == "Reconnected to DXtrade"; });
    EXPECT_EQ(f.app.state.chart.candles().minutes().size(), 1u);
    (void)tx.send(BrokerEvent::TimeAndSale{"AAPL", "Q", 1714570260000, 187.3, 50});
    // The two prints are 1714570200000 and 1714570260000 ms, exactly 60000 ms apart, so they fall
    // in neighbouring minutes. Two bars mean that the new session's print was added to the old
    // chart; a chart started afresh would hold one.
    f.wait_until([&] { return f.app.state.chart.candles().minutes().size() == 2; });
}

// A plain file stands where the journal's directory should be, so opening the database fails
// whoever runs the test. The connect must succeed all the same, and the order that arrives
// meanwhile is held for later.
TEST(Lifecycle, AJournalThatCannotWriteIsShownUntilItCanAgain) {
    Fixture f;
    kesmarin::testing::write_text(f.dir / "blocker", "x");
    f.app.seams.journal_path = f.dir / "blocker/orders.db";
    // A short retry, so that the recovery after the blocker is removed is seen well within the
    // wait's 10 s.
    f.app.seams.journal_settings.retry_every = std::chrono::milliseconds(50);
    f.connect();
    (void)f.events->send(BrokerEvent::Orders{"A", {order("1").instrument("AAPL")}});
    f.wait_until([&] { return f.app.line.warnings.contains("journal"); });
    EXPECT_THAT(f.app.line.warnings.at("journal"), HasSubstr("cannot be written: Not a directory"));
    EXPECT_EQ(connection_state(f.app.connection), ConnectionState::Connected) << "trading goes on";
    term::Buffer screen(term::Rect{0, 0, 80, 24});
    render(f.app, screen);
    // Row 22 counted from 0 is the last but one of 24. The rectangle is one row high, so `rows_of`
    // gives a single string.
    EXPECT_THAT(kesmarin::testing::rows_of(screen, {0, 22, 80, 1}).at(0), HasSubstr("⚠ Journal " + f.app.seams.journal_path.string()))
        << "above the status line, on an 80x24 screen";

    std::filesystem::remove(f.dir / "blocker");
    f.wait_until([&] { return !f.app.line.warnings.contains("journal"); });
    // The one held update is the list with order 1, sent while the path was blocked: it was kept
    // through the failed tries and not dropped.
    EXPECT_EQ(f.app.line.text, "Journal " + f.app.seams.journal_path.string() + " is writing again (1 held updates written)");
}

// The orders a session starts with are journaled like any update, and so are another account's
// that the connect saw before its switch, and one that arrived just before the disconnect; a
// disconnect does not stop the journal, and the quit waits for its last rows.
TEST(Lifecycle, TheJournalHoldsEveryUpdateFromTheFirstSnapshotToTheQuit) {
    // Each order takes a different way into the journal: S1 and S2 are in the state the connector
    // returns, O1 is in the list of another account, F1 comes as an event, and F2 is still in the
    // channel when the disconnect comes.
    Fixture f;
    auto inner = f.app.seams.connector;
    f.app.seams.connector = [inner](Config c, ConnectProgress p) {
        auto session = inner(std::move(c), std::move(p));
        session->state.apply(BrokerEvent::Orders{"A", {order("S1").instrument("AAPL"), order("S2").instrument("MSFT")}});
        // The server's own account, listed before the connect switched away from it.
        session->other_accounts_orders.push_back({"P", {order("O1").instrument("NVDA").status("COMPLETED")}});
        return session;
    };
    f.connect();
    (void)f.events->send(BrokerEvent::Orders{"A", {order("F1").instrument("TSLA").status("COMPLETED")}});
    (void)update(f.app);
    // Arrived, but the disconnect came before the loop looked again.
    (void)f.events->send(BrokerEvent::Orders{"A", {order("F2").instrument("TSLA").status("COMPLETED")}});
    // No update ran since F2 was sent, so the disconnect itself has to take what is left in the
    // channel before it lets the stream go; otherwise that fill would be lost.
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('d'));
    confirmation_key(f.app, KeyEvent::of('y'));  // S1 and S2 are working
    ASSERT_TRUE(f.app.journal);
    // Waits up to 10 s for the writer to finish, and nullopt means that nothing was left over. The
    // rows below are counted after it because the writing goes on in the background.
    EXPECT_EQ(finish_journal(f.app, std::chrono::seconds(10)), std::nullopt) << "everything written";
    EXPECT_FALSE(f.app.journal);
    EXPECT_EQ(journal_rows(f.app.seams.journal_path, "order_chain_id IN ('S1', 'S2')"), 2) << "the first snapshot's orders";
    EXPECT_EQ(journal_rows(f.app.seams.journal_path, "order_chain_id = 'O1' AND account_id = 'P'"), 1)
        << "another account's list from before the switch";
    EXPECT_EQ(journal_rows(f.app.seams.journal_path, "order_chain_id = 'F1' AND status = 'COMPLETED'"), 1) << "the fill before the quit";
    EXPECT_EQ(journal_rows(f.app.seams.journal_path, "order_chain_id = 'F2'"), 1) << "the fill the loop never took";
}

// A reconnect lists the day again; the journal gets only what moved while the link was down.
TEST(Lifecycle, AReconnectJournalsWhatMovedSinceTheSessionBefore) {
    Fixture f;
    auto streams = std::make_shared<std::vector<Sender<BrokerEvent>>>();
    // Counts the connects across copies of the connector, so that the same code can give S2 as
    // WORKING to the first session and as COMPLETED to the second.
    auto sessions = std::make_shared<int>(0);
    f.app.seams.connector = [handle = f.handle, streams, sessions](Config, ConnectProgress) -> Result<BrokerSession> {
        AppState state;
        state.apply(BrokerEvent::Accounts{{account("A", true)}, account("A", true)});
        const char* second = ++*sessions == 1 ? "WORKING" : "COMPLETED";
        state.apply(BrokerEvent::Orders{"A", {order("S1").instrument("AAPL").status("WORKING"),
                                              order("S2").instrument("MSFT").status(second)}});
        auto [tx, rx] = channel<BrokerEvent>();
        streams->push_back(std::move(tx));
        return BrokerSession{std::move(state), handle, std::make_unique<ScriptedStreamer>(std::move(rx))};
    };
    f.connect();
    streams->clear();  // the stream ends: the link is lost and the session's picture stays
    f.wait_until([&] { return f.app.connection.reconnecting() != nullptr; });
    // Pressing "c" while the app is between attempts tries at once, so the test need not sit out
    // the reconnect delay.
    f.connect();
    const auto& lines = f.app.line.log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].text, "Reconnected to DXtrade");
    // The order was built as completed without any fill figures, hence the 0. It is said after the
    // reconnect line, so the trader reads first that the session is back and then what changed.
    EXPECT_EQ(lines.back().text, "Order S2 filled 0") << "what ended while the link was down, after the reconnect";
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('d'));
    EXPECT_EQ(finish_journal(f.app, std::chrono::seconds(10)), std::nullopt);
    // Both sessions listed S1 as WORKING, which makes one row. S2 changed between them, which
    // makes two.
    EXPECT_EQ(journal_rows(f.app.seams.journal_path, "order_chain_id = 'S1'"), 1) << "unchanged: not written again";
    EXPECT_EQ(journal_rows(f.app.seams.journal_path, "order_chain_id = 'S2'"), 2) << "working, then completed";
}

// A refresh's list read before a fill's commission came, applied after the update that brought
// it, keeps the commission on screen and writes no row without it; more fills, or a commission of
// its own, are the list's word.
TEST(Lifecycle, AListWithoutACommissionKeepsTheOneReported) {
    // Calls `take_orders` directly to fix the order of arrival: the update with the commission
    // first, the older list without it second. Both tell of 100 shares filled, so the commission
    // known still fits.
    Fixture f;
    f.connect();
    auto filled = order("S1").instrument("AAPL").side("BUY").status("FILLED").filled(190.0, 100).build();
    Order charged = filled;
    charged.commission = 1.0;
    take_orders(f.app, BrokerEvent::Orders{"A", {charged}});
    take_orders(f.app, BrokerEvent::Orders{"A", {filled}});
    EXPECT_EQ(f.app.state.session_orders.find("S1")->commission, 1.0);

    Order more = filled;
    more.filledQuantity = 150;
    take_orders(f.app, BrokerEvent::Orders{"A", {more}});
    // The 1.0 was charged for 100 shares and the list now says 150. Keeping it would show a figure
    // that belongs to fewer shares, so it is cleared until one comes for the 150.
    EXPECT_EQ(f.app.state.session_orders.find("S1")->commission, std::nullopt) << "not the commission of 100 shares";
    more.commission = 1.5;
    take_orders(f.app, BrokerEvent::Orders{"A", {more}});
    EXPECT_EQ(f.app.state.session_orders.find("S1")->commission, 1.5);

    normal_key(f.app, build_session_view(f.app), KeyEvent::of('d'));
    EXPECT_EQ(finish_journal(f.app, std::chrono::seconds(10)), std::nullopt);
    // The versions written are 100 shares with 1.0, 150 without a commission and 150 with 1.5. The
    // list without a commission changed nothing and so wrote nothing; had it cleared the 1.0,
    // there would be two rows with NULL.
    EXPECT_EQ(journal_rows(f.app.seams.journal_path, "order_chain_id = 'S1' AND commission IS NULL"), 1)
        << "only the version of 150 shares before its commission came";
}

// A restart's journal may hold an order's fill written before TWS's commission report came: the
// day's history, which has it, gives the finished row its commission.
TEST(Lifecycle, TheHistoryGivesAFinishedRowTheCommissionItLacks) {
    // The row is already finished when the history comes, so the history may fill a gap in it but
    // not replace it. What decides is the fill: 100 shares on both sides lets the 1.0 in, 150
    // against 100 does not let the 2.0 in.
    Fixture f;
    f.connect();
    const auto filled = order("S1").instrument("AAPL").side("BUY").status("FILLED").filled(190.0, 100).build();
    take_orders(f.app, BrokerEvent::Orders{"A", {filled}});
    Order charged = filled;
    charged.commission = 1.0;
    take_history(f.app, "A", true, std::vector<Order>{charged});
    EXPECT_EQ(f.app.state.session_orders.find("S1")->commission, 1.0);
    Order more = charged;
    more.filledQuantity = 150;
    more.commission = 2.0;
    take_history(f.app, "A", true, std::vector<Order>{more});
    EXPECT_EQ(f.app.state.session_orders.find("S1")->commission, 1.0) << "a record of other fills is not the row's";
}

// What ended before this program saw the order (the day a restart lists) is old news; what a list
// repeats is said no more; each step of an order seen working is said once, in the order it
// happened however the list is ordered.
TEST(Lifecycle, EachEndIsSaidOnce) {
    Fixture f;
    f.connect();
    // Collects the lines about orders from the log, since several can be said within one update
    // and the current text shows the last of them.
    auto ends = [&] {
        std::vector<std::string> out;
        for (const auto& l : f.app.line.log.lines()) {
            if (l.text.starts_with("Order ")) out.push_back(l.text);
        }
        return out;
    };
    auto send = [&](std::vector<Order> orders) {
        (void)f.events->send(BrokerEvent::Orders{"A", std::move(orders)});
        (void)update(f.app);
    };
    // Builds the same four-order day each time; the first argument is W1's status and the second
    // its time, despite the name `other`. E1 and E2 are finished from the start, and W1 already
    // has 5 of its 10 filled.
    const auto day = [](const char* working, const char* other) {
        return std::vector<Order>{
            order("E1").instrument("AAPL").status("COMPLETED").quantity(10).filled(190.0, 10).time("2026-12-15T10:00:00Z"),
            order("E2").instrument("AAPL").status("CANCELED").quantity(10).time("2026-12-15T10:01:00Z"),
            order("W1").instrument("MSFT").status(working).quantity(10).filled(300.0, 5).time(other),
            order("W2").instrument("TSLA").status("WORKING").quantity(4).time("2026-12-15T10:03:00Z")};
    };
    send(day("WORKING", "2026-12-15T10:02:00Z"));
    EXPECT_TRUE(ends().empty()) << "ended before, or partly filled before: old news";
    send(day("WORKING", "2026-12-15T10:02:00Z"));
    EXPECT_TRUE(ends().empty()) << "the list again";
    // W2 filled at 10:05, then W1's rest was cancelled at 10:06; the list names W1 first.
    std::vector<Order> later = day("CANCELED", "2026-12-15T10:06:00Z");
    later[3] = order("W2").instrument("TSLA").status("COMPLETED").quantity(4).filled(431.5, 4).time("2026-12-15T10:05:00Z");
    // Sent twice on purpose: the first brings both ends, and the second repeats them and must add
    // no line.
    send(later);
    send(later);
    // W2's time of 10:05 is before W1's 10:06, so it is said first although it stands last in the
    // list. W1's line counts the 5 filled before this program saw the order, which were not
    // announced themselves.
    EXPECT_EQ(ends(), (std::vector<std::string>{"Order W2 filled 4 @ 431.50", "Order W1 cancelled — 5 of 10 filled @ 300.00"}));
    EXPECT_TRUE(f.app.bells.rung.contains("W2"));
}

// TWS's open order without its status names no fill figures: the row keeps the 4 of 10 filled
// (on screen and in the journal), and the status that names them again is no new fill.
TEST(Lifecycle, AnUpdateWithoutFillFiguresKeepsTheFillsKnown) {
    // The sequence is no fills, 4 of 10, no figures, 4 of 10 again. If the third update reset the
    // row to 0, the fourth would look like a fresh fill of 4 and be announced a second time;
    // keeping the 4 leaves it with nothing new to say.
    Fixture f;
    f.connect();
    auto send = [&](Order o) {
        (void)f.events->send(BrokerEvent::Orders{"A", {std::move(o)}});
        (void)update(f.app);
    };
    auto working = [] { return order("W1").instrument("AAPL").side("SELL").status("WORKING").quantity(10); };
    send(working());
    send(working().filled(190.0, 4));
    send(working());
    EXPECT_EQ(f.app.state.session_orders.find("W1")->filledQuantity, 4.0);
    EXPECT_EQ(f.app.state.session_orders.find("W1")->averagePrice, 190.0);
    send(working().filled(190.0, 4));
    std::vector<std::string> said;
    for (const auto& l : f.app.line.log.lines()) {
        if (l.text.starts_with("Order W1")) said.push_back(l.text);
    }
    EXPECT_EQ(said, std::vector<std::string>{"Order W1 filled 4 of 10 @ 190.00"});
}

TEST(Lifecycle, SelectionsFollowTheirRowAndTheCursorSymbolIsSubscribedOnce) {
    Fixture f;
    // Replaced before the connect, so that every want of this session meets a delay of zero and
    // each cursor move shows up in the broker's list of subscriptions.
    f.app.feed.subscriptions = SubscriptionRegistry(std::chrono::milliseconds(0));  // every move subscribes
    f.connect();
    auto positions = [&](std::vector<std::string> symbols) {
        std::vector<Position> list;
        for (auto& s : symbols) list.push_back(position(s));
        (void)f.events->send(BrokerEvent::Positions{"A", std::move(list)});
        (void)update(f.app);
    };
    positions({"AAPL", "MSFT", "TSLA"});
    EXPECT_EQ(f.app.screen.positions_table.selected, 0u) << "the first row as soon as there are rows";
    EXPECT_EQ(f.app.screen.active_symbol, "AAPL");

    normal_key(f.app, build_session_view(f.app), KeyEvent::of('j'));
    EXPECT_EQ(f.app.screen.positions_table.selected, 1u) << "down from the first row is the second";
    (void)update(f.app);
    EXPECT_EQ(f.app.screen.active_symbol, "MSFT");

    positions({"NVDA", "AAPL", "MSFT", "TSLA"});
    // The selection follows the symbol and not the index: with NVDA placed on top, MSFT moves from
    // row 1 to row 2 and the cursor goes with it.
    EXPECT_EQ(f.app.screen.positions_table.selected, 2u) << "a row arriving above leaves MSFT selected";
    EXPECT_EQ(f.app.screen.active_symbol, "MSFT");
    positions({"AAPL", "TSLA"});
    // MSFT was row 2 of 4 and two rows are left, so the index falls back to the last one, 1. The
    // active symbol stays as it was: a symbol that changed by itself could send the trader's next
    // order to the wrong instrument.
    EXPECT_EQ(f.app.screen.positions_table.selected, 1u) << "MSFT went: the nearest row";
    EXPECT_EQ(f.app.screen.active_symbol, "MSFT") << "a row that went is no move of the trader's";
    // Up to AAPL and down again to TSLA, with an update after each key because it is the update
    // that takes the symbol under the cursor. Landing on the row the cursor already stood on now
    // counts, since the trader moved there.
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('k'));
    (void)update(f.app);
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('j'));
    (void)update(f.app);
    EXPECT_EQ(f.app.screen.active_symbol, "TSLA") << "the cursor moved by the trader takes the symbol again";
    // Subscriptions are sent off the loop's thread, so the recorded list is complete only once the
    // pending calls are done.
    kesmarin::testing::finish_calls(f.app);
    EXPECT_EQ(f.handle->subscriptions, (std::vector<std::vector<std::string>>{{"AAPL", "TSLA", "MSFT"}, {"NVDA"}}))
        << "every position's symbol streams, the active one first, each asked for once";

    // A scroll position left over from a longer table. With no rows it must go back to 0, or rows
    // arriving later would start out of view.
    f.app.screen.positions_table.offset = 3;
    positions({});
    EXPECT_FALSE(f.app.screen.positions_table.selected);
    EXPECT_EQ(f.app.screen.positions_table.offset, 0u);
    EXPECT_EQ(f.app.screen.active_symbol, "TSLA") << "the active symbol is never cleared by the cursor";

    // Orders, newest first: a newer order arriving on top leaves the same order selected.
    (void)f.events->send(BrokerEvent::Orders{"A", {order("1").instrument("OLD").time("2026-12-15T09:00:00Z"),
                                                   order("2").instrument("NEW").time("2026-12-15T10:00:00Z")}});
    (void)update(f.app);
    normal_key(f.app, build_session_view(f.app), KeyEvent::of(NamedKey::Tab));
    EXPECT_TRUE((f.app.screen.focus == Focus::Orders));
    EXPECT_EQ(f.app.screen.orders_table.selected, 0u);
    (void)update(f.app);
    EXPECT_EQ(f.app.screen.active_symbol, "NEW");
    (void)f.events->send(BrokerEvent::Orders{"A", {order("3").instrument("NEWER").time("2026-12-15T11:00:00Z")}});
    const SessionView view = update(f.app);
    // Order 3 has the latest time and takes row 0, which pushes order 2 from row 0 to row 1. The
    // view returned by the update must already have the selection moved, since the keys act on its
    // `selected_order`.
    EXPECT_EQ(f.app.screen.orders_table.selected, 1u);
    ASSERT_TRUE(view.selected_order);
    EXPECT_EQ(view.selected_order->orderChainId, "2") << "the cursor stays on the order it was on";
    EXPECT_EQ(f.app.screen.active_symbol, "NEW");
}

// Walks the picker through a block made by the app itself, a switch that succeeds, and two that
// the broker's side turns down. The block is decided before any call, which is why `switched` is
// still empty and the picker stays open for another choice.
TEST(Lifecycle, AccountPickerFollowsTheLiveAccountRule) {
    Fixture f;
    f.connect();
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('a'));
    EXPECT_EQ(f.app.screen.mode, Mode::AccountPicker);
    EXPECT_EQ(f.app.screen.account_picker_index, 0u);

    account_picker_key(f.app, KeyEvent::of(NamedKey::Down));  // L: live
    account_picker_key(f.app, KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(f.app.line.text, "Blocked: L is a live account (enable allow_live to trade live)");
    EXPECT_EQ(f.app.screen.mode, Mode::AccountPicker);
    EXPECT_TRUE(f.handle->switched.empty());

    account_picker_key(f.app, KeyEvent::of('j'));  // P: paper
    // A row of the old account, put in so that the switch has something to clear.
    f.app.state.session_orders.merge(order("x"));
    kesmarin::testing::finish_calls(f.app);
    // Taken after the connect's own calls have finished, so that the one extra request counted
    // later can only come from the switch.
    const std::size_t histories = f.handle->history_requests.size();  // the connect asked once
    account_picker_key(f.app, KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(f.app.line.text, "Switching to P…");
    EXPECT_EQ(f.app.screen.mode, Mode::Normal);
    kesmarin::testing::finish_calls(f.app);  // the broker takes the switch
    EXPECT_EQ(f.app.line.text, "Switched to P");
    EXPECT_TRUE(f.app.state.session_orders.empty());
    ASSERT_TRUE(f.app.state.current_account);
    EXPECT_EQ(f.app.state.current_account->id, "P") << "the header shows the traded account at once";
    EXPECT_TRUE(f.app.state.positions.empty()) << "the old account's positions are gone";
    (void)f.events->send(BrokerEvent::Positions{"A", {position("OLD")}});
    (void)update(f.app);
    EXPECT_TRUE(f.app.state.positions.empty()) << "late updates of the old account are not shown as P's";
    ASSERT_EQ(f.handle->history_requests.size(), histories + 1);
    // The pair is the start and the end of the span asked for; an empty or reversed span would
    // bring no orders.
    EXPECT_LT(f.handle->history_requests.back().first, f.handle->history_requests.back().second);

    f.app.config.account.allow_live = true;
    f.handle->switch_error = Error::http("nope");
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('a'));
    EXPECT_EQ(f.app.screen.account_picker_index, 2u) << "the picker opens on the current account, now P";
    account_picker_key(f.app, KeyEvent::of(NamedKey::Up));  // L
    EXPECT_EQ(f.app.screen.account_picker_index, 1u);
    account_picker_key(f.app, KeyEvent::of(NamedKey::Enter));
    kesmarin::testing::finish_calls(f.app);
    EXPECT_EQ(f.app.line.text, "Switch to L failed: HTTP error: nope");
    // The setting was changed while this session was running, and the session still carries its
    // own guard. That refusal gets a line of its own, since "failed" would not tell the trader
    // that a new connect is needed.
    f.handle->switch_error = Error::live_account_guard("L", false);  // allowed since this session began
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('a'));
    account_picker_key(f.app, KeyEvent::of(NamedKey::Up));
    account_picker_key(f.app, KeyEvent::of(NamedKey::Enter));
    kesmarin::testing::finish_calls(f.app);
    EXPECT_EQ(f.app.line.text, "Switch to L refused: it is a live account, and allow_live takes effect at the next connect");
    f.handle->switch_error = Error::http("nope");
    EXPECT_EQ(f.app.state.current_account->id, "P") << "a refused switch changes nothing";
    // The refused switch did reach the broker, unlike the blocked one at the start: it is the
    // answer and not the call that leaves P in place.
    EXPECT_EQ(f.handle->switched.back(), "L");
    EXPECT_EQ(f.app.screen.mode, Mode::Normal);

    normal_key(f.app, build_session_view(f.app), KeyEvent::of('a'));
    account_picker_key(f.app, KeyEvent::of('q'));
    EXPECT_EQ(f.app.screen.mode, Mode::Normal);
}

TEST(Lifecycle, KeysWithoutASession) {
    App app{Config{}};
    normal_key(app, build_session_view(app), KeyEvent::of('a'));
    EXPECT_EQ(app.line.text, "Not connected — press c to connect");
    normal_key(app, build_session_view(app), KeyEvent::of('d'));
    EXPECT_EQ(app.line.text, "Not connected");
    normal_key(app, build_session_view(app), KeyEvent::of('k'));
    EXPECT_FALSE(app.screen.positions_table.selected) << "empty table: nothing moves";
    // True is the request to quit; it needs no session and asks for no confirmation here.
    EXPECT_TRUE(normal_key(app, build_session_view(app), KeyEvent::of('q')));
}

// A reconnect that logs in but cannot start its stream waits for the next attempt, not the next
// loop iteration.
TEST(Reconnect, AnAttemptWhoseStreamFailsSchedulesTheNext) {
    // With a first delay of 5 s the second attempt cannot come round at once. Were it not
    // scheduled, the loop would log in again on every iteration for as long as the stream refused.
    Fixture f;
    f.app.seams.reconnect_timings = {std::chrono::seconds(5), std::chrono::hours(1), 0.0};
    f.app.seams.connector = [handle = f.handle](Config, ConnectProgress) -> Result<BrokerSession> {
        return BrokerSession{AppState(), handle, std::make_unique<ScriptedStreamer>(std::nullopt)};
    };
    // Puts the app into the lost state by hand, so no session or stream is needed to get there;
    // `reconnect_now` then makes attempt 1 without waiting for its delay.
    f.app.connection.now.emplace<Lost>();
    begin_reconnecting(f.app);
    reconnect_now(f.app);
    f.wait_until([&] { return f.app.connection.reconnecting() && f.app.connection.reconnecting()->attempt == 2; });
    EXPECT_GT(f.app.connection.reconnecting()->next_try, std::chrono::steady_clock::now());
    // `rfind` with position 0 can match only at the very start, which makes this a test of the
    // prefix; the rest of the line tells when the next attempt is due.
    EXPECT_EQ(f.app.line.text.rfind("Reconnect attempt 1 failed: Stream failed: WebSocket error: stream refused", 0), 0u)
        << f.app.line.text;
}

// A reconnect comes back to the account that was traded (P after a switch), not to the configured
// or first one; one that cannot select it fails with the reason. A disconnect forgets it.
TEST(Reconnect, ComesBackToTheAccountThatWasTraded) {
    Fixture f;
    f.app.seams.reconnect_timings = {std::chrono::milliseconds(10), std::chrono::milliseconds(10), 0.0};
    f.connect();
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('a'));
    account_picker_key(f.app, KeyEvent::of('j'));
    account_picker_key(f.app, KeyEvent::of('j'));  // P: paper
    account_picker_key(f.app, KeyEvent::of(NamedKey::Enter));
    kesmarin::testing::finish_calls(f.app);
    ASSERT_EQ(f.app.line.text, "Switched to P");

    // The accounts the connector was asked for, from the connection threads.
    struct Asked {
        // The connector runs on a connection thread while the test reads from its own, so each
        // access to `ids` takes this lock.
        std::mutex mutex;
        std::vector<std::optional<std::string>> ids;
        std::optional<std::string> first() {
            std::lock_guard lock(mutex);
            return ids.empty() ? std::optional<std::string>("<none>") : ids.front();
        }
        void clear() {
            std::lock_guard lock(mutex);
            ids.clear();
        }
    };
    auto asked = std::make_shared<Asked>();
    f.app.seams.connector = [asked](Config c, ConnectProgress) -> Result<BrokerSession> {
        std::lock_guard lock(asked->mutex);
        asked->ids.push_back(c.account.id);
        return fail(Error::http("Switch to account P refused: HTTP 403"));
    };
    { auto gone = std::move(*f.events); }
    f.events.reset();
    (void)update(f.app);
    // Attempt 1 was already scheduled with the 10 ms delay when the loss was taken; the hour
    // applies to the one after it. The line about attempt 1 therefore stays put while it is
    // checked.
    f.app.seams.reconnect_timings.first = f.app.seams.reconnect_timings.longest = std::chrono::hours(1);  // one attempt only
    f.wait_until([&] { return f.app.line.text.starts_with("Reconnect attempt 1 failed"); });
    EXPECT_EQ(asked->first(), "P") << "the traded account, not the configured one";
    EXPECT_THAT(f.app.line.text, HasSubstr("Reconnect attempt 1 failed: HTTP error: Switch to account P refused"));
    EXPECT_TRUE(f.handle->placed.empty() && f.handle->cancelled.empty()) << "nothing sent";

    normal_key(f.app, build_session_view(f.app), KeyEvent::of('d'));
    // Forgets the ids of the reconnect, so that `first` tells what the next connect asks for.
    asked->clear();
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('c'));
    f.wait_until([&] { return f.app.line.text.starts_with("Connection failed"); });
    // The default Config names no account. Had the disconnect not forgotten the traded one, this
    // would still be P.
    EXPECT_EQ(asked->first(), std::nullopt) << "a new connect after d takes the configured account";
}

// A switch whose answer the link lost: the reconnect trades the account it traded (A), and the
// dead session's answer, when it comes at last, says nothing and changes nothing.
TEST(Reconnect, ADeadSessionsLateSwitchAnswerSaysNothing) {
    Fixture f;
    f.app.seams.reconnect_timings = {std::chrono::milliseconds(10), std::chrono::milliseconds(10), 0.0};
    auto streams = std::make_shared<std::vector<Sender<BrokerEvent>>>();
    f.app.seams.connector = [handle = f.handle, streams](Config, ConnectProgress) -> Result<BrokerSession> {
        AppState state;
        state.apply(BrokerEvent::Accounts{{account("A", true), account("P", true)}, account("A", true)});
        auto [tx, rx] = channel<BrokerEvent>();
        streams->push_back(std::move(tx));
        return BrokerSession{std::move(state), handle, std::make_unique<ScriptedStreamer>(std::move(rx))};
    };
    std::promise<void> answer;
    // The broker's switch call waits on this gate, which keeps its answer out for as long as the
    // test wants, past the loss and the reconnect.
    f.handle->switch_gate = answer.get_future().share();
    f.connect();
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('a'));
    account_picker_key(f.app, KeyEvent::of('j'));  // P
    account_picker_key(f.app, KeyEvent::of(NamedKey::Enter));
    ASSERT_EQ(f.app.line.text, "Switching to P…");
    // Remembered because the old session still counts as connected until an update notices the
    // loss: without a higher number of sessions, the wait below would be over before anything
    // happened.
    const auto sessions = f.app.connection.sessions;
    streams->clear();  // the link is lost while the switch waits for its answer
    // The reconnect is quick: its state between may pass within one turn of the loop.
    f.wait_until([&] { return f.app.connection.connected() != nullptr && f.app.connection.sessions > sessions; });
    ASSERT_EQ(f.app.line.text, "Reconnected to DXtrade");
    answer.set_value();
    f.wait_until([&] {
        // The switch is recorded by the thread that makes the broker's calls, so the list is read
        // under the handle's own mutex.
        std::lock_guard lock(f.handle->mutex);
        return !f.handle->switched.empty();
    });
    // The call has been recorded but its outcome may still be on the way. Fifty iterations, 2 ms
    // apart, give it about 100 ms to arrive and be applied, if the app were to apply it.
    for (int i = 0; i < 50; ++i) {
        (void)update(f.app);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(f.app.line.text, "Reconnected to DXtrade");
    EXPECT_EQ(f.app.state.current_account_id(), "A");
    // Looks through the whole log as well: a "Switched" line that another line had covered would
    // not show in the current text.
    for (const auto& line : f.app.line.log.lines()) EXPECT_FALSE(line.text.starts_with("Switched")) << line.text;
}

// Pins down the order of the steps in the formula, since the limit applies both before and after
// the jitter.
TEST(Reconnect, TheBackoffDoublesToItsLimitWithJitter) {
    const ReconnectTimings t;  // 1 s doubling to 30 s, jitter 20 %
    struct Case {
        int attempt;
        double spread;
        long long ms;
    };
    // Attempt 5 gives 1000 doubled four times, 16000 ms; attempt 6 would be 32000 and is held at
    // 30000. A spread of -1 then takes 20 % off the limited value, 24000 and not 25600, while +1
    // is held at 30000 again. A spread of 9 counts as 1, hence 1200, and attempt 40 shows that the
    // doubling does not overflow.
    const Case cases[] = {{1, 0, 1000},  {2, 0, 2000},   {3, 0, 4000},   {5, 0, 16000}, {6, 0, 30000},
                          {40, 0, 30000}, {1, 1, 1200},  {1, -1, 800},   {5, 1, 19200}, {6, 1, 30000},
                          {6, -1, 24000}, {7, -1, 24000}, {2, 0.5, 2200}, {1, 9, 1200}};
    for (const Case& c : cases) {
        EXPECT_EQ(reconnect_delay(t, c.attempt, c.spread).count(), c.ms) << c.attempt << " " << c.spread;
    }
}

// A lost session comes back by itself: attempts follow the backoff, "c" tries at once, "d" stops
// the retries, a refused login stops them with its reason, and a success renews what is streamed.
TEST(Reconnect, AttemptsUntilTheSessionIsBackOrTheTraderStopsThem) {
    Fixture f;
    f.app.seams.reconnect_timings = {std::chrono::milliseconds(20), std::chrono::milliseconds(80), 0.0};
    f.app.feed.subscriptions = SubscriptionRegistry(std::chrono::milliseconds(0));
    f.connect();
    f.app.screen.active_symbol.reset();
    (void)f.events->send(BrokerEvent::Positions{"A", {position("AAPL")}});
    f.wait_until([&] { return f.app.screen.active_symbol == "AAPL"; });
    kesmarin::testing::finish_calls(f.app);
    // Atomic because the connection threads add to it while the test reads it, and shared so that
    // it lives as long as the last of those threads needs it.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    f.app.seams.connector = [attempts](Config, ConnectProgress) -> Result<BrokerSession> {
        ++*attempts;
        return fail(Error::http("down"));
    };

    { auto gone = std::move(*f.events); }
    f.events.reset();
    (void)update(f.app);
    ASSERT_TRUE(f.app.connection.reconnecting());
    EXPECT_EQ(connection_state(f.app.connection), ConnectionState::Reconnecting);
    EXPECT_TRUE(badge_text(f.app).starts_with("RECONNECTING #1")) << badge_text(f.app);
    // Waits for the third result to be taken and not merely for the third call; from then on the
    // next attempt is number 4 at least.
    f.wait_until([&] { return *attempts >= 3 && !f.app.connection.connecting(); });
    EXPECT_GE(f.app.connection.reconnecting()->attempt, 4);
    EXPECT_TRUE(f.app.line.text.starts_with("Reconnect attempt ")) << f.app.line.text;
    EXPECT_THAT(f.app.line.text, HasSubstr(" failed: HTTP error: down — next in "));

    // "d" stops the retries; nothing more is tried.
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('d'));
    EXPECT_FALSE(f.app.connection.reconnecting());
    const int tried = *attempts;
    // Longer than the longest delay of 80 ms, so a retry that had survived the "d" would be due by
    // the update that follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)update(f.app);
    EXPECT_EQ(*attempts, tried);

    // A refused login stops them with its reason.
    f.app.connection.now.emplace<Lost>();
    begin_reconnecting(f.app);
    // The kind of error decides: the http error above was tried again and again, while a failed
    // login would fail the same way each time, so it ends the retries.
    f.app.seams.connector = [](Config, ConnectProgress) -> Result<BrokerSession> { return fail(Error::login_failed("bad password")); };
    f.wait_until([&] { return !f.app.connection.reconnecting(); });
    EXPECT_EQ(f.app.line.text, "Reconnecting stopped: login failed: bad password");

    // "c" during a long wait tries at once; the session that comes back renews the subscriptions.
    f.app.seams.reconnect_timings.first = std::chrono::hours(1);
    f.app.seams.reconnect_timings.longest = std::chrono::hours(1);
    // Begun after the delays were set to an hour, so an attempt made within this test can only
    // come from pressing "c".
    begin_reconnecting(f.app);
    auto [tx, rx] = channel<BrokerEvent>();
    f.events.emplace(std::move(tx));
    auto shared_rx = std::make_shared<std::optional<Receiver<BrokerEvent>>>(std::move(rx));
    f.app.seams.connector = [handle = f.handle, shared_rx](Config, ConnectProgress) -> Result<BrokerSession> {
        // The new session brings an empty state without positions. The subscription that reaches
        // the broker again must therefore come from what the app still wants.
        return BrokerSession{AppState(), handle, std::make_unique<ScriptedStreamer>(std::move(*shared_rx))};
    };
    f.app.screen.active_symbol = "AAPL";
    f.app.feed.subscriptions.want_only("cursor", std::string("AAPL"), Feed::Quote, std::chrono::steady_clock::now());
    // Taken before the reconnect, so that the renewed request is told from the one the first
    // session made for the same symbol.
    const std::size_t subscribed = f.handle->subscriptions.size();
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('c'));
    EXPECT_TRUE(f.app.connection.connecting()) << "tried at once";
    f.wait_until([&] { return !f.app.connection.connecting(); });
    EXPECT_EQ(f.app.line.text, "Reconnected to DXtrade");
    EXPECT_FALSE(f.app.connection.reconnecting());
    EXPECT_EQ(connection_state(f.app.connection), ConnectionState::Connected);
    (void)update(f.app);
    kesmarin::testing::finish_calls(f.app);
    ASSERT_GT(f.handle->subscriptions.size(), subscribed);
    EXPECT_EQ(f.handle->subscriptions.back(), std::vector<std::string>{"AAPL"}) << "renewed for the new session";
}

// A fixture whose next connects hand over `snapshot` as the session's orders of A, each with a
// new event channel (`events`).
struct Reconnecting : Fixture {
    // Edit the list before calling `next_session` or `reconnect`: the connector gets a copy when
    // it is built, and later changes do not reach it.
    std::shared_ptr<std::vector<Order>> snapshot = std::make_shared<std::vector<Order>>();

    Reconnecting() {
        app.seams.reconnect_timings = {std::chrono::milliseconds(5), std::chrono::milliseconds(5), 0.0};
        // Zero means that a row the broker does not list becomes unknown as soon as the calls are
        // answered; a test that wants to see rows being checked raises it.
        app.trading.safety.history_wait = std::chrono::milliseconds(0);
        next_session();
    }
    // Installs a connector with a new channel and a copy of the current snapshot. Replacing
    // `events` also destroys the old sender, so calling this during a live session ends that
    // session's stream.
    void next_session() {
        auto [tx, rx] = channel<BrokerEvent>();
        events.emplace(std::move(tx));
        auto shared_rx = std::make_shared<std::optional<Receiver<BrokerEvent>>>(std::move(rx));
        app.seams.connector = [handle = handle, shared_rx, orders = *snapshot](Config, ConnectProgress) -> Result<BrokerSession> {
            AppState state;
            state.apply(BrokerEvent::Accounts{{account("A", true), account("P", true)}, account("A", true)});
            state.apply(BrokerEvent::Orders{"A", orders});
            return BrokerSession{std::move(state), handle, std::make_unique<ScriptedStreamer>(std::move(*shared_rx))};
        };
    }
    // Drops the link and runs the loop until the reconnect's session is in and its calls answered.
    void reconnect() {
        next_session();
        // First the loss and then the return. The second condition alone would hold for the old
        // session before the loop had noticed that its stream was gone.
        wait_until([&] { return app.connection.lost(); });
        wait_until([&] { return !app.connection.lost() && !app.connection.connecting() && app.connection.handle(); });
        // The recheck asks the broker for the day's orders, so the rows are settled only when
        // these calls are answered and one more update has run.
        kesmarin::testing::finish_calls(app);
        (void)update(app);
    }
    void drop_link() {
        auto gone = std::move(*events);
        events.reset();
    }
    // Gives the status as the orders table words it: a doubt about the row, such as CHECKING or
    // UNKNOWN, goes before the stored status. Nullopt means that no row has this key, which is
    // different from a row in doubt.
    std::optional<std::string> shown_status(const std::string& key) {
        const SessionView view = build_session_view(app);
        for (const PackedOrder* o : view.orders) {
            if (order_key(*o) == key) {
                return std::string(doubt_word(app.trading, key).value_or(status_word(o->unpack().status)));
            }
        }
        return std::nullopt;
    }
};

TEST(Reconcile, EachRowOfTheLostSessionIsConfirmedFoundFinishedOrUnknown) {
    Reconnecting f;
    *f.snapshot = {order("W1").instrument("AAPL").status("WORKING"), order("W2").instrument("MSFT").status("WORKING"),
                   order("W3").instrument("TSLA").status("WORKING"),
                   order("W0").instrument("IBM").status("FILLED").filled(150.25, 10)};
    f.next_session();
    f.connect();
    kesmarin::testing::finish_calls(f.app);
    ASSERT_EQ(f.app.state.session_orders.size(), 4u);

    // Meanwhile W1 filled, W3 went without trace; the broker lists W2 as working and W1 among
    // the day's finished orders.
    *f.snapshot = {order("W2").instrument("MSFT").status("WORKING")};
    // Makes the broker answer the request for history with the orders given here; the next test
    // leaves it off and stands for a broker that pushes them over the stream.
    f.handle->fetches = true;
    f.handle->history_orders = {order("W1").instrument("AAPL").status("FILLED"),
                                order("W0").instrument("IBM").status("FILLED")};  // a record without its price
    f.drop_link();
    f.reconnect();
    EXPECT_EQ(f.shown_status("W1"), "FILLED");
    EXPECT_EQ(f.shown_status("W2"), "WORKING");
    // W2 is in the new session's list and W1 in the history; W3 is in neither. Its last known
    // WORKING cannot be shown as current, and nothing says that it ended, so it is UNKNOWN.
    EXPECT_EQ(f.shown_status("W3"), "UNKNOWN");
    EXPECT_EQ(f.app.state.session_orders.find("W0")->averagePrice, 150.25) << "a finished row keeps its fill";
    EXPECT_EQ(f.app.line.text, "Unknown since the reconnect: W3 (TSLA) — not listed by the broker now");

    normal_key(f.app, build_session_view(f.app), KeyEvent::of('K'));
    ASSERT_EQ(f.app.screen.mode, Mode::Confirm);
    // Only W2 is counted: W1 is filled, W0 was finished before, and W3 is left out because its
    // state is not known.
    EXPECT_EQ(f.app.screen.confirmation->question, "Cancel all 1 working order on A?") << "W3 is not acted on blindly";

    // A later word of the broker on W3 settles it.
    confirmation_key(f.app, KeyEvent::of('n'));
    (void)f.events->send(BrokerEvent::Orders{"A", {order("W3").instrument("TSLA").status("CANCELLED")}});
    f.wait_until([&] { return f.shown_status("W3") == "CANCELLED"; });
}

TEST(Reconcile, ABrokerThatPushesTheDayKeepsRowsCheckingUntilItsListComes) {
    Reconnecting f;
    *f.snapshot = {order("W1").instrument("AAPL").status("WORKING")};
    f.next_session();
    f.connect();
    kesmarin::testing::finish_calls(f.app);

    *f.snapshot = {};
    // With an hour to wait for the stream's list, the row stays in the checking state until the
    // test sends one.
    f.app.trading.safety.history_wait = std::chrono::hours(1);
    f.drop_link();
    f.reconnect();
    EXPECT_EQ(f.shown_status("W1"), "CHECKING") << "never WORKING until the broker says so now";
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('F'));
    // The key is refused as a whole while a row is in doubt, before any question is asked: acting
    // on orders that may already have ended could do more than the trader meant.
    EXPECT_EQ(f.app.line.text, "Refused: 1 order is still being checked since the reconnect");
    EXPECT_NE(f.app.screen.mode, Mode::Confirm);

    // The pushed history lists it cancelled while the link was down.
    (void)f.events->send(BrokerEvent::Orders{"A", {order("W1").instrument("AAPL").status("CANCELLED")}});
    f.wait_until([&] { return f.shown_status("W1") == "CANCELLED"; });
    EXPECT_FALSE(recheck_refusal(f.app.trading));

    // A refresh checks again what is not finished; the wait for the stream ends it as unknown.
    (void)f.events->send(BrokerEvent::Orders{"A", {order("W4").instrument("IBM").status("WORKING")}});
    f.wait_until([&] { return f.app.state.session_orders.contains("W4"); });
    f.app.trading.safety.history_wait = std::chrono::milliseconds(0);
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('r'));
    // The doubt is set by the key itself, before any answer. With the wait now at zero, the same
    // row turns to UNKNOWN once the calls are done, because no list names it again.
    EXPECT_EQ(f.shown_status("W4"), "CHECKING");
    kesmarin::testing::finish_calls(f.app);
    f.wait_until([&] { return f.shown_status("W4") == "UNKNOWN"; });
    EXPECT_EQ(f.app.line.text, "Unknown since the refresh: W4 (IBM) — not listed by the broker now");
}

// The switch's answer and the stream's switch event, in either order, with the new account's
// rows between them: exactly the new account's rows stay.
TEST(Switch, EitherOrderOfAnswerAndStreamEventLeavesTheNewAccountsRows) {
    // Both orders are possible because the answer comes from the call and the event from the
    // stream, on separate channels. The new account's rows are sent between them, so clearing the
    // tables a second time, at whichever sign comes later, would lose them.
    for (const bool stream_first : {true, false}) {
        SCOPED_TRACE(stream_first ? "stream first" : "answer first");
        Fixture f;
        f.connect();
        (void)f.events->send(BrokerEvent::Orders{"A", {order("A1").instrument("AAPL").status("WORKING")}});
        f.wait_until([&] { return f.app.state.session_orders.contains("A1"); });
        // Finishes the calls of the connect, so the switch is the one answer still out when the
        // events are sent.
        kesmarin::testing::finish_calls(f.app);

        normal_key(f.app, build_session_view(f.app), KeyEvent::of('a'));
        account_picker_key(f.app, KeyEvent::of('j'));
        account_picker_key(f.app, KeyEvent::of('j'));  // P
        account_picker_key(f.app, KeyEvent::of(NamedKey::Enter));
        if (stream_first) (void)f.events->send(BrokerEvent::AccountSwitched{"P"});
        (void)f.events->send(BrokerEvent::Orders{"P", {order("P1").instrument("MSFT").status("WORKING"),
                                                        order("P2").instrument("IBM").status("WORKING")}});
        (void)f.events->send(BrokerEvent::Positions{"P", {position("MSFT").quantity(10)}});
        (void)f.events->send(BrokerEvent::Orders{"P", {order("P1").instrument("MSFT").status("FILLED")}});
        (void)f.events->send(BrokerEvent::Orders{"A", {order("A2").instrument("AAPL").status("WORKING")}});
        // Takes the stream's events alone; the switch's answer waits for `finish_calls`. In the
        // answer-first case the rows of P thus arrive before the app has heard from either side
        // that P is now the account.
        while (drain_events(f.app)) {}
        kesmarin::testing::finish_calls(f.app);  // the switch's answer
        if (!stream_first) {
            (void)f.events->send(BrokerEvent::AccountSwitched{"P"});
            while (drain_events(f.app)) {}
        }
        (void)update(f.app);
        EXPECT_EQ(f.app.line.text, "Switched to P");
        std::set<std::string> keys;
        for (const auto& [key, o] : f.app.state.session_orders) keys.insert(key);
        // A1 is from before the switch and A2 is a late update of the old account, so both must be
        // gone. P1 and P2 came early and must stay, with P1 at its later status, FILLED.
        EXPECT_EQ(keys, (std::set<std::string>{"P1", "P2"}));
        EXPECT_EQ(f.app.state.session_orders.find("P1")->status, "FILLED");
        ASSERT_EQ(f.app.state.positions.size(), 1u);
        EXPECT_FALSE(f.app.state.positions_loading || f.app.state.orders_loading);
    }
}

// After a switch the tables are empty because nothing has come yet, not because the account is
// flat. The titles say so, and the two keys are refused, since they would otherwise act on an
// empty picture of an account that may hold positions.
TEST(Switch, TheTablesSayLoadingAndThePanicKeysWaitUntilTheNewAccountsListsCome) {
    Fixture f;
    f.connect();
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('a'));
    account_picker_key(f.app, KeyEvent::of('j'));
    account_picker_key(f.app, KeyEvent::of('j'));  // P
    account_picker_key(f.app, KeyEvent::of(NamedKey::Enter));
    kesmarin::testing::finish_calls(f.app);
    ASSERT_EQ(f.app.line.text, "Switched to P");
    term::Buffer screen({0, 0, 130, 24});
    render(f.app, screen);
    std::string text;
    for (const std::string& row : kesmarin::testing::rows_of(screen, {0, 0, 130, 24})) text += row + "\n";
    EXPECT_THAT(text, HasSubstr("Positions (0) — Tab:switch loading…"));
    EXPECT_THAT(text, HasSubstr("Orders (0) loading…"));
    for (const char key : {'K', 'F'}) {
        normal_key(f.app, build_session_view(f.app), KeyEvent::of(key));
        EXPECT_EQ(f.app.line.text, "Refused: the positions and orders of P are still loading");
        EXPECT_NE(f.app.screen.mode, Mode::Confirm);
    }
    (void)f.events->send(BrokerEvent::Positions{"P", {}});
    (void)f.events->send(BrokerEvent::Orders{"P", {}});
    // Both lists sent are empty, and they still end the loading: it is the arrival that counts.
    // "K" can then truthfully say that there are no working orders.
    f.wait_until([&] { return !f.app.state.positions_loading && !f.app.state.orders_loading; });
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('K'));
    EXPECT_EQ(f.app.line.text, "No working orders on P");
}

}  // namespace
}  // namespace kesmarin::tui

namespace kesmarin::tui {
namespace {

// NVDA's quote is 41 s old when `!` waits for a fresh one; TWS's first tick after the subscription
// is the bid alone: the ask of 41 s ago stays old and prices nothing, until the ask itself comes.
TEST(Lifecycle, AFreshBidIsNoFreshAskForABuy) {
    Fixture f;
    // A clock set inside regular trading hours, so the test gives the same result at any time of
    // day; it is set before the connect so that the whole session runs on it.
    f.app.seams.clock = &kesmarin::testing::in_regular_session();
    f.connect();
    f.app.state.quotes["NVDA"] = {170.99, 171.02, 171.0, std::nullopt, std::nullopt, "NVDA"};
    // Measured on the app's own clock, since the age of a quote is judged by it; the real time
    // would give some other age than 41 s.
    f.app.feed.quote_times["NVDA"] = f.app.seams.clock->now() - std::chrono::seconds(41);
    make_active(f.app, "NVDA");
    (void)update(f.app);
    normal_key(f.app, build_session_view(f.app), KeyEvent::of('!'));
    // The order has not been sent: the key left it waiting for a fresh quote. The current line is
    // printed on failure because it would give the reason for a refusal.
    ASSERT_EQ(f.app.trading.quote_waits.size(), 1u) << f.app.line.text;

    PriceQuote bid;
    bid.symbol = "NVDA";
    bid.bid = 166.70;
    (void)f.events->send(BrokerEvent::PriceUpdate{bid});
    (void)update(f.app);
    kesmarin::testing::finish_calls(f.app);
    // The tick sets the bid and leaves the ask empty. Counting the quote as fresh as a whole would
    // let the buy go out at the old 171.02, over 4 above the bid of 166.70.
    EXPECT_EQ(f.app.trading.quote_waits.size(), 1u) << "the buy still waits for an ask";
    EXPECT_TRUE(f.handle->placed.empty());

    PriceQuote ask;
    ask.symbol = "NVDA";
    ask.bid = 166.70;
    ask.ask = 166.72;
    (void)f.events->send(BrokerEvent::PriceUpdate{ask});
    // The waiting order is released by an update and placed by a call off the loop's thread, so
    // each turn also finishes the calls before it looks for the order.
    f.wait_until([&] {
        kesmarin::testing::finish_calls(f.app);
        return !f.handle->placed.empty();
    });
    EXPECT_EQ(f.handle->placed.at(0).limit, 166.72) << "the fresh ask, not the old 171.02";
}

}  // namespace
}  // namespace kesmarin::tui
