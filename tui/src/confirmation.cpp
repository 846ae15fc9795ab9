/*
 * Runs the yes/no popup. A caller hands a question and its callbacks to ask, which parks them in
 * App and switches the mode; confirmation_key later takes them out, tests whether the question
 * still holds, and runs the action or puts the refusal in the status. Quitting with working orders
 * and closing a position both take this path.
 */
#include "confirmation.hpp"

#include "hotkeys.hpp"
#include "render.hpp"
#include "session_view.hpp"
#include "styles.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui {

using term::KeyEvent;
using term::NamedKey;

void ask(App& app, Confirmation confirmation) {
    app.confirmation = std::move(confirmation);
    app.mode = Mode::Confirm;
}

void confirmation_key(App& app, const KeyEvent& key) {
    if (!app.confirmation || term::is_chord(key)) return;
    const auto& code = key.code;
    const bool yes = code.is_char('y') || code.is(NamedKey::Enter);
    const bool no = code.is_char('n') || code.is(NamedKey::Esc);
    if (!yes && !no) return;
    // The question is moved out and the mode reset before a callback runs, so on_yes may itself
    // call ask; clearing afterwards would wipe that new question.
    Confirmation c = std::move(*app.confirmation);
    app.confirmation.reset();
    app.mode = Mode::Normal;
    if (no) {
        app.status = "Cancelled — nothing sent";
        return;
    }
    // A question without still_valid, such as the quit one, counts as valid. An empty string means
    // nothing changed.
    if (const std::string changed = c.still_valid ? c.still_valid(app) : std::string(); !changed.empty()) {
        app.status = fmt::format("Refused: {}", changed);
        return;
    }
    c.on_yes(app);
}

void render_confirmation(const App& app, term::Rect area, term::Buffer& buf) {
    if (!app.confirmation) return;
    const std::string& question = app.confirmation->question;
    // At least 40 columns, or the question's byte count plus 6 if that is more, but no wider than
    // the area: 50 bytes give 56.
    const int width = std::min(area.width, std::max(40, static_cast<int>(question.size()) + 6));
    const term::Rect rect = popup_rect(width, 5, area);
    term::Clear{}.render(rect, buf);
    term::Block{term::Line(" Confirm "), styles::popup_border}.render(rect, buf);
    term::Paragraph{{term::Line(fmt::format(" {}", question), styles::value.with_bold()), term::Line(),
                     term::Line(" y/Enter: yes    n/Esc: no", styles::label)}}
        .render(rect.inner(), buf);
}

bool quit_or_ask(App& app) {
    std::size_t working = 0;
    for (const auto& [key, order] : app.session_orders) working += is_terminal_status(order.status) ? 0 : 1;
    if (working == 0) return true;
    // The yes comes after this function has returned false, so it reports through quit_requested.
    ask(app, {fmt::format("Quit with {} working order{}? They stay on the book.", working, working == 1 ? "" : "s"),
              nullptr, [](App& now) { now.quit_requested = true; }});
    return false;
}

namespace {

const Position* find_position(const App& app, const std::string& identity) {
    for (const Position& p : app.state.positions) {
        if (position_identity(p) == identity) return &p;
    }
    return nullptr;
}

}  // namespace

void ask_to_close(App& app, const Position& p, bool half) {
    // Identity, symbol, quantity and account are copied, because p may point into a position list
    // that is replaced before the answer.
    const std::string identity = position_identity(p);
    const std::string symbol = position_symbol(p);
    const std::optional<double> quantity = p.quantity;
    const std::optional<std::string> account = app.state.current_account_id();
    Confirmation c;
    c.question = fmt::format("{} {} ({:.1f}) on {}?", half ? "Close half of" : "Close", symbol, quantity.value_or(0.0),
                             account.value_or("this account"));
    c.still_valid = [=](const App& now) -> std::string {
        if (now.state.current_account_id() != account) return "the account changed since the question";
        const Position* current = find_position(now, identity);
        if (current == nullptr) return fmt::format("{} is no longer open", symbol);
        if (current->quantity != quantity) return fmt::format("{} changed since the question", symbol);
        return {};
    };
    c.on_yes = [=](App& now) {
        // Looked up again by identity, so the action gets the position as it stands now.
        if (const Position* current = find_position(now, identity)) {
            if (half) {
                close_half_now(now, *current);
            } else {
                close_position_now(now, *current);
            }
        }
    };
    ask(app, std::move(c));
}

}  // namespace kesmarin::tui
