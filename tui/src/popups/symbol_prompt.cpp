/*
 * Runs the symbol prompt from typed key to active symbol. Each edit moves a due time forward;
 * `ask_due_suggestions` sends the text to the broker on the data lane once that time is reached,
 * and the answer comes back through `take_suggestions`, which fills the list and may finish an
 * Enter pressed earlier. All of this shares `app.screen.symbol_search`, where `answered_for` tells
 * whether the list belongs to the text now typed. A chosen suggestion closes the prompt and goes
 * to `make_active`.
 */
#include "popups/symbol_prompt.hpp"

#include <algorithm>

#include "input/text_edit.hpp"
#include "input/watchlist_edit.hpp"
#include "popups/popup_frame.hpp"
#include "screen/styles.hpp"
#include "session/broker_calls.hpp"
#include "session/connection_state.hpp"
#include "session/ticks.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui {

using term::NamedKey;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The most suggestions kept: more than any screen shows.
constexpr std::size_t kSuggestionsKept = 50;

bool symbol_character(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'.' || c == U'-' ||
           c == U'/' || c == U' ';
}

// False until a first answer has come, even for an empty text, since an absent value equals no
// string. A failed search sets `answered_for` as well, so its text counts as answered.
bool current(const SymbolSearch& s) { return s.answered_for == s.text; }

// Every edit restarts the wait: with 150 ms, keys at 0 and 100 ms make the text due at 250. It
// also withdraws a waiting Enter, which was meant for the text before the edit. Old suggestions
// stay listed until the next answer, except when the text becomes empty.
void text_changed(SymbolSearch& s) {
    s.enter_pending = false;
    s.message.clear();
    s.selected = 0;
    s.due = s.text.empty() ? std::nullopt : std::optional(SteadyClock::now() + s.settle);
    if (s.text.empty()) {
        s.suggestions.clear();
        s.answered_for.reset();
    }
}

// Compares exactly, case included; `symbol_prompt_key` has already turned typed a–z into capitals.
// A suggestion without a name never matches.
const SymbolSuggest* exact_match(const SymbolSearch& s) {
    for (const SymbolSuggest& suggestion : s.suggestions) {
        if (suggestion.name == s.text) return &suggestion;
    }
    return nullptr;
}

void choose(App& app, const SymbolSuggest& suggestion) {
    // Copied first: `suggestion` lives in the list that the reset of `symbol_search` below
    // destroys.
    const std::string symbol = suggestion.name.value_or("");
    app.screen.mode = Mode::Normal;
    app.screen.symbol_search = {};
    make_active(app, symbol);
}

// Enter: the highlighted suggestion of the text as it stands, or, while the answer to it is still
// to come, its exact match once it comes.
void enter(App& app) {
    SymbolSearch& s = app.screen.symbol_search;
    if (s.text.empty()) return;
    if (!current(s)) {
        // If a request is already out, an earlier due time sends nothing yet; the flag waits in
        // the state until `take_suggestions` handles the answer to this text.
        s.enter_pending = true;
        if (s.due) s.due = SteadyClock::now();  // no need to wait for the text to settle
        return;
    }
    // Must come before the next line, where `size() - 1` of an empty list would wrap round to a
    // huge index.
    if (s.suggestions.empty()) return;
    choose(app, s.suggestions[std::min(s.selected, s.suggestions.size() - 1)]);
}

