/*
 * Keeps one yes-or-no question at a time in app.screen.confirmation and passes the answer to its
 * callbacks. ask stores the question and switches the mode; confirmation_key takes it out again,
 * restores the earlier mode and calls on_yes, or on_no after a no or a failed still_valid.
 * quit_or_ask and ask_to_close build such questions. Their callbacks run later, on an App that may
 * have changed, so the close keeps copies of what the question named and looks the position up
 * again.
 */
#include "popups/confirmation.hpp"

#include "trading/closes_in_flight.hpp"
#include "trading/panic.hpp"
#include "input/hotkeys.hpp"
#include "kesmarin/account_guard.hpp"
#include "popups/message_log_view.hpp"
#include "popups/popup_frame.hpp"
#include "screen/cells.hpp"
#include "screen/session_view.hpp"
#include "screen/styles.hpp"
#include "term/unicode.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui {

using term::KeyEvent;
using term::NamedKey;

// A question that is still open is replaced, and none of its callbacks run.
void ask(App& app, Confirmation confirmation) {
    app.screen.confirmation = std::move(confirmation);
    app.screen.mode = Mode::Confirm;
}

void confirmation_key(App& app, const KeyEvent& key) {
    // A chord is not an answer, even when its letter is y or n.
    if (!app.screen.confirmation || term::is_chord(key)) return;
    const auto& code = key.code;
    const bool yes = code.is_char('y') || (code.is(NamedKey::Enter) && app.screen.confirmation->enter_answers);
    const bool no = code.is_char('n') || code.is(NamedKey::Esc);
    if (!yes && !no) return;
    // Taken out and cleared before any callback runs, because a callback may itself call ask;
    // clearing afterwards would wipe the new question and its mode.
    Confirmation c = std::move(*app.screen.confirmation);
    app.screen.confirmation.reset();
    app.screen.mode = c.back_to;
    auto say = [&](std::string text) {
        if (c.say) {
            c.say(app, std::move(text));
        } else {
            app.say(std::move(text));
        }
    };
    if (no) {
        say("Cancelled — nothing sent");
        if (c.on_no) c.on_no(app);
        return;
    }
    // Checked only after a yes, just before acting. An empty string means go ahead; a reason turns
    // the yes into a refusal, and on_no runs as it does for a no.
    if (const std::string changed = c.still_valid ? c.still_valid(app) : std::string(); !changed.empty()) {
        say(fmt::format("Refused: {}", changed));
        if (c.on_no) c.on_no(app);
        return;
    }
    // on_yes must be set: unlike on_no it is called without a test, and an empty std::function
    // throws.
    c.on_yes(app);
}

void render_confirmation(const App& app, term::Rect area, term::Buffer& buf) {
    if (!app.screen.confirmation) return;
    const std::string& question = app.screen.confirmation->question;
    // Wrapped, never cut: the end of a question ("— a LIVE account?") is what it asks.
    const int width = std::min(area.width, std::max(40, term::text_width(question) + 4));
    // A question 100 columns wide in an area of 80 gets a box of 80 and wraps at 76. The lower
    // bound of 1 covers an area narrower than the margins.
    const auto rows = wrap_text(question, std::max(width - 4, 1));
    // The 4 extra rows are two for the border, the blank line and the key hints. The row count is
    // capped at 1024 before the cast to int.
    const term::Rect rect = popup_rect(width, static_cast<int>(std::min<std::size_t>(rows.size(), 1 << 10)) + 4, area);
    term::Clear{}.render(rect, buf);
    term::Block{term::Line(" Confirm "), styles::popup_border}.render(rect, buf);
    std::vector<term::Line> lines;
    for (const std::string& row : rows) lines.emplace_back(fmt::format(" {}", row), styles::value.with_bold());
    lines.emplace_back();
    lines.emplace_back(app.screen.confirmation->enter_answers ? " y/Enter: yes    n/Esc: no" : " y: yes    n/Esc: no",
                       styles::label);
    term::Paragraph{std::move(lines)}.render(rect.inner(), buf);
}

std::size_t working_order_count(const App& app) {
    std::size_t working = 0;
    for (const auto& [key, order] : app.state.session_orders) working += is_terminal_status(order.get<&Order::status>()) ? 0 : 1;
    return working;
}

