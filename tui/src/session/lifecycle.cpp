#include "session/lifecycle.hpp"

#include <algorithm>
#include <cmath>

#include "session/broker_calls.hpp"
#include "session/connect_versions.hpp"
#include "session/day_record.hpp"
#include "screen/cells.hpp"
#include "session/connection_state.hpp"
#include "app/debug_log.hpp"
#include "trading/order_recheck.hpp"
#include "trading/order_change.hpp"
#include "trading/order_ends.hpp"
#include "trading/order_sending.hpp"
#include "trading/short_locates.hpp"
#include "popups/confirmation.hpp"
#include "popups/order_entry_dialog.hpp"
#include "session/reconnect.hpp"
#include "kesmarin/account_guard.hpp"
#include "kesmarin/commissions.hpp"
#include "kesmarin/diag.hpp"

namespace kesmarin::tui {

namespace {

// A connect ended without a session: after a loss the last known picture stays.
void end_attempt(App& app) {
    if (Lost* lost = app.connection.lost()) {
        lost->attempt.reset();
    } else {
        app.connection.now.emplace<Disconnected>();
    }
}

}  // namespace

void start_connect(App& app) {
    const std::string_view name = broker_label(app.config.broker.broker_type);
    if (app.connection.reconnecting()) {
        app.say(fmt::format("Reconnecting to {} (attempt {})…", name, app.connection.reconnecting()->attempt));
    } else {
        app.say(fmt::format("Connecting to {}…", name));
    }
    auto [tx, rx] = channel<Result<BrokerSession>>();
    rx.notify_to(app.wakeup);
    auto [steps_tx, steps_rx] = channel<std::string>();
    steps_rx.notify_to(app.wakeup);
    // When the thread cannot start, its sender is gone with it: the loop reports the attempt as dead.
    // A reconnect comes back to the account that was traded, and the live-account guard judges it
    // again; it never falls back to another.
    Config config = app.config;
    if (app.connection.reconnecting() && app.connection.traded_account) config.account.id = app.connection.traded_account;
    auto thread = start_thread("connect", [connector = app.seams.connector, config = std::move(config), tx = std::move(tx),
                                           steps = std::move(steps_tx)]() mutable {
        (void)tx.send(connector(std::move(config), [&steps](std::string_view step) { (void)steps.send(std::string(step)); }));
    });
    ConnectAttempt attempt{std::move(rx), std::move(steps_rx), thread ? std::move(*thread) : OwnedThread{}};
    if (Lost* lost = app.connection.lost()) {
        lost->attempt.emplace(std::move(attempt));
    } else {
        app.connection.now.emplace<Connecting>(std::move(attempt));
    }
}

namespace {

// A new session streams nothing yet and may have missed orders: everything wanted is subscribed
// again, and today's orders are asked for.
void renew_session_data(App& app) {
    app.feed.subscriptions.set_budget(app.connection.handle()->stream_limits());
    app.feed.subscriptions.renew(std::chrono::steady_clock::now());
    ask_order_history(app);
}

// A connect that logged in but could not start its session: a reconnect attempt schedules the
// next one (its time has passed: without a new one the loop would try again at once, for ever).
void report_failed_connect(App& app, const std::string& line) {
    if (app.connection.reconnecting()) {
        reconnect_failed(app, line, false);
    } else {
        app.say(line);
    }
}

// The journal tells the screen through the outcomes channel, which wakes the loop.
void start_journal(App& app) {
    auto listener = [tx = app.outcomes.first](journal::JournalNews news) {
        (void)tx.send([news = std::move(news)](App& now) {
            if (news.kind == journal::JournalNews::Kind::Failing) {
                now.line.warnings["journal"] = news.text;
            } else {
                now.line.warnings.erase("journal");
            }
            now.say(news.text);
        });
    };
    auto journal = journal::OrderLogger::start(app.seams.journal_path, std::move(listener), app.seams.journal_settings);
    if (journal) {
        app.journal.emplace(std::move(*journal));
    } else {
        app.line.warnings["journal"] = journal.error();
        debug_log("order logger failed: {}", journal.error());
    }
}

void take_session(App& app, BrokerSession session) {
    app.connection.broker_name = session.handle->broker_name();
    // The orders of the session before stay, with what the new one lists merged over them; the
    // fills the new one lists are realised from where the session before left the positions.
    OrderBook before = std::move(app.state.session_orders);
    FillLedger fills = std::move(app.state.fills);
    // A ledger carried over from the session before began with an earlier connect (perhaps on an
    // earlier day): only one anchored now says how this day began.
    const bool fresh_ledger = !fills.anchored();
    const std::string account = session.state.current_account_id().value_or("");
    const Millis day_start = session_day_start(app);
    // A program that starts again (or connects after d) begins with the day the journal kept:
    // its orders with their times, realised from how the day began when the journal knows it.
    bool restored = false;
    if (before.empty() && !fills.anchored() && !account.empty()) {
        RestoredDay day = restore_day(app, account, day_start);
        restored = !day.book.empty();
        before = std::move(day.book);
        if (day.start) {
            fills.anchor_at(*day.start);
            fills.add_as_written(day.updates);
        }
    }
    // A reconnect lists the whole day again. Only what moved since the session before is unpacked,
    // merged, realised and journaled: an order held as it is changes nothing, and a day's list
    // unpacked (and copied to the journal's writer) on each reconnect was a day's worth of memory.
    std::vector<Order> moved = orders_changing(before, session.state.session_orders);
    // TWS lists a working order without the commission its fills so far were charged, and may
    // list it before its status names its fills.
    keep_known_fills(before, moved);
    keep_known_commissions(before, moved);
    moved = orders_changing(before, moved);
    keep_entry_times(before, moved);
    std::vector<Order> journaled = connect_versions(before, session.setup_orders, account, moved);
    // In the order the ledger takes them: a restart realises the journal's rows as they stand.
    oldest_first(journaled);
    // What ended while the link was down is said once the session is, after its own line.
    OrderEndLines ended = order_ends(app, before, session.state.current_account_id().value_or(""), moved);
    before.merge(moved);
    fills.add(moved);
    // The chart's bars stay: those built from the prints before a reconnect cannot be had again.
    ChartFeed chart = std::move(app.state.chart);
    app.state = std::move(session.state);
    app.state.session_orders = std::move(before);
    app.state.chart = std::move(chart);
    app.state.chart.history_stopped();  // until the new session's bars come
    app.state.chart.forget_kept();  // the old session's subscriptions went with it
    const bool fresh_fills = !fills.anchored();
    if (fills.anchored()) {
        app.state.fills = std::move(fills);
    } else if (restored || !app.state.fills.anchored()) {
        // The connect's ledger knew only what the broker listed: the day restored is realised too.
        app.state.fills.anchor(app.state.positions, app.state.session_orders);
    }
    app.ring_for_ended();
    auto stream = std::move(*session.streamer).start();
    auto lanes = stream ? start_lanes(session.handle, app.outcomes.first) : fail(Error::io("no stream"));
    if (stream && !lanes) {
        session.handle->disconnect();
        end_attempt(app);
        report_failed_connect(app, fmt::format("Connection failed: {}", lanes.error()));
    } else if (stream) {
        const bool again = app.connection.reconnecting() != nullptr;
        const bool listed = session.handle->fetches_snapshots();
        ++app.connection.sessions;
        stream->events.notify_to(app.wakeup);
        app.connection.now.emplace<Connected>(Connected{.handle = std::move(session.handle),
                                                        .events = std::move(stream->events),
                                                        .lanes = std::move(*lanes),
                                                        .stream = std::move(stream->thread),
                                                        .fills_await_history = fresh_fills && listed});
        app.say(fmt::format("{} to {}", again ? "Reconnected" : "Connected", broker_label(app.connection.broker_name)));
        say_order_ends(app, std::move(ended));
        debug_log("connected to {}", app.connection.broker_name);
        app.connection.traded_account = app.state.current_account_id();
        // The rows of the session before (or of the run before) are confirmed only by what this
        // one lists.
        recheck_orders(app, restored ? "restart" : "reconnect");
        confirm_orders(app.trading, app.state.listed);
        // A cancel written on the link before may have been lost with it: a cancel key sends it again.
        app.trading.cancels_in_flight.clear();
        renew_session_data(app);
    } else {
        debug_log("stream failed: {}", stream.error());
        end_attempt(app);
        report_failed_connect(app, fmt::format("Stream failed: {}", stream.error()));
    }

    if (!app.journal) start_journal(app);
    // What the session starts with (today's working and filled orders) is journaled like any
    // later update, with every version the broker sent while connecting.
    if (app.connection.handle() && app.state.current_account && app.journal) {
        // A ledger that awaits the day's history is anchored again when it comes, and the day's
        // start is what that anchor says: the positions now include the morning's fills.
        const Connected* live = app.connection.connected();
        if (fresh_ledger && !(live && live->fills_await_history)) record_day_start(app, day_start);
        app.journal->log_orders(app.state.current_account->id, std::move(journaled));
    }
    if (app.journal) {
        for (auto& list : session.other_accounts_orders) app.journal->log_orders(list.account_id, std::move(list.orders));
    }
}

bool carries_price(const PriceQuote& q) { return q.bid || q.ask || q.last || q.mark; }

// Another account became current: what the screen followed of the old one goes.
void account_changed(App& app) {
    app.connection.traded_account = app.state.current_account_id();
    if (Connected* session = app.connection.connected(); session && session->handle->fetches_snapshots()) {
        session->fills_await_history = true;
    }
    drop_replaces(app, "the account changed");
    app.trading.forget_orders();
    app.screen.forget_rows();
}

// Folds one event into the state; an account change it brings clears what followed the old one,
// and the orders it ends ring.
void apply_event(App& app, BrokerEvent event) {
    const auto before = app.state.current_account_id();
    if (const auto* to = event.get_if<BrokerEvent::AccountSwitched>(); to && before && to->account_id != *before) {
        note_account_left(app.trading, *before, app.state.session_orders);
    }
    app.state.apply(std::move(event));
    if (app.state.current_account_id() != before && before) account_changed(app);
    app.ring_for_ended();
}

// The broker's answer to a switch: once it took the switch the screen is the new account's, at
// once, with what came for it meanwhile. The stream may have said so first; either way the
// account changes once.
void take_switch(App& app, const std::string& id, const Result<>& answer) {
    if (!answer) {
        const auto known = std::ranges::find(app.state.accounts, id, &Account::id);
        const std::string label = known == app.state.accounts.end() ? id : account_label(*known);
        app.state.switch_refused();
        if (answer.error().kind() == Error::Kind::LiveAccountGuard) {
            // The screen's own guard let it through: the setting changed after this session began.
            app.say(fmt::format("Switch to {} refused: it is a live account, and allow_live takes effect at the next connect",
                                label));
        } else {
            app.say(fmt::format("Switch to {} failed: {}", label, answer.error()));
        }
        return;
    }
    apply_event(app, BrokerEvent::AccountSwitched{id});
    app.say(fmt::format("Switched to {}", account_label(app)));  // as the header names it
    // A broker that pushes the new account's picture may not: it is looked for after the wait.
    if (Connected* session = app.connection.connected(); session && !session->handle->fetches_snapshots()) {
        session->picture_due = std::chrono::steady_clock::now() + app.seams.switch_picture_wait;
    }
}

}  // namespace

namespace {

// Says the connect's steps that have started, with the attempt when it is a reconnect.
bool say_connect_steps(App& app, ConnectAttempt& attempt) {
    auto steps = attempt.steps.try_recv_all();
    if (!steps || steps->empty()) return false;
    for (const std::string& step : *steps) {
        app.say(app.connection.reconnecting() ? fmt::format("Reconnecting (attempt {}): {}", app.connection.reconnecting()->attempt, step) : step);
    }
    return true;
}

}  // namespace

bool poll_connection(App& app) {
    ConnectAttempt* attempt = app.connection.attempt();
    if (!attempt) return false;
    const bool stepped = say_connect_steps(app, *attempt);
    auto result = attempt->answer.try_recv();
    if (!result) {
        if (result.error() == RecvError::Empty) return stepped;
        end_attempt(app);
        if (app.connection.reconnecting()) {
            reconnect_failed(app, "the connection thread died", false);
        } else {
            app.say("Connection thread died");
        }
        return true;
    }
    if (!*result) {
        const Error error = std::move(result->error());
        end_attempt(app);
        debug_log("connection failed: {}", error);
        if (app.connection.reconnecting()) {
            reconnect_failed(app, error.to_string(), error.kind() == Error::Kind::LoginFailed);
        } else {
            app.say(fmt::format("Connection failed: {}", error));
        }
        return true;
    }
    take_session(app, std::move(**result));
    return true;
}

namespace {

// Ends the session's calls, handle and stream within `grace`; what it showed stays.
// The order updates the stream delivered that the loop never took (the quit came first) go to
// the journal all the same: it keeps every update the program received.
void journal_unread_orders(App& app, std::optional<Receiver<BrokerEvent>>& events) {
    if (!events || !app.journal) return;
    auto unread = events->try_recv_all();
    if (!unread) return;
    for (BrokerEvent& event : *unread) {
        if (const auto* orders = event.get_if<BrokerEvent::Orders>()) {
            std::vector<Order> list = orders->orders;
            oldest_first(list);  // as the ledger would have taken them
            app.journal->log_orders(orders->account_id, std::move(list));
        }
    }
}

void end_session(App& app, std::chrono::milliseconds grace) {
    Connected* connected = app.connection.connected();
    if (!connected) return;
    Connected session = std::move(*connected);
    app.connection.now.emplace<Disconnected>();
    const auto until = std::chrono::steady_clock::now() + grace;
    if (session.lanes) session.lanes->close(grace);
    session.lanes.reset();
    if (session.handle) session.handle->disconnect();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() > 0) (void)session.stream.join_for(left);
    journal_unread_orders(app, session.events);
    session.events.reset();
}

// The stream ended unasked: nothing goes out blind on a lost session (queued calls fail now),
// and the screen keeps its last known picture, marked as such, until "c" brings a new one.
void lose_session(App& app) {
    const LinkHealth& link = app.connection.link();
    // A link already reported lost was said so with its reason: the loss is said once.
    const bool said = link.state == BrokerEvent::Link::State::Lost;
    const std::string reason = said && !link.reason.empty() ? link.reason : std::string("the stream ended");
    end_session(app, std::chrono::milliseconds(0));
    app.connection.now.emplace<Lost>();
    app.trading.flatten.reset();
    begin_reconnecting(app);
    app.say(said ? std::string("Reconnecting (c: now, d: stop)")
                 : fmt::format("Connection lost: {} — reconnecting (c: now, d: stop)", reason));
    debug_log("event stream closed: {}", reason);
}

// What of the current account's picture has not come.
std::string missing_picture(const App& app) {
    std::vector<std::string_view> missing;
    if (app.state.positions_loading) missing.push_back("positions");
    if (app.state.orders_loading) missing.push_back("orders");
    if (!app.state.metrics) missing.push_back("figures");
    if (missing.empty()) return {};
    std::string out(missing.front());
    for (std::size_t i = 1; i < missing.size(); ++i) out += fmt::format("{}{}", i + 1 == missing.size() ? " and " : ", ", missing[i]);
    return out;
}

}  // namespace

