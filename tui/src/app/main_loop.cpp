#include "app/main_loop.hpp"

#include <set>

#include <malloc.h>
#include <poll.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "session/broker_calls.hpp"
#include "input/commands.hpp"
#include "popups/confirmation.hpp"
#include "app/debug_log.hpp"
#include "trading/closes_in_flight.hpp"
#include "session/lifecycle.hpp"
#include "popups/message_log_view.hpp"
#include "popups/order_entry_dialog.hpp"
#include "popups/symbol_prompt.hpp"
#include "input/watchlist_edit.hpp"
#include "trading/fresh_quotes.hpp"
#include "trading/order_change.hpp"
#include "trading/order_recheck.hpp"
#include "trading/order_sending.hpp"
#include "trading/panic.hpp"
#include "app/quit_signals.hpp"
#include "session/reconnect.hpp"
#include "popups/popups.hpp"
#include "screen/render.hpp"
#include "session/ticks.hpp"

namespace kesmarin::tui {

namespace {

using Clock = std::chrono::steady_clock;

// The allocator keeps what was freed (a resize's old buffers, a snapshot's parse, a frame's rows)
// for reuse, and over a day that is more than the program holds live. It is handed back after a
// frame the loop drew anyway, never on a wake-up of its own: at most once a second, so what the
// system counts as the program's is what it holds, not what it held a few seconds ago (at ten
// seconds the TWS day's samples swung by a third of a megabyte, a reconnect's snapshot or a
// resize's old buffers still counted). A trim of a heap this size takes well under a millisecond.
constexpr auto kReturnFreedMemoryEvery = std::chrono::seconds(1);

void return_freed_memory(Clock::time_point now, Clock::time_point& last) {
    if (now - last < kReturnFreedMemoryEvery) return;
    (void)malloc_trim(0);
    last = now;
}

// How long the loop may sleep: until the next frame may be drawn when one is owed, until what the
// screen shows next changes with the clock alone, otherwise until something arrives (-1);
// never past the end of a flatten's wait or of an unknown outcome's check.
int wait_ms(const App& app, bool owed, Clock::time_point last_frame, std::optional<Clock::time_point> clock_change,
            const LoopTimings& t, Clock::time_point now) {
    using std::chrono::milliseconds;
    Clock::time_point until = Clock::time_point::max();
    if (owed) {
        until = last_frame + t.min_frame_interval;
    } else if (clock_change) {
        until = std::max(*clock_change, last_frame + t.min_frame_interval);
    }
    const auto subscriptions = app.connection.handle() ? app.feed.subscriptions.next_due() : std::nullopt;
    for (const auto deadline :
         {flatten_deadline(app.trading), next_unknown_outcome_deadline(app.trading), next_cancel_deadline(app.trading),
          next_replace_deadline(app.trading), next_suggestion_due(app),
          reconnect_deadline(app.connection), subscriptions, app.trading.recheck.ends, next_quote_wait_deadline(app),
          app.connection.connected() ? app.connection.connected()->picture_due : std::nullopt}) {
        if (deadline) until = std::min(until, *deadline);
    }
    if (until == Clock::time_point::max()) return -1;
    if (until <= now) return 0;
    const auto left = std::chrono::ceil<milliseconds>(until - now).count();
    return static_cast<int>(std::min<milliseconds::rep>(left, 1 << 30));
}

// What a wait ended for: the terminal's input ended, input may be waiting, the wake-up rang.
struct Woken {
    bool gone = false;
    bool input = false;
    bool wakeup = false;
};

// One poll over the terminal's descriptors and the wake-up; a signal (a resize) ends it early.
// Only what it found is then read: on an idle screen every system call is most of the cost.
Result<Woken> wait_for_anything(const term::Backend& backend, const Wakeup& wakeup, int timeout_ms) {
    std::vector<pollfd> fds;
    for (int fd : backend.input_fds()) {
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    fds.push_back({wakeup.fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
        if (errno == EINTR) return Woken{.input = true, .wakeup = true};  // a signal: look everywhere
        return fail(Error::io(std::error_code(errno, std::system_category())));
    }
    Woken woken;
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
        // An input that ended stays readable for ever: quit rather than spin.
        if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) woken.gone = true;
        if (fds[i].revents & POLLIN) woken.input = true;
    }
    woken.wakeup = (fds.back().revents & POLLIN) != 0;
    return woken;
}

// Hands the terminal back and stops (Ctrl+Z, or a stop asked from outside); once continued,
// takes what happened while stopped.
Result<> stop_until_continued(App& app, term::Backend& backend) {
    if (auto resumed = backend.suspend(); !resumed) return resumed;
    (void)take_arrivals(app);
    return {};
}

// One bell per fill or rejection since the last look, unless the trader switched the bell off.
void ring_owed_bells(App& app, term::Backend& backend) {
    for (; app.bells.owed > 0; --app.bells.owed) {
        if (app.config.tui.bell) backend.bell();
    }
}

Result<> draw_frame(App& app, term::Backend& backend, const SessionView& view, term::Buffer& frame) {
    auto area = backend.size();
    if (!area) return fail(area.error());
    frame.resize(*area);
    app.screen.size = *area;
    render(app, view, frame);
    return backend.draw(frame);
}

}  // namespace

void clamp_picker(App& app) {
    const std::size_t accounts = app.state.accounts.size();
    if (accounts > 0 && app.screen.account_picker_index >= accounts) app.screen.account_picker_index = accounts - 1;
}

void follow_cursor(App& app, const SessionView& view) {
    const auto& symbol = view.cursor_symbol;
    if (!symbol || symbol == app.screen.cursor_seen) return;
    app.screen.cursor_seen = symbol;
    if (symbol == app.screen.active_symbol) return;
    debug_log("active symbol → {}", *symbol);
    make_active(app, *symbol);
}

// While the level 2 panel shows, the active symbol's book and prints are followed and stream.
void follow_level2(App& app) {
    const std::optional<std::string> symbol = app.screen.level2_shown ? app.screen.active_symbol : std::nullopt;
    if (symbol == app.state.level2.symbol()) return;
    const auto now = Clock::now();
    app.state.level2.follow(symbol);
    app.feed.subscriptions.want_only("level2", symbol, Feed::Depth, now);
    app.feed.subscriptions.want_only("level2", symbol, Feed::Prints, now);
}

// While the chart shows, the active symbol's bars are followed: the broker's own where it keeps
// them, else built from its prints.
void follow_chart(App& app) {
    const std::optional<std::string> symbol = app.screen.chart_shown ? app.screen.active_symbol : std::nullopt;
    if (symbol == app.state.chart.symbol()) return;
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(app.seams.clock->now().time_since_epoch());
    app.state.chart.follow(symbol, now_ms.count());
    app.feed.subscriptions.want_only("chart", symbol, Feed::Prints, Clock::now());
    app.feed.subscriptions.want_only("chart", symbol, Feed::Bars, Clock::now());
}

// Every position's symbol streams, so each position shows its value and P&L; the registry keeps
// within the broker's budget.
void follow_positions(App& app) {
    MarketFeed::Wanted symbols;
    for (const Position& p : app.state.positions) {
        if (std::string s = position_symbol(p); !s.empty()) symbols.emplace(std::move(s), Priority::OnScreen);
    }
    app.feed.want_quotes_of("positions", app.feed.position_symbols, std::move(symbols), Clock::now());
}

bool take_arrivals(App& app) {
    const bool connection = poll_connection(app);
    const bool events = drain_events(app);
    const bool outcomes = take_outcomes(app);
    const bool waited = resume_quote_waits(app);
    const bool flatten = advance_flatten(app);
    const bool expired = expire_unknown_outcomes(app);
    const bool unconfirmed = expire_unconfirmed_cancels(app) | expire_replaces(app);
    const bool rechecked = expire_recheck(app);
    const bool reopened = reopen_for_missing_picture(app, Clock::now());
    const bool reconnecting = reconnect_if_due(app, Clock::now());
    const bool asked = ask_due_suggestions(app);
    flush_subscriptions(app, Clock::now());
    return connection || events || outcomes || waited || flatten || expired || unconfirmed || rechecked || reopened ||
           reconnecting || asked;
}

SessionView settle(App& app) {
    // The order dialog's symbol is wanted only while the dialog is open.
    if (app.screen.mode != Mode::OrderEntry) app.feed.subscriptions.want_only("dialog", std::nullopt, Feed::Quote, Clock::now());
    forget_settled_closes(app);
    clamp_picker(app);
    SessionView view = build_session_view(app);
    keep_selections(app, view);
    follow_cursor(app, view);
    follow_level2(app);
    follow_chart(app);
    follow_positions(app);
    follow_watchlist(app);
    flush_subscriptions(app, Clock::now());
    return view;
}

SessionView update(App& app) {
    (void)take_arrivals(app);
    return settle(app);
}

bool handle_key(App& app, const SessionView& view, const term::KeyEvent& key) {
    // In raw mode the terminal sends these as keys, not signals: give them their usual meaning.
    if (key.mods.ctrl && key.code.is_char('c')) {
        if (app.screen.mode != Mode::Confirm) return quit_or_ask(app);
        confirmation_key(app, term::KeyEvent::of(term::NamedKey::Esc));  // an open question: no
        return false;
    }
    if (key.mods.ctrl && key.code.is_char('z')) {
        app.suspend_requested = true;
        return false;
    }
    const Mode before = app.screen.mode;
    bool quit = false;
    if (const Popup* popup = current_popup(app)) {
        popup->key(app, key);
        quit = app.quit_requested;  // a yes to "quit with working orders?"
    } else {
        quit = normal_key(app, view, key);
    }
    // A line from before a popup no longer applies once it closes (it stays in the message log);
    // one the popup itself said (an answer, an outcome) stays.
    if (before == Mode::Normal && app.screen.mode != Mode::Normal) app.screen.said_at_popup = app.line.said;
    if (before != Mode::Normal && app.screen.mode == Mode::Normal && app.line.said == app.screen.said_at_popup) app.line.text.clear();
    return quit;
}

std::optional<Clock::time_point> next_clock_change(const App& app, Clock::time_point now,
                                                   std::chrono::system_clock::time_point wall) {
    using std::chrono::seconds;
    std::optional<Clock::time_point> next;
    auto sooner = [&](Clock::time_point at) { next = next ? std::min(*next, at) : at; };
    // The countdown to the next reconnect attempt, in whole seconds rounded up.
    if (const auto* r = app.connection.reconnecting(); r != nullptr && !app.connection.connecting()) {
        const auto left = std::chrono::ceil<seconds>(r->next_try - now);
        if (left > seconds(0)) sooner(r->next_try - (left - seconds(1)));
    }
    // The active quote's age: shown from kQuoteAgeShownAfter, by the whole second.
    if (app.screen.active_symbol) {
        if (const auto it = app.feed.quote_times.find(*app.screen.active_symbol); it != app.feed.quote_times.end()) {
            const auto elapsed = std::chrono::floor<seconds>(wall - it->second);
            const auto shown_next = std::max(elapsed + seconds(1), seconds(kQuoteAgeShownAfter));
            sooner(now + std::chrono::duration_cast<Clock::duration>(it->second + shown_next - wall));
        }
    }
    return next;
}

Result<> run_loop(App& app, term::Backend& backend, const LoopTimings& timings) {
    if (!app.wakeup) return fail(Error::io("cannot create the main loop's wake-up"));
    // The view of the frame on screen, kept while nothing has changed since: the first key acts
    // on exactly what the trader saw, and an idle wake-up sorts nothing.
    std::optional<SessionView> on_screen;
    bool owed = true;
    Clock::time_point last_frame{};
    // When what the frame on screen shows changes with the clock alone; nothing while it shows
    // nothing of the kind.
    std::optional<Clock::time_point> clock_change;
    Clock::time_point memory_returned = Clock::now();
    term::Buffer frame;
    for (;;) {
        auto waited =
            wait_for_anything(backend, *app.wakeup, wait_ms(app, owed, last_frame, clock_change, timings, Clock::now()));
        if (!waited) return fail(waited.error());
        // Cleared before looking, so whatever arrives from now on wakes the next wait.
        if (waited->wakeup) app.wakeup->clear();
        // The terminal gone (its input ended, or it hung up): the quit of "q", with no one to ask.
        if (waited->gone || hang_up_received()) {
            app.terminal_gone = true;
            return {};
        }
        if (quit_signal_received()) return {};
        auto input = waited->input ? backend.read_input() : Result<term::Input>(term::Input{});
        if (!input) return fail(input.error());
        if (take_arrivals(app)) {
            owed = true;
            on_screen.reset();
        }
        owed = owed || input->resized;
        if (input->suspend) {
            if (auto resumed = stop_until_continued(app, backend); !resumed) return resumed;
            owed = true;
            on_screen.reset();
        }
        for (const term::KeyEvent& key : input->keys) {
            const SessionView view = on_screen ? std::move(*on_screen) : settle(app);
            on_screen.reset();
            if (handle_key(app, view, key)) return {};
            owed = true;
            ring_owed_bells(app, backend);
            if (std::exchange(app.suspend_requested, false)) {
                if (auto resumed = stop_until_continued(app, backend); !resumed) return resumed;
            }
        }
        ring_owed_bells(app, backend);
        const auto now = Clock::now();
        const bool clock_due = clock_change && *clock_change <= now;
        if ((owed || clock_due) && now - last_frame >= timings.min_frame_interval) {
            // The wall clock is read before the frame reads it, so the frame shows this second or a
            // later one: the next change is never one the frame has already passed and skipped.
            const auto wall = app.seams.clock->now();
            SessionView view = settle(app);
            if (auto drawn = draw_frame(app, backend, view, frame); !drawn) return drawn;
            last_frame = now;
            clock_change = next_clock_change(app, now, wall);
            owed = false;
            on_screen = std::move(view);
            return_freed_memory(now, memory_returned);
        }
    }
}

}  // namespace kesmarin::tui