// True means the caller can quit now. False means a question is open, and a yes to it sets
// quit_requested later.
bool quit_or_ask(App& app) {
    const std::size_t working = working_order_count(app);
    if (working == 0) return true;
    ask(app, {fmt::format("Quit with {} working order{}? They stay on the book.", working, working == 1 ? "" : "s"),
              nullptr, [](App& now) { now.quit_requested = true; }});
    return false;
}

std::string account_label(const App& app) {
    const auto& current = app.state.current_account;
    return current ? account_label(*current) : "this account";
}

std::string account_label(const Account& account) { return account.account_code.value_or(account.id); }

// Live means what guard_allows refuses when its second argument is false, so this answer and the
// guard follow one rule.
bool is_live_account(const App& app) { return !guard_allows(app.state.current_account, false); }

std::string account_changed(const App& app, const std::optional<std::string>& account) {
    // Two absent accounts count as unchanged, while an account that appeared or vanished since the
    // question is a change.
    return app.state.current_account_id() == account ? std::string() : "the account changed since the question";
}

namespace {

// The shares and side the close will send: "Buy 50 TSLA on A1 to close?", "Sell 49 of 98 AAPL on A1?".
std::string close_question(const std::string& symbol, double held, std::optional<double> half, const std::string& account,
                           bool delayed) {
    // A negative holding is a short position, closed by buying; the sign picks the side and the
    // shares are shown without it.
    const char* side = held < 0 ? "Buy" : "Sell";
    const std::string suffix = delayed ? " — priced off a DELAYED quote" : "";
    if (half) {
        return fmt::format("{} {} of {} {} on {}{}?", side, shares(*half), shares(std::abs(held)), symbol, account, suffix);
    }
    return fmt::format("{} {} {} on {} to close{}?", side, shares(std::abs(held)), symbol, account, suffix);
}

}  // namespace

void ask_to_close(App& app, const Position& p, bool half) {
    if (const std::string refused = close_refusal(app, p); !refused.empty()) {
        app.say(fmt::format("Refused: {}", refused));
        return;
    }
    if (std::string nothing = nothing_to_half_close(app, p); half && !nothing.empty()) return app.say(std::move(nothing));
    // Copied because `p` may change or be gone by the time the answer comes; the callbacks below
    // capture these values and not the reference.
    const std::string identity = position_identity(p);
    const std::string symbol = position_symbol(p);
    const std::optional<double> quantity = p.quantity;
    const std::optional<std::string> account = app.state.current_account_id();
    Confirmation c;
    // A close may be priced off the quote (a limit outside regular hours, the half-close): the
    // question says when that quote is delayed, so one answer covers both.
    const auto quote = app.state.quotes.find(symbol);
    const bool delayed = quote != app.state.quotes.end() && quote->second.delayed;
    c.question = close_question(symbol, quantity.value_or(0.0), half ? std::optional(half_close_quantity(app, p)) : std::nullopt,
                                account_label(app), delayed);
    // Orders that would reduce the position too (a resting sell, a stop) go first: beside them
    // the close could sell twice.
    if (const std::size_t against = orders_against_close(app, p); against > 0) {
        c.question.pop_back();  // its "?"
        // The result reads, for example, "Sell 98 AAPL on A1 to close, cancelling 1 working sell
        // order of AAPL first?".
        c.question += fmt::format(", cancelling {} working {} order{} of {} first?", against,
                                  quantity.value_or(0.0) < 0 ? "buy" : "sell", against == 1 ? "" : "s", symbol);
    }
    c.still_valid = [=](const App& now) -> std::string {
        if (std::string changed = account_changed(now, account); !changed.empty()) return changed;
        const Position* current = position_by_identity(now.state, identity);
        if (current == nullptr) return fmt::format("{} is no longer open", symbol);
        // The answer holds only for the quantity that was asked about: a position that went from
        // 98 to 49 refuses the yes.
        if (current->quantity != quantity) return fmt::format("{} changed since the question", symbol);
        return close_refusal(now, *current);
    };
    c.on_yes = [=](App& now) {
        if (const Position* current = position_by_identity(now.state, identity)) {
            // Counted afresh, so orders that came or ended since the question decide the path, not
            // the number in its text.
            if (orders_against_close(now, *current) > 0) {
                close_after_cancels(now, account.value_or(""), *current, half);
            } else if (half) {
                close_half_now(now, *current);
            } else {
                (void)close_position_now(now, *current);
            }
        }
    };
    ask(app, std::move(c));
}

}  // namespace kesmarin::tui
