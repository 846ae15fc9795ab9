/*
 * Runs the popup in which a trader asks for short locates and answers the offers. Opening it
 * builds a fresh LocateDesk with the active symbol and a suggested share count. Keys then edit the
 * count, move the cursor or hand a request to the locate functions. The requests themselves live
 * in app.state.short_locates. Key handling and drawing both read them through the same
 * newest-first list, so the highlighted row is the one that an accept or decline acts on.
 */
#include "popups/locate_desk.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "input/text_edit.hpp"
#include "kesmarin/parse_integer.hpp"
#include "popups/popup_frame.hpp"
#include "screen/cells.hpp"
#include "screen/styles.hpp"
#include "session/connection_state.hpp"
#include "term/unicode.hpp"
#include "term/widgets.hpp"
#include "trading/short_locates.hpp"

namespace kesmarin::tui {

using term::NamedKey;

namespace {

// A locate for fewer shares is no locate; more than this is a typing slip.
constexpr std::size_t kQuantityDigits = 9;
// The requests shown at most; older ones scroll.
constexpr int kRowsShown = 8;
// Asked for when the trader holds no short of the symbol: a round lot.
constexpr std::int64_t kDefaultShares = 100;

// The connected broker decides when its name is known; the config counts only before that. The two
// can differ, because a broker changed in the settings applies after a reconnect.
bool on_ibkr(const App& app) {
    if (!app.connection.broker_name.empty()) return app.connection.broker_name == "ibkr";
    return app.config.broker.broker_type == BrokerType::Ibkr;
}

// The requests newest first.
std::vector<const ShortLocateRequest*> rows(const App& app) {
    // The pointers refer into app.state.short_locates, so the list is good only until that
    // container changes. It is built anew for each key and each draw, and the cursor is remembered
    // by id instead.
    std::vector<const ShortLocateRequest*> out;
    for (auto it = app.state.short_locates.rbegin(); it != app.state.short_locates.rend(); ++it) out.push_back(&*it);
    return out;
}

// Falls back to row 0, the newest request, when nothing has been selected or the selected id is
// gone. An empty list gives 0 as well, so callers must check for that before indexing.
std::size_t selected_index(const App& app, const std::vector<const ShortLocateRequest*>& list) {
    const auto& id = app.screen.locate_desk.selected;
    if (!id) return 0;
    const auto it = std::ranges::find_if(list, [&](const ShortLocateRequest* r) { return r->id == *id; });
    return it == list.end() ? 0 : static_cast<std::size_t>(it - list.begin());
}

const ShortLocateRequest* selected_request(const App& app) {
    const auto list = rows(app);
    return list.empty() ? nullptr : list[selected_index(app, list)];
}

// Wraps at both ends, and only the sign of `by` counts. With 3 rows and the cursor on 0, moving up
// gives (0 + 3 + 2) % 3 = 2, the oldest. Storing the id keeps the cursor on its request when newer
// ones arrive above it.
void move_selection(App& app, int by) {
    const auto list = rows(app);
    if (list.empty()) return;
    const std::size_t n = list.size();
    const std::size_t at = (selected_index(app, list) + n + (by < 0 ? n - 1 : 1)) % n;
    app.screen.locate_desk.selected = list[at]->id;
}

// The shares a short of the symbol would need: what is short of it now, else a round lot.
std::int64_t default_shares(const App& app, const std::string& symbol) {
    const double held = shares_held(app, symbol);
    // A short of 250 suggests 250. A short of less than one share still suggests 1, since ask
    // refuses a count of zero. A long or flat position gives the round lot.
    return held < 0 ? std::max<std::int64_t>(whole(-held), 1) : kDefaultShares;
}

void ask(App& app) {
    LocateDesk& d = app.screen.locate_desk;
    if (!d.symbol) return say_locate(app, "No active symbol — Esc, then / or the cursor chooses one");
    // Empty text does not parse and ends in the same message as a zero.
    const auto quantity = parse_integer<std::int64_t>(d.quantity);
    if (!quantity || *quantity <= 0) return say_locate(app, "Type the shares to locate");
    d.quantity.clear();  // a second Enter asks nothing twice
    // The field is empty now, so the next digit has no suggestion to replace.
    d.prefilled = false;
    ask_for_locate(app, *d.symbol, *quantity, say_locate);
}

// Acts on the row under the cursor, which is the newest request until the cursor has been moved.
void answer(App& app, bool accept) {
    const ShortLocateRequest* r = selected_request(app);
    if (r == nullptr) return say_locate(app, "No locate request yet — Enter asks for one");
    accept ? accept_locate(app, *r, say_locate) : decline_locate(app, *r, say_locate);
}

void type_digit(LocateDesk& d, char32_t c) {
    // Reads and clears the flag in one step, so the suggestion is dropped once. With "100" filled
    // in, typing 5 and then 0 gives "5" and then "50".
    if (std::exchange(d.prefilled, false)) d.quantity.clear();
    // Digits past the ninth are ignored, which keeps the count at 999999999 or below, well inside
    // the 64 bits it is parsed into.
    if (d.quantity.size() < kQuantityDigits) d.quantity += static_cast<char>(c);
}

// "14:32:05" of an ISO time, as the orders table shows times.
std::string clock_part(const std::string& iso) {
    // The date and its separator take 11 characters and the time the next 8, so 19 is the shortest
    // text that holds both. Anything shorter is shown as it came.
    return term::char_count(iso) >= 19 ? std::string(term::char_substr(iso, 11, 8)) : iso;
}

// The switch has no default, so the compiler can warn when a new status is added without a style.
// Declined and expired requests fall through to dim.
term::Style status_style(ShortLocateStatus s) {
    switch (s) {
        case ShortLocateStatus::Quoted: return styles::stale;
        case ShortLocateStatus::Accepted: return styles::positive;
        case ShortLocateStatus::Failed: return styles::negative;
        case ShortLocateStatus::Pending: return styles::value;
        case ShortLocateStatus::Declined:
        case ShortLocateStatus::Expired: break;
    }
    return styles::dim;
}

// The offer column depends on the status: a failed request shows its reason even if it once had a
// quote, an open offer adds the time it runs out, and a request without a quote leaves the column
// blank. The field widths must match those of the header row in render_locate_desk, or the columns
// drift apart.
term::Line request_row(const ShortLocateRequest& r, bool selected) {
    std::string offer;
    if (r.status == ShortLocateStatus::Failed) {
        offer = r.reason.empty() ? "refused: no reason given" : r.reason;
    } else if (r.quote && r.status == ShortLocateStatus::Quoted) {
        offer = fmt::format("{:>6} {:>8.4f} {:>9}  {}", r.quote->available_quantity, r.quote->rate_per_share,
                            fmt(r.quote->total_cost), clock_part(r.quote->expires_at));
    } else if (r.quote) {  // the offer's end no longer matters
        offer = fmt::format("{:>6} {:>8.4f} {:>9}", r.quote->available_quantity, r.quote->rate_per_share,
                            fmt(r.quote->total_cost));
    }
    const std::string head = fmt::format(" {:<6} {:<8} {:>6}  ", r.id, r.symbol, r.quantity);
    const term::Style base = selected ? styles::selected_row : styles::value;
    term::Line line;
    // On the selected row the status gives up its own colour, so the highlight runs unbroken
    // across the line.
    line.add(head, base).add(fmt::format("{:<9}", to_string(r.status)), selected ? base : status_style(r.status));
    line.add(offer, base);
    return line;
}

}  // namespace

void open_locate_desk(App& app, const SessionView& view) {
    // Both refusals come before the mode changes, so the trader stays on the main screen and reads
    // the reason there.
    if (on_ibkr(app)) {
        app.say("Interactive Brokers takes no locate requests — the quote line says whether a symbol is shortable");
        return;
    }
    if (auto why = refusal(app, Sending::Request)) {
        app.say(*why);
        return;
    }
    // A new desk each time: the message, cursor and typed count of the last visit are dropped. The
    // symbol is fixed here and does not follow the active symbol while the desk is open.
    LocateDesk d;
    d.symbol = view.active_symbol;
    if (d.symbol) {
        d.quantity = fmt::format("{}", default_shares(app, *d.symbol));
        d.prefilled = true;
    }
    app.screen.locate_desk = std::move(d);
    app.screen.mode = Mode::Locates;
}

void locate_desk_key(App& app, const term::KeyEvent& key) {
    LocateDesk& d = app.screen.locate_desk;
    const auto& code = key.code;
    if (code.is(NamedKey::Esc)) {
        app.screen.mode = Mode::Normal;
    } else if (code.is(NamedKey::Enter)) {
        ask(app);
    } else if (code.is(NamedKey::Up) || code.is_char('k')) {
        move_selection(app, -1);
    } else if (code.is(NamedKey::Down) || code.is_char('j')) {
        move_selection(app, 1);
    } else if (code.is(NamedKey::Backspace)) {
        // Once edited, the suggestion counts as typed: after "100" is cut to "10", a 5 makes "105"
        // instead of starting over.
        d.prefilled = false;
        pop_last_character(d.quantity);
    } else if (code.is_char('a')) {
        answer(app, true);
    } else if (code.is_char('x') || code.is_char('d')) {
        // Letters are free to be commands because the quantity takes digits alone.
        answer(app, false);
    } else if (code.ch && *code.ch >= U'0' && *code.ch <= U'9' && !term::is_chord(key)) {
        type_digit(d, *code.ch);
    }
}

void render_locate_desk(const App& app, term::Rect area, term::Buffer& buf) {
    const LocateDesk& d = app.screen.locate_desk;
    const auto list = rows(app);
    // The size is capped before the cast, so a long list cannot overflow the int.
    const int shown = std::min(static_cast<int>(std::min<std::size_t>(list.size(), kRowsShown)), kRowsShown);
    const int height = std::min(area.height, 7 + std::max(shown, 1));
    const term::Rect inner = open_popup(popup_rect(std::min(std::max(area.width - 4, 0), 76), height, area),
                                        " Short Locates ", buf);
    if (inner.height <= 0) return;
    std::vector<term::Line> lines;
    term::Line ask_line;
    if (d.symbol) {
        ask_line.add(" Locate ", styles::label).add(*d.symbol, styles::value.with_bold()).add("  Shares ", styles::label);
        ask_line.add(d.quantity + "▌", styles::editing).add("  Enter:ask", styles::label);
    } else {
        ask_line.add(" No active symbol — Esc, then / or the cursor chooses one", styles::dim);
    }
    lines.push_back(std::move(ask_line));
    // The message line is kept even when empty, so the table below does not jump when a message
    // appears. Longer text is fitted to the popup's width.
    lines.emplace_back(term::fit_width(d.message.empty() ? std::string() : " " + d.message, inner.width),
                       styles::value.with_bold());
    lines.emplace_back(fmt::format(" {:<6} {:<8} {:>6}  {:<9}{:>6} {:>8} {:>9}  {}", "Id", "Symbol", "Asked", "Status",
                                   "Offer", "/share", "Total", "Expires"),
                       styles::header_row);
    const std::size_t at = selected_index(app, list);
    // Four inner lines are not table rows: the request line, the message, the header and the key
    // help.
    const int room = std::max(inner.height - 4, 0);
    // Scrolls just far enough to keep the cursor in view. With room for 8 rows and the cursor on
    // index 9, the first row drawn is 9 - 8 + 1 = 2 and the cursor sits on the last one.
    const std::size_t first = at >= static_cast<std::size_t>(room) && room > 0 ? at - room + 1 : 0;
    for (std::size_t i = first; i < list.size() && static_cast<int>(i - first) < room; ++i) {
        lines.push_back(request_row(*list[i], i == at));
    }
    if (list.empty()) lines.emplace_back(" No locate requests yet", styles::dim);
    term::Paragraph{std::move(lines)}.render(inner, buf);
    // Drawn on its own at the last inner row, so the key help stays at the bottom however few
    // requests there are.
    term::Paragraph{{term::Line(" digits:shares  Enter:ask  ↑↓:choose  a:accept  x:decline  Esc:back", styles::label)}}
        .render(inner.row(inner.height - 1), buf);
}

}  // namespace kesmarin::tui