void take_suggestions(App& app, std::uint64_t id, const std::string& text, Result<std::vector<SymbolSuggest>> answer) {
    SymbolSearch& s = app.screen.symbol_search;
    if (app.screen.mode != Mode::SymbolPrompt || s.asked != id) return;  // the prompt closed, or was opened again
    s.asking = false;
    // Set for a failure too, so the same text is not asked again until it is edited.
    s.answered_for = text;
    s.selected = 0;
    s.suggestions.clear();
    if (!answer) {
        s.message = fmt::format("Symbol search failed: {}", answer.error());
    } else {
        s.suggestions = std::move(*answer);
        if (s.suggestions.size() > kSuggestionsKept) s.suggestions.resize(kSuggestionsKept);
        s.message = s.suggestions.empty() ? fmt::format("No symbol matches “{}”", text) : std::string();
    }
    // Typed on meanwhile: the newest text is asked now that the request is back.
    if (s.text != text) {
        // Text emptied meanwhile has no due time; it gets one here, and `ask_due_suggestions` then
        // drops it without a request. Returning before the exchange below keeps an Enter pressed
        // on the newer text waiting for its own answer.
        if (!s.due) s.due = SteadyClock::now();
        return;
    }
    // The exchange clears the flag even when nothing was found, so a later answer cannot act on an
    // old Enter. Only an exact match is taken: Enter on "AAP" does not open a first suggestion
    // "AAPL", which the trader had not seen when pressing it.
    if (!std::exchange(s.enter_pending, false) || s.suggestions.empty()) return;
    if (const SymbolSuggest* match = exact_match(s)) return choose(app, *match);
    s.message = "No exact match — choose with ↑↓, then Enter";
}

// "+": the highlighted suggestion (else the text) goes on the watchlist; the prompt stays.
void watch_chosen(App& app) {
    SymbolSearch& s = app.screen.symbol_search;
    // Suggestions for an older text are passed over, so what is added is then the text as typed.
    const bool suggested = current(s) && !s.suggestions.empty();
    const std::string symbol = suggested ? s.suggestions[std::min(s.selected, s.suggestions.size() - 1)].name.value_or("")
                                         : s.text;
    if (symbol.empty()) return;
    add_to_watchlist(app, symbol);
    s.message = app.line.text;
}

}  // namespace

void open_symbol_prompt(App& app) {
    if (auto why = refusal(app, Sending::Request)) {
        app.say(*why);
        return;
    }
    // Read before the reset, which would put the default delay back.
    const auto settle = app.screen.symbol_search.settle;
    app.screen.symbol_search = {};
    app.screen.symbol_search.settle = settle;
    app.screen.mode = Mode::SymbolPrompt;
}

void symbol_prompt_key(App& app, const term::KeyEvent& key) {
    SymbolSearch& s = app.screen.symbol_search;
    const auto& code = key.code;
    if (code.is(NamedKey::Esc)) {
        app.screen.mode = Mode::Normal;
    } else if (code.is(NamedKey::Enter)) {
        enter(app);
    } else if (code.is(NamedKey::Up) || code.is(NamedKey::Down)) {
        const std::size_t n = s.suggestions.size();
        // Wraps at both ends: with three suggestions, Up from 0 gives (0 + 3 - 1) % 3 = 2 and Down
        // from 2 gives 0. Adding `n` before subtracting keeps the unsigned index from going below
        // zero, and the test keeps the remainder from dividing by zero.
        if (n > 0) s.selected = code.is(NamedKey::Up) ? (s.selected + n - 1) % n : (s.selected + 1) % n;
    } else if (code.is(NamedKey::Backspace)) {
        if (!s.text.empty()) {
            pop_last_character(s.text);
            text_changed(s);
        }
    } else if (code.is_char('+')) {
        // Has to be tested before the typed characters below, where "+" would be refused as not
        // part of a symbol.
        watch_chosen(app);
    } else if (code.ch && !term::is_chord(key)) {
        if (!symbol_character(*code.ch)) {
            s.message = fmt::format("“{}” is not in a symbol", term::to_utf8(*code.ch));
            return;
        }
        const char32_t c = *code.ch;
        s.text += term::to_utf8(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c);
        text_changed(s);
    }
}