bool reopen_for_missing_picture(App& app, std::chrono::steady_clock::time_point now) {
    Connected* session = app.connection.connected();
    if (!session || !session->picture_due || now < *session->picture_due) return false;
    session->picture_due.reset();
    const std::string missing = missing_picture(app);
    if (missing.empty()) return false;
    const std::string line = fmt::format("The {} of {} did not come — opening the push channel again…", missing,
                                         account_label(app));
    // The new session selects the account traded now, and its channel starts with its picture.
    end_session(app, std::chrono::milliseconds(0));
    app.connection.now.emplace<Lost>();
    app.trading.flatten.reset();
    begin_reconnecting(app);
    reconnect_now(app);
    app.say(line);
    debug_log("{}", line);
    return true;
}

bool drain_events(App& app) {
    Connected* session = app.connection.connected();
    if (!session || !session->events) return false;
    auto batch = session->events->try_recv_all();
    if (!batch) {
        if (batch.error() != RecvError::Disconnected) return false;
        lose_session(app);
        return true;
    }
    bool shown = false;
    const auto now = app.seams.clock->now();
    for (BrokerEvent& event : *batch) {
        shown = shown || !event.is<BrokerEvent::Idle>();
        if (const auto* notice = event.get_if<BrokerEvent::Notice>()) app.say(notice->text);
        if (event.is<BrokerEvent::Link>() || event.is<BrokerEvent::MarketData>()) take_link_event(app, event);
        // Only a price makes a quote fresh: a previous close alone says nothing of now.
        if (const auto* price = event.get_if<BrokerEvent::PriceUpdate>(); price && carries_price(price->quote)) {
            const PriceQuote& q = price->quote;
            auto [quoted, new_symbol] = app.feed.quote_times.try_emplace(q.symbol, now);
            auto [at, first] = app.feed.side_times.try_emplace(q.symbol);
            MarketFeed::QuoteSides& sides = at->second;
            // Sides not yet seen came no later than the quote they stand in.
            if (first && !new_symbol) sides = {quoted->second, quoted->second, quoted->second};
            quoted->second = now;
            if (q.bid || q.no_bid) sides.bid = now;
            if (q.ask || q.no_ask) sides.ask = now;
            if (q.last) sides.last = now;
        }
        if (event.is<BrokerEvent::Metrics>()) app.feed.metrics_time = now;
        if (const auto* refused = event.get_if<BrokerEvent::SubscriptionRefused>()) {
            app.say(refused->reason);
            if (refused->out_of_lines) {
                app.feed.subscriptions.refused_for_lines(refused->symbol, refused->feed);
            } else if (refused->feed != Feed::Quote) {
                app.feed.subscriptions.refused(refused->symbol, refused->feed);
            }
        }
        if (const auto* locate = event.get_if<BrokerEvent::ShortLocateUpdate>()) follow_locate_update(app, locate->request);
        if (auto* orders = event.get_if<BrokerEvent::Orders>()) {
            take_orders(app, std::move(*orders));
        } else {
            apply_event(app, std::move(event));
        }
    }
    return shown;
}

