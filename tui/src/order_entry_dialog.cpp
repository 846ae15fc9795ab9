/*
 * Runs the order entry dialog: opening it with a symbol and price taken from the screen, editing
 * its fields, sending the order and drawing it. The whole state lives in `app.order_entry`;
 * `focused` decides which field a key edits, with 0 to 2 holding text and 3 to 5 being two-way
 * choices. Text stays as typed until Enter, when it is checked and converted. Outcomes appear in
 * `message`, and the dialog stays open until Esc returns to normal mode.
 */
#include "order_entry_dialog.hpp"

#include <charconv>

#include "term/widgets.hpp"

namespace kesmarin::tui {

using term::Color;
using term::KeyEvent;
using term::NamedKey;
using term::Style;

namespace {

// A buy takes the ask and a sell the bid, the side it would trade against; the last price stands
// in when that side is missing. With bid 10.00, ask 10.05 and last 10.02, a buy gets 10.05.
std::optional<double> reference_price(const App& app, const std::string& symbol, Side side) {
    auto it = app.state.quotes.find(symbol);
    if (it == app.state.quotes.end()) return std::nullopt;
    const auto& q = it->second;
    const auto preferred = side == Side::Buy ? q.ask : q.bid;
    return preferred ? preferred : q.last;
}

// The focused table's selected row decides; if it yields no symbol, the active symbol is used, and
// the result is empty when there is none either.
std::string prefill_symbol(const App& app) {
    std::string symbol;
    if (app.orders_focused && app.orders_table.selected) {
        // The selection counts rows in sorted order, so it must index the sorted list and not
        // `session_orders` itself.
        const auto rows = sorted_order_refs(app.session_orders);
        if (*app.orders_table.selected < rows.size()) symbol = rows[*app.orders_table.selected]->instrument.value_or("");
    } else if (!app.orders_focused && app.positions_table.selected &&
               *app.positions_table.selected < app.state.positions.size()) {
        symbol = app.state.positions[*app.positions_table.selected].symbol.value_or("");
    }
    if (symbol.empty()) symbol = app.active_symbol.value_or("");
    return symbol;
}

// Fills only an empty price, so what the trader typed is kept, also when the side is toggled
// afterwards.
void prefill_price(App& app) {
    OrderEntry& oe = app.order_entry;
    if (!oe.price.empty() || oe.symbol.empty()) return;
    if (auto price = reference_price(app, oe.symbol, oe.side)) oe.price = fmt::format("{:.2f}", *price);
}

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // An all-blank text has to leave here, since the length below needs a first and a last
    // character. For " AB " these are 1 and 2, giving length 2.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A positive decimal number, the whole text.
std::optional<double> positive_number(std::string_view text) {
    text = trim(text);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must reach the end of the text: "1.2.3" stops at the second dot and is refused.
    // Writing the test as `!(value > 0)` also refuses NaN, which `value <= 0` would let through.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(value > 0)) return std::nullopt;
    return value;
}

// Checks connection, symbol, quantity and price in that order; the first that fails leaves its
// message and nothing is sent.
void submit(App& app) {
    OrderEntry& oe = app.order_entry;
    if (!app.handle) {
        oe.message = "Not connected";
        return;
    }
    std::string symbol(trim(oe.symbol));
    for (char& c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (symbol.empty()) {
        oe.message = "Enter symbol";
        return;
    }
    const auto quantity = positive_number(oe.quantity);
    if (!quantity) {
        oe.message = "Enter valid quantity";
        return;
    }
    std::optional<double> price;
    // A market order leaves `price` absent, whatever text the price field still holds.
    if (oe.order_type == OrderKind::Limit) {
        price = positive_number(oe.price);
        if (!price) {
            oe.message = "Enter valid price";
            return;
        }
    }
    oe.message = "Sending…";
    auto r = app.handle->place_order(symbol, oe.side == Side::Buy ? "BUY" : "SELL", *quantity,
                                     oe.order_type == OrderKind::Limit ? "LIMIT" : "MARKET", price, std::nullopt,
                                     oe.time_in_force == TimeInForce::Day ? "DAY" : "GTC", std::nullopt);
    oe.message = r ? fmt::format("Sent: {}", *r) : fmt::format("Error: {}", r.error());
}

// Null for the choice fields 3 to 5, which have no text to edit.
std::string* focused_text(OrderEntry& oe) {
    switch (oe.focused) {
        case 0: return &oe.symbol;
        case 1: return &oe.quantity;
        case 2: return &oe.price;
        default: return nullptr;
    }
}

void type_character(App& app, char32_t c) {
    OrderEntry& oe = app.order_entry;
    // Space toggles only on the choice fields; this test comes first so that the symbol field can
    // still take it as a character.
    if (c == U' ' && oe.focused >= 3) {
        toggle_oe_field(app);
    } else if (oe.focused == 0) {
        // Only a to z are raised to capitals here; other characters are appended as UTF-8
        // unchanged.
        oe.symbol += term::to_utf8(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c);
    } else if (oe.focused <= 2 && ((c >= U'0' && c <= U'9') || c == U'.')) {
        // `focused` is 1 or 2 at this point, so the pointer is not null. A second dot is accepted
        // while typing and refused on sending.
        focused_text(oe)->push_back(static_cast<char>(c));
    }
}

void pop_last_character(std::string& text) {
    if (text.empty()) return;
    // Continuation bytes have the form 10xxxxxx, so the cut steps back over them to the lead byte:
    // for "é" (C3 A9) it moves from A9 to C3 and both bytes go.
    std::size_t cut = text.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a whole UTF-8 character
    text.erase(cut);
}

}  // namespace

void open_order_entry(App& app, Side side) {
    if (!app.handle) {
        app.status = "Not connected — press c to connect";
        return;
    }
    const std::string symbol = prefill_symbol(app);
    // Starting from a fresh entry drops the quantity, price and message of the previous order.
    app.order_entry = OrderEntry{};
    app.order_entry.side = side;
    if (!symbol.empty()) {
        app.order_entry.symbol = symbol;
        // With the symbol known, typing starts at the quantity.
        app.order_entry.focused = 1;
        if (auto price = reference_price(app, symbol, side)) app.order_entry.price = fmt::format("{:.2f}", *price);
        (void)app.handle->subscribe_quotes({symbol});
    }
    app.mode = Mode::OrderEntry;
}

// Each choice has two values, so Left, Right and Space all do the same; on a text field nothing
// happens.
void toggle_oe_field(App& app) {
    OrderEntry& oe = app.order_entry;
    switch (oe.focused) {
        case 3: oe.side = oe.side == Side::Buy ? Side::Sell : Side::Buy; break;
        case 4: oe.order_type = oe.order_type == OrderKind::Limit ? OrderKind::Market : OrderKind::Limit; break;
        case 5: oe.time_in_force = oe.time_in_force == TimeInForce::Day ? TimeInForce::Gtc : TimeInForce::Day; break;
        default: break;
    }
}

void order_entry_key(App& app, const KeyEvent& key) {
    OrderEntry& oe = app.order_entry;
    const auto& code = key.code;
    if (code.is(NamedKey::Enter)) {
        submit(app);
        return;
    }
    if (code.is(NamedKey::Esc)) {
        app.mode = Mode::Normal;
        return;
    }
    if (code.ch) {
        type_character(app, *code.ch);
    } else if (code.is(NamedKey::Backspace)) {
        if (std::string* text = focused_text(oe)) pop_last_character(*text);
    } else if (code.is(NamedKey::Left) || code.is(NamedKey::Right)) {
        toggle_oe_field(app);
    } else if (code.is(NamedKey::Tab) || code.is(NamedKey::BackTab)) {
        if (oe.focused == 0 && !oe.symbol.empty()) (void)app.handle->subscribe_quotes({oe.symbol});
        // Going back can arrive as its own key or as Tab with Shift.
        const bool back = key.mods.shift || code.is(NamedKey::BackTab);
        // Adding 5 modulo 6 steps back without the unsigned index going below zero: 0 becomes 5, 3
        // becomes 2.
        oe.focused = back ? (oe.focused + 5) % 6 : (oe.focused + 1) % 6;
    }
    // The quote of a newly typed symbol may arrive later, so the price is tried again after each
    // key other than Enter and Esc.
    prefill_price(app);
}

// Lays out six rows: quote, blank, text fields, choices, message or key help, blank.
void render_order_entry(const App& app, term::Rect inner, term::Buffer& buf) {
    const OrderEntry& oe = app.order_entry;
    const Style gray = Style::fg_only(Color::Gray);
    const Style white = Style::fg_only(Color::White);
    std::vector<term::Line> rows(6);

    if (oe.symbol.empty()) {
        rows[0].add("  type a symbol, then Tab to Qty", gray);
    } else {
        rows[0].add("  ").add(oe.symbol, Style::fg_only(Color::Cyan).with_bold()).add("  ");
        auto it = app.state.quotes.find(oe.symbol);
        if (it == app.state.quotes.end()) {
            rows[0].add("  no quote yet", gray);
        } else {
            const auto& q = it->second;
            const std::pair<const char*, std::pair<std::optional<double>, Style>> prices[] = {
                {"Bid ", {q.bid, Style::fg_only(Color::Green).with_bold()}},
                {"Ask ", {q.ask, Style::fg_only(Color::Red).with_bold()}},
                {"Last ", {q.last, white}},
            };
            // A price the quote lacks is left out together with its label.
            for (const auto& [name, price] : prices) {
                if (price.first) rows[0].add(name, gray).add(fmt::format("{:.2f}", *price.first), price.second).add("  ");
            }
        }
    }

    // The focused field ends in a cursor block right after its text and is not padded; the others
    // are padded to `width`, so the labels after them keep their columns while the text fits.
    auto field = [&](std::size_t index, const std::string& text, std::size_t width) -> term::Span {
        if (oe.focused == index) {
            std::string shown = text;
            while (!shown.empty() && shown.back() == ' ') shown.pop_back();
            return {shown + "▌", Style::colors(Color::Black, Color::White).with_bold()};
        }
        return {fmt::format("{:<{}}", text, width), white};
    };
    rows[2].add("  Symbol ", gray);
    rows[2].spans.push_back(field(0, oe.symbol, 12));
    rows[2].add("   Qty ", gray);
    rows[2].spans.push_back(field(1, oe.quantity, 8));
    rows[2].add("   Price ", gray);
    rows[2].spans.push_back(field(2, oe.price, 10));

    // The chosen option is coloured whether focused or not; focus shows only in the other option,
    // white instead of gray.
    auto option = [&](const char* text, bool chosen, Color colour, std::size_t field_index) -> term::Span {
        if (chosen) return {text, Style::colors(Color::Black, colour).with_bold()};
        return {text, oe.focused == field_index ? white : gray};
    };
    rows[3].add("  Side ", gray);
    rows[3].spans.push_back(option(" BUY ", oe.side == Side::Buy, Color::Green, 3));
    rows[3].add("|", gray);
    rows[3].spans.push_back(option(" SELL ", oe.side == Side::Sell, Color::Red, 3));
    rows[3].add("    Type ", gray);
    rows[3].spans.push_back(option(" LIMIT ", oe.order_type == OrderKind::Limit, Color::Yellow, 4));
    rows[3].add("|", gray);
    rows[3].spans.push_back(option(" MARKET ", oe.order_type == OrderKind::Market, Color::Yellow, 4));
    rows[3].add("    TIF ", gray);
    rows[3].spans.push_back(option(" DAY ", oe.time_in_force == TimeInForce::Day, Color::Blue, 5));
    rows[3].add("|", gray);
    rows[3].spans.push_back(option(" GTC ", oe.time_in_force == TimeInForce::Gtc, Color::Blue, 5));
    rows[3].add("    ").add(" SEND ", Style::colors(Color::Black, Color::Cyan).with_bold());

    // A message takes the place of the key help until the dialog is opened anew.
    if (!oe.message.empty()) {
        rows[4].add(fmt::format("  {}", oe.message), white.with_bold());
    } else {
        rows[4].add("  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back", gray);
    }
    term::Paragraph{std::move(rows)}.render(inner, buf);
}

}  // namespace kesmarin::tui