bool ask_due_suggestions(App& app, SteadyClock::time_point now) {
    SymbolSearch& s = app.screen.symbol_search;
    // While a request is out the due time is left standing, so the newer text gets its turn after
    // the answer.
    if (app.screen.mode != Mode::SymbolPrompt || !s.due || now < *s.due || s.asking) return false;
    s.due.reset();
    // A character typed and erased again leads back to the answered text, which needs no second
    // request.
    if (current(s) || s.text.empty()) return false;
    s.asking = true;
    const std::uint64_t id = ++s.asked;
    const std::string text = s.text;
    // The work holds only copies of the id and the text, as the trader may type on while the
    // broker is asked. The prompt's state is touched only in the returned functions, which are
    // handed the App. The failure path ends in `take_suggestions` too, so it can clear `asking` as
    // an answer does.
    on_data_lane(app, {[id, text](BrokerHandle& h) -> Outcome {
                           return [id, text, r = h.search_symbol(text)](App& now) mutable {
                               take_suggestions(now, id, text, std::move(r));
                           };
                       },
                       [id, text](std::string why) -> Outcome {
                           return [id, text, why](App& now) {
                               take_suggestions(now, id, text, fail(Error::broker(why)));
                           };
                       },
                       std::nullopt});
    return true;
}

std::optional<SteadyClock::time_point> next_suggestion_due(const App& app) {
    const SymbolSearch& s = app.screen.symbol_search;
    // No time is given while a request is out: `ask_due_suggestions` would refuse to send, and a
    // caller sleeping until a time already past would wake for nothing.
    if (app.screen.mode != Mode::SymbolPrompt || s.asking) return std::nullopt;
    return s.due;
}

void make_active(App& app, const std::string& symbol) {
    // A suggestion without a name arrives here as an empty string and leaves the active symbol as
    // it was.
    if (symbol.empty()) return;
    app.screen.active_symbol = symbol;
    app.feed.subscriptions.want_only("cursor", symbol, Feed::Quote, SteadyClock::now(), Priority::Active);
    request_tick(app, symbol);
}

void render_symbol_prompt(const App& app, term::Rect area, term::Buffer& buf) {
    const SymbolSearch& s = app.screen.symbol_search;
    const int shown = static_cast<int>(std::min<std::size_t>(s.suggestions.size(), 1 << 10));
    // Five rows are fixed: two of border, the text, the message and the key hints. At least one
    // more is kept for suggestions, so ten of them ask for 15 rows and none for 6.
    const int height = std::min(area.height, 5 + std::max(shown, 1));
    const term::Rect inner = open_popup(popup_rect(std::min(std::max(area.width - 4, 0), 72), height, area), " Symbol ", buf);
    if (inner.height <= 0) return;
    std::vector<term::Line> rows;
    rows.emplace_back(term::Line().add("  / ", styles::label).add(s.text + "▌", styles::editing));
    rows.emplace_back(s.message.empty() ? term::Line() : term::Line(fmt::format("  {}", s.message), styles::value.with_bold()));
    const bool stale = !current(s);
    const int room = std::max(inner.height - 3, 0);
    // Scrolls just far enough to keep the selection on the last visible row: with room for 10 and
    // suggestion 12 selected, rows 3 to 12 are shown.
    const std::size_t first = s.selected >= static_cast<std::size_t>(room) && room > 0 ? s.selected - room + 1 : 0;
    for (std::size_t i = first; i < s.suggestions.size() && static_cast<int>(i - first) < room; ++i) {
        const SymbolSuggest& g = s.suggestions[i];
        term::Style style = stale ? styles::dim : styles::value;
        // Suggestions for an older text get no highlight, because Enter would wait for the new
        // answer rather than take one of them.
        if (i == s.selected && !stale) style = term::Style::colors(term::Color::Black, term::Color::Cyan);
        rows.emplace_back(fmt::format("  {:<8} {:<34} {:<8} {}", g.name.value_or("?"), g.description.value_or(""),
                                      g.exchange.value_or(""), g.type.value_or("")),
                          style);
    }
    term::Paragraph{std::move(rows)}.render(inner, buf);
    term::Paragraph{{term::Line(s.asking ? "  asking…   ↑↓:choose  Enter:show  +:watchlist  Esc:back"
                                         : "  ↑↓:choose  Enter:show  +:watchlist  Esc:back",
                                styles::label)}}
        .render(inner.row(inner.height - 1), buf);
}

}  // namespace kesmarin::tui