namespace {

// The session row a history record names: by its key, else by its code or client reference (a
// broker's record that keeps no order id).
std::optional<Order> row_of(const App& app, const Order& record) {
    if (const auto key = order_key(record)) {
        return app.state.session_orders.find(*key);
    }
    const auto same = [&record](const auto& entry) {
        const PackedOrder& row = entry.second;
        return (record.orderCode && !record.orderCode->empty() && row.get<&Order::orderCode>() == record.orderCode) ||
               (record.clientOrderId && !record.clientOrderId->empty() &&
                row.get<&Order::clientOrderId>() == record.clientOrderId);
    };
    const auto it = std::ranges::find_if(app.state.session_orders, same);
    if (it == app.state.session_orders.end()) return std::nullopt;
    return it->second.unpack();
}

// A row that lacks the commission a record of the same fills has (a restart's journal written
// before TWS's report came, a working order's fills so far): the row with it.
std::optional<Order> with_commission_of(Order row, const Order& record) {
    const auto filled = [](const Order& o) { return std::abs(o.filledQuantity.value_or(0.0)); };
    if (row.commission || !record.commission || std::abs(filled(row) - filled(record)) > 1e-9) return std::nullopt;
    row.commission = record.commission;
    return row;
}

// The records of a history answer that finish a row still open, each under that row's key and
// keeping what the row knew that the record does not say (its fill price, its times). A finished
// row needs nothing from it but a commission it lacks, nor does any row from a record of a
// working order (the stream's updates are newer); a record of no row is not this session's,
// unless the broker's history is its list of the day (`listed`) and the record is keyed: then it
// is a row of the day.
std::vector<Order> rows_finished_by(const App& app, std::vector<Order> history, bool listed) {
    std::vector<Order> out;
    for (Order& record : history) {
        const auto row = row_of(app, record);
        const bool working = !is_terminal_status(record.status);
        if (!row && listed && order_key(record) && !working) out.push_back(std::move(record));
        if (row && (is_terminal_status(row->status) || working)) {
            if (auto charged = with_commission_of(*row, record)) out.push_back(std::move(*charged));
            continue;
        }
        if (!row) continue;
        record.orderId = row->orderId;
        record.orderChainId = row->orderChainId;
        if (!record.averagePrice) record.averagePrice = row->averagePrice;
        if (!record.issueTime) record.issueTime = row->issueTime;
        if (!record.transactionTime) record.transactionTime = row->transactionTime;
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace

void take_orders(App& app, BrokerEvent::Orders orders) {
    const bool current = app.state.is_current_account(orders.account_id);
    if (current) keep_known_fills(app.state.session_orders, orders.orders);
    if (current) keep_known_commissions(app.state.session_orders, orders.orders);
    // A refresh or a reconnect lists the whole day again: only what moved since is journaled,
    // rather than the day's rows rewritten (and carried through memory) each time.
    if (current) keep_entry_times(app.state.session_orders, orders.orders);
    if (app.journal) {
        std::vector<Order> changing = current ? orders_changing(app.state.session_orders, orders.orders) : orders.orders;
        oldest_first(changing);  // as the ledger takes them
        app.journal->log_orders(orders.account_id, std::move(changing));
    }
    if (current) {
        follow_order_updates(app, orders.orders);
        confirm_orders(app.trading, orders.orders);
    } else if (OrderBook* left = orders_left(app.trading, orders.account_id)) {
        // The orders of an account left go on: their ends are said, against what they were then.
        say_order_ends(app, *left, orders.account_id, orders.orders);
        left->merge(orders.orders);
    }
    apply_event(app, std::move(orders));
    if (current) advance_replaces(app);
    close_ended_change(app);
}

void ask_order_history(App& app) {
    const std::string account = app.state.current_account_id().value_or("");
    auto [from, to] = today_order_range_ms();
    on_data_lane(app, {[account, from, to](BrokerHandle& h) -> Outcome {
                           auto r = h.request_order_history(from, to);
                           return [account, listed = h.fetches_snapshots(), r = std::move(r)](App& now) mutable {
                               take_history(now, account, listed, std::move(r));
                           };
                       },
                       [](std::string why) -> Outcome {
                           return [why](App& now) {
                               debug_log("request_order_history {}", why);
                               history_answered(now.trading, false);
                           };
                       },
                       std::nullopt});
}

void take_history(App& app, const std::string& account, bool listed, Result<std::vector<Order>> answer) {
    if (!answer) {
        debug_log("request_order_history failed: {}", answer.error());
        history_answered(app.trading, false);
        if (Connected* session = app.connection.connected(); session && app.state.current_account_id() == account) {
            session->fills_await_history = false;
        }
        // A broker whose history is the day's list: without it the day's earlier fills are missing.
        if (listed && app.state.current_account_id() == account) {
            app.say(fmt::format("Today's earlier fills not loaded: {} — r retries", answer.error().message()));
        }
        return;
    }
    if (app.state.current_account_id() != account) return;  // a switch asks again for its own
    std::vector<Order> known = rows_finished_by(app, std::move(*answer), listed);
    Connected* session = app.connection.connected();
    // The positions listed at the connect already held the fills of the day's history. Those of
    // the orders the book held (a working order's so far, the day a journal restored, a fill seen
    // since) were backed out of them or came after: only an order new to the book came before.
    const bool earlier = session && session->fills_await_history;
    std::vector<Order> history;
    if (earlier) {
        std::ranges::copy_if(known, std::back_inserter(history), [&](const Order& o) {
            const auto key = order_key(o);
            return is_terminal_status(o.status) && key && !app.state.session_orders.contains(*key);
        });
    }
    if (!known.empty()) take_orders(app, BrokerEvent::Orders{account, std::move(known)});
    if (earlier) {
        if (Connected* still = app.connection.connected()) still->fills_await_history = false;
        app.state.fills.take_earlier(history, app.state.session_orders);
        record_day_start(app, session_day_start(app));
    }
    history_answered(app.trading, listed);
}

void do_disconnect(App& app, std::chrono::milliseconds grace) {
    debug_log("disconnecting");
    end_session(app, grace);
    app.connection.reset();  // what a connect under way brings is dropped with it
    app.feed.quote_times.clear();
    app.feed.side_times.clear();
    app.state = AppState();
    app.feed.ticks.clear();
    app.feed.regular_hours.clear();
    drop_replaces(app, "disconnected");
    app.trading.forget_session();
    app.screen.forget_rows();
    app.screen.positions_table = {};
    app.screen.orders_table = {};
    app.screen.order_entry = OrderEntry{};
    app.screen.mode = Mode::Normal;
    app.say("Disconnected");
}

std::optional<std::string> finish_journal(App& app, std::chrono::milliseconds budget) {
    if (!app.journal) return std::nullopt;
    app.journal->shutdown();
    (void)app.journal->wait_for(std::max(budget, std::chrono::milliseconds(0)));
    const std::int64_t unwritten = app.journal->unwritten();
    app.journal.reset();
    if (unwritten <= 0) return std::nullopt;
    std::string text = fmt::format("The journal {} did not record the last {} order updates", app.seams.journal_path.string(),
                                   unwritten);
    debug_log("{}", text);
    diag::always("[journal] {}", text);
    return text;
}

void switch_to_picked_account(App& app) {
    if (app.screen.account_picker_index >= app.state.accounts.size()) return;
    if (auto why = refusal(app, Sending::Request)) {
        app.say(*why);
        return;
    }
    const Account& account = app.state.accounts[app.screen.account_picker_index];
    const std::string label = account_label(account);
    if (!guard_allows(account, app.config.account.allow_live)) {
        app.say(fmt::format("Blocked: {} is a live account (enable allow_live to trade live)", label));
        return;
    }
    const std::string id = account.id;
    app.screen.mode = Mode::Normal;
    app.say(fmt::format("Switching to {}…", label));
    // What the broker sends for the new account before its answer is kept for it.
    app.state.expect_switch(id);
    auto [from, to] = today_order_range_ms();
    const std::uint64_t session = app.connection.sessions;
    on_data_lane(app, {[id, from, to, session](BrokerHandle& h) -> Outcome {
                           auto r = h.switch_account(id);
                           std::optional<Result<std::vector<Order>>> history;
                           if (r) {
                               // The broker pushes nothing of the new account by itself: its
                               // orders (and, pushed with them, its positions) are asked for.
                               history = h.request_order_history(from, to);
                           }
                           return [id, r = std::move(r), history = std::move(history), listed = h.fetches_snapshots(),
                                   session](App& now) mutable {
                               // A session taken since trades the account it came back to; what
                               // the dead one's switch did there is no news of it.
                               if (now.connection.sessions != session) {
                                   debug_log("switch to {} answered by a session gone", id);
                                   return;
                               }
                               take_switch(now, id, r);
                               if (history) take_history(now, id, listed, std::move(*history));
                           };
                       },
                       [label](std::string why) -> Outcome {
                           return [label, why](App& now) {
                               now.state.switch_refused();
                               now.say(fmt::format("Switch to {} {}", label, why));
                           };
                       },
                       std::nullopt});
}

}  // namespace kesmarin::tui
