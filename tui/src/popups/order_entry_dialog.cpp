/*
 * Runs the dialog in which a new order is written or a working one is changed. Opening it fills
 * `app.screen.order_entry`, keys edit that entry, and drawing reads it back. Numbers stay text as
 * typed until Enter, when `submit` parses them into an OrderRequest and hands it to `submit_order`
 * or, if `changing` is set, to `submit_change`. Later answers come back through callbacks that
 * write to the same entry, so they look at the state as it is then. The broker decides which
 * fields Tab reaches and which of their values count.
 */
#include "popups/order_entry_dialog.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "screen/cells.hpp"
#include "popups/confirmation.hpp"
#include "popups/message_log_view.hpp"
#include "session/connection_state.hpp"
#include "session/broker_calls.hpp"
#include "kesmarin/order_check.hpp"
#include "trading/order_change.hpp"
#include "trading/order_sending.hpp"
#include "trading/held_elsewhere.hpp"
#include "kesmarin/order_book.hpp"
#include "screen/styles.hpp"
#include "term/widgets.hpp"
#include "input/text_edit.hpp"
#include "session/ticks.hpp"

namespace kesmarin::tui {

using term::Color;
using term::KeyEvent;
using term::NamedKey;
using term::Style;

namespace {

using Field = OrderEntry::Field;

// The symbol on the quote line: the one the trader sees is the one the order is for. The row
// under the cursor may hold another (a symbol chosen with / stays active on the old row).
std::string prefill_symbol(const App& app, const SessionView& view) {
    // Empty when neither the view nor the screen has an active symbol; the dialog then opens on
    // the Symbol field.
    return view.active_symbol.value_or(app.screen.active_symbol.value_or(""));
}

// Fills a price only while the field is blank and untouched. `order_entry_key` calls it again
// after nearly every key, so a quote that arrives late still gets in at the next key press.
void prefill_price(App& app) {
    OrderEntry& oe = app.screen.order_entry;
    if (oe.price_edited || !oe.price.empty() || oe.symbol.empty()) return;
    if (auto price = reference_price(app.state, oe.symbol, oe.side)) oe.price = fmt::format("{:.2f}", *price);
}

// The symbol was set (the trader left its field): its own quote fills the price, unless the
// trader typed one.
void symbol_set(App& app) {
    OrderEntry& oe = app.screen.order_entry;
    if (oe.symbol.empty()) return;
    app.feed.subscriptions.want_only("dialog", oe.symbol, Feed::Quote, std::chrono::steady_clock::now(), Priority::Active);
    request_tick(app, oe.symbol);
    if (oe.price_edited) return;
    // What stands here was filled from the former symbol's quote. It must go first, because
    // `prefill_price` leaves a price that is not empty alone; without a quote for the new symbol
    // the field stays blank.
    oe.price.clear();
    prefill_price(app);
}

// A market order uses neither price and a stop-limit both. `submit` parses only the fields its
// type uses, so text left over in a dimmed one neither blocks the order nor reaches it.
bool uses_price(OrderType t) { return t == OrderType::Limit || t == OrderType::StopLimit; }
bool uses_stop(OrderType t) { return t == OrderType::StopMarket || t == OrderType::StopLimit; }
bool on_ibkr(const App& app) { return app.connection.broker_name == "ibkr"; }

// A positive decimal number, the whole text.
std::optional<double> positive_number(std::string_view text) {
    text = trim(text);
    double value = 0;
    // Parsing stops at the first character that does not fit, so the end must be compared as well:
    // "12x" gives 12 here but is refused below.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Written as `!(value > 0)` so that a NaN, for which every comparison is false, is refused
    // along with zero and negatives. A number too large for a double is refused through `ec`.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(value > 0)) return std::nullopt;
    return value;
}

// A bracket leg's text: a price, or with a sign an offset from the entry's price.
std::optional<double> bracket_price(std::string_view text, double entry) {
    text = trim(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        // The sign is cut off first because `positive_number` takes none. From an entry of 10.00,
        // "-0.50" gives 9.50 and "+1" gives 11.00, while "--1" leaves "-1" and is refused.
        const auto offset = positive_number(text.substr(1));
        if (!offset) return std::nullopt;
        return entry + (text.front() == '+' ? *offset : -*offset);
    }
    return positive_number(text);
}

// The price the bracket's offsets start from: the entry's limit, a stop's stop, else the quote.
std::optional<double> entry_price(const App& app, const OrderRequest& order) {
    // A stop-limit order has both prices, and its limit wins. A market order has neither and
    // depends on a quote, so without one there is no entry price.
    if (order.limit_price) return order.limit_price;
    if (order.stop_price) return order.stop_price;
    return reference_price(app.state, order.symbol, order.side);
}

// Interactive Brokers: a stop loss and a take profit, when the trader gave them, go with the entry
// as one bracket. False (and the dialog says why) when they cannot.
bool attach_bracket(App& app, const OrderRequest& order, OrderVoice& voice) {
    // Returns true with `voice` untouched when there is no bracket to send, which includes text in
    // the leg fields at another broker. Otherwise the order goes out as a bracket because
    // `voice.place` is replaced.
    OrderEntry& oe = app.screen.order_entry;
    const bool loss = !trim(oe.stop_loss).empty();
    const bool profit = !trim(oe.take_profit).empty();
    if (!on_ibkr(app) || (!loss && !profit)) return true;
    // One leg alone is refused, not sent as an unbracketed entry, so the trader is not left
    // believing a protective order exists.
    if (loss != profit) {
        oe.message = "Enter both a stop loss and a take profit, or neither";
        return false;
    }
    const auto entry = entry_price(app, order);
    if (!entry) {
        oe.message = "No quote to place the bracket from — wait for a quote";
        return false;
    }
    auto stop_loss = bracket_price(oe.stop_loss, *entry);
    auto take_profit = bracket_price(oe.take_profit, *entry);
    if (!stop_loss || !take_profit) {
        oe.message = !stop_loss ? "Enter valid stop loss" : "Enter valid take profit";
        return false;
    }
    *stop_loss = round_to_tick(*stop_loss, tick_for(app, order.symbol, *stop_loss));
    *take_profit = round_to_tick(*take_profit, tick_for(app, order.symbol, *take_profit));
    // Checked after rounding to the tick, so the prices judged are the very ones that go out.
    if (auto ok = check_bracket(order.side, *entry, *stop_loss, *take_profit, app.config.risk); !ok) {
        oe.message = fmt::format("Refused: {}", ok.error());
        return false;
    }
    voice.also = fmt::format(" with SL {:.2f}, TP {:.2f}", *stop_loss, *take_profit);
    // The legs are captured as finished prices, not read from the dialog again: its fields may
    // have changed by the time this runs. The entry order comes in as an argument.
    voice.place = [sl = *stop_loss, tp = *take_profit](BrokerHandle& h, const OrderRequest& entry_order) {
        return h.place_bracket(BracketRequest{entry_order, sl, tp});
    };
    return true;
}

// Checks the fields one by one and stops at the first that will not do, leaving the dialog open
// with its message. Nothing is handed on for sending before all of them have passed.
void submit(App& app) {
    OrderEntry& oe = app.screen.order_entry;
    std::string symbol(trim(oe.symbol));
    // The cast to unsigned char is needed because `toupper` is undefined for negative values,
    // which the bytes of a non-ASCII character can be.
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
    // Stays empty for a type without a limit, whatever the Price field holds.
    std::optional<double> price;
    if (uses_price(oe.order_type)) {
        price = positive_number(oe.price);
        if (!price) {
            oe.message = "Enter valid price";
            return;
        }
    }
    std::optional<double> stop;
    if (uses_stop(oe.order_type)) {
        stop = positive_number(oe.stop);
        if (!stop) {
            oe.message = "Enter valid stop price";
            return;
        }
    }
    OrderRequest order;
    order.symbol = symbol;
    order.side = oe.side;
    order.type = oe.order_type;
    order.quantity = *quantity;
    order.limit_price = price;
    order.stop_price = stop;
    order.time_in_force = oe.time_in_force;
    // The dialog may carry this flag for an order it does not fit, since opening sets it from the
    // session hours alone. Here it is dropped for market and stop orders and for other brokers.
    order.outside_regular_hours = oe.outside_rth && uses_price(oe.order_type) && on_ibkr(app);
    // Resets `sent` with each new text; otherwise `footer_message` would go on showing the end of
    // an earlier order in place of what was just said. It works on the App passed in, as do the
    // other callbacks.
    auto in_dialog = [](App& now, std::string text) {
        now.log_message(text);
        now.screen.order_entry.message = std::move(text);
        now.screen.order_entry.sent.reset();
    };
    OrderVoice voice;
    voice.say = in_dialog;
    voice.back_to = Mode::OrderEntry;
    if (oe.changing) {
        // Looked up afresh at Enter, so the change starts from the order as it stands now, not as
        // it was when the dialog opened.
        const auto working = app.state.session_orders.find(*oe.changing);
        if (!working) {
            oe.message = fmt::format("Order {} is gone from the orders table", *oe.changing);
            return;
        }
        // The order changed is the one on the book: its symbol and side are never the dialog's.
        if (const auto kept = request_of(*working)) {
            order.symbol = kept->symbol;
            order.side = kept->side;
        }
        // One Enter, one change: the dialog closes as the change goes.
        voice.on_send = [](App& now) { now.screen.mode = Mode::Normal; };
        // The fill count from the opening, not the present one, because the quantity typed was
        // meant on top of it: with 30 filled then and 50 typed, the trader means 80 in all,
        // whatever filled since.
        order.filled_before = oe.changing_filled;
        // `in_dialog` writes to the dialog's message, which is out of sight once `on_send` has
        // closed the dialog.
        voice.say = {};
        submit_change(app, *working, std::move(order), std::move(voice));
        return;
    }
    // The price the dialog filled in from the quote follows a fresh one, as a hotkey's does.
    if (!oe.price_edited && order.type == OrderType::Limit && oe.stop_loss.empty() && oe.take_profit.empty()) {
        // Not set when a leg is typed, because `attach_bracket` fixes the legs from this limit.
        // Were it to move from 10.00 to 10.20, a stop loss of 9.50 would be 0.70 away instead of
        // 0.50.
        voice.reprice = [](OrderRequest& o, double reference) { o.limit_price = reference; };
    }
    if (!attach_bracket(app, order, voice)) return;
    // A second Enter must not send the same order again.
    voice.on_send = [](App& now) { now.screen.order_entry.quantity.clear(); };
    // `taken_as` is empty when there is no order to follow. The mode is checked because the trader
    // may have left the dialog before the answer came.
    submit_order(app, std::move(order), std::move(voice), [](App& now, const std::optional<std::string>& taken_as) {
        if (taken_as && now.screen.mode == Mode::OrderEntry) now.screen.order_entry.sent = *taken_as;
    });
}

// The Stop field always follows Price, whatever the type: the keys to reach a field stay the same.
// Outside-hours and the bracket are Interactive Brokers choices, last, and only there; a change
// keeps the order's bracket.
constexpr Field kTabOrder[] = {Field::Symbol,      Field::Quantity,   Field::Price,    Field::Stop,
                               Field::Side,        Field::Type,       Field::TimeInForce, Field::OutsideRth,
                               Field::StopLoss,    Field::TakeProfit};

// The one after `now` among the first `count` of `all` (the one before with `back`), round.
template <class T, std::size_t N>
T cycled(const T (&all)[N], std::size_t count, T now, bool back) {
    // A value outside the first `count` is not found and gives `count`, which the modulo turns
    // into 0: with two choices, IOC steps to GTC. Going back adds `count - 1` because the index is
    // unsigned; from 0 of 7 that gives 6.
    const auto at = static_cast<std::size_t>(std::find(all, all + count, now) - all) % count;
    return all[(at + (back ? count - 1 : 1)) % count];
}

// These counts are prefixes of `kTabOrder`: 7 ends at TimeInForce, 8 adds OutsideRth, 10 adds the
// two bracket legs. Moving a field in that table means checking them again.
Field next_field(const OrderEntry& oe, bool back, bool ibkr) {
    const std::size_t fields = !ibkr ? 7 : oe.changing ? 8 : 10;
    return cycled(kTabOrder, fields, oe.focused, back);
}

// Must name exactly the fields for which `focused_text` returns null, since `type_character`
// relies on it before dereferencing.
bool is_toggle(Field f) {
    return f == Field::Side || f == Field::Type || f == Field::TimeInForce || f == Field::OutsideRth;
}

// Points into `oe`, so the pointer must not be kept past a new entry being assigned. Null for the
// fields that hold a choice instead of text.
std::string* focused_text(OrderEntry& oe) {
    switch (oe.focused) {
        case Field::Symbol: return &oe.symbol;
        case Field::Quantity: return &oe.quantity;
        case Field::Price: return &oe.price;
        case Field::Stop: return &oe.stop;
        case Field::StopLoss: return &oe.stop_loss;
        case Field::TakeProfit: return &oe.take_profit;
        default: return nullptr;
    }
}

// The order the arrows step through, the same as the options are drawn from left to right.
constexpr OrderType kTypes[] = {OrderType::Limit, OrderType::Market, OrderType::StopMarket, OrderType::StopLimit};

// IOC only where the broker takes it.
std::size_t time_in_force_choices(const App& app) { return on_ibkr(app) ? 3 : 2; }
// IOC has to stay last: a count of 2 then leaves out just that one.
constexpr TimeInForce kTimesInForce[] = {TimeInForce::Day, TimeInForce::Gtc, TimeInForce::Ioc};

constexpr std::string_view kChangeKeeps = "A change keeps the order's symbol and side — Esc, then b/s for a new order";

bool is_bracket(Field f) { return f == Field::StopLoss || f == Field::TakeProfit; }

// Space toggles a choice field, and any other character there is ignored. Symbol takes every
// character, a space too, and `submit` trims it; the number fields filter what they accept.
void type_character(App& app, char32_t c) {
    OrderEntry& oe = app.screen.order_entry;
    if (c == U' ' && is_toggle(oe.focused)) {
        toggle_oe_field(app);
    } else if (oe.focused == Field::Symbol) {
        if (oe.changing) {
            oe.message = kChangeKeeps;
            return;
        }
        oe.symbol += term::to_utf8(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c);
    } else if (!is_toggle(oe.focused)) {
        // Not null here: Symbol and the choice fields were dealt with by the branches above.
        std::string& text = *focused_text(oe);
        const bool digit = c >= U'0' && c <= U'9';
        const bool point = c == U'.' && text.find('.') == std::string::npos;
        // A bracket leg may start with a sign: an offset from the entry.
        const bool sign = (c == U'+' || c == U'-') && text.empty() && is_bracket(oe.focused);
        if (!digit && !point && !sign) {
            // Never silent: "1e308" must not become 1308 unnoticed.
            oe.message = is_bracket(oe.focused)
                             ? fmt::format("“{}” refused: a price, or + / - and an offset", term::to_utf8(c))
                             : fmt::format("“{}” refused: digits and one point only", term::to_utf8(c));
            return;
        }
        // Only ASCII digits, a point or a sign get this far, so narrowing to one char loses
        // nothing.
        text.push_back(static_cast<char>(c));
        if (oe.focused == Field::Price) oe.price_edited = true;
    }
}

}  // namespace

// Starts from a fresh entry, so nothing typed earlier carries over. Without a symbol the focus
// stays on the Symbol field, and the quote is asked for when Tab leaves it, in `symbol_set`.
void open_order_entry(App& app, const SessionView& view, Side side) {
    // A stale link still lets the order be prepared; sending it waits for the link.
    if (auto why = refusal(app, Sending::RiskReducing)) {
        app.say(*why);
        return;
    }
    const std::string symbol = prefill_symbol(app, view);
    app.screen.order_entry = OrderEntry{};
    app.screen.order_entry.side = side;
    // Before the open or after the close a limit that may not fill there is not what is meant.
    app.screen.order_entry.outside_rth = !in_regular_session(app, symbol);
    if (!symbol.empty()) {
        app.screen.order_entry.symbol = symbol;
        app.screen.order_entry.focused = Field::Quantity;
        if (auto price = reference_price(app.state, symbol, side)) app.screen.order_entry.price = fmt::format("{:.2f}", *price);
        app.feed.subscriptions.want_only("dialog", symbol, Feed::Quote, std::chrono::steady_clock::now(), Priority::Active);
        request_tick(app, symbol);
    }
    app.screen.mode = Mode::OrderEntry;
}

// Each refusal comes before the entry is touched: the new one is built aside and moved in at the
// end.
void open_order_change(App& app, const SessionView& view) {
    if (auto why = refusal(app, Sending::RiskReducing)) {
        app.say(*why);
        return;
    }
    const std::optional<Order>& order = view.selected_order;
    // A selected order is not enough; the orders table must have the focus too, so the key does
    // not act on a row the trader is not working in.
    if (app.screen.focus != Focus::Orders || !order) {
        app.say("No order selected — Tab to the orders table, ↑↓ to select");
        return;
    }
    // This id is kept in `changing`, by which `submit` and `close_ended_change` find the order
    // again.
    const std::string id = order->orderId.value_or(order_key(*order).value_or("?"));
    if (is_terminal_status(order->status)) {
        app.say(fmt::format("Order {} already {}", id, status_word(order->status)));
        return;
    }
    if (auto why = held_elsewhere(app, id)) {
        app.say(std::move(*why));
        return;
    }
    // Empty for an order that cannot be put as a request this dialog could edit; such an order is
    // left to the broker's own tools.
    const auto request = request_of(*order);
    if (!request) {
        app.say(fmt::format("Order {} is a {} order: change it at the broker", id, order->type.value_or("?")));
        return;
    }
    OrderEntry oe;
    oe.changing = id;
    oe.symbol = request->symbol;
    oe.side = request->side;
    oe.order_type = request->type;
    oe.time_in_force = request->time_in_force;
    oe.outside_rth = request->outside_regular_hours;
    oe.changing_filled = request->filled_before.value_or(0.0);
    oe.quantity = shares(request->quantity);
    if (request->limit_price) oe.price = fmt::format("{:.2f}", *request->limit_price);
    if (request->stop_price) oe.stop = fmt::format("{:.2f}", *request->stop_price);
    // Marks the order's own price as the trader's. Otherwise Tab out of Symbol would clear it in
    // `symbol_set` and put the quote there, and a blank price would be filled in.
    oe.price_edited = true;
    // The field most often changed: the limit, a stop's stop.
    oe.focused = request->type == OrderType::StopMarket ? Field::Stop
                 : request->type == OrderType::Market  ? Field::Quantity
                                                       : Field::Price;
    app.screen.order_entry = std::move(oe);
    app.feed.subscriptions.want_only("dialog", request->symbol, Feed::Quote, std::chrono::steady_clock::now(),
                                     Priority::Active);
    request_tick(app, request->symbol);
    app.screen.mode = Mode::OrderEntry;
}

// Acts only while the dialog is open on a change. An order no longer found leaves it open, and
// `submit` then says that the order is gone.
void close_ended_change(App& app) {
    const std::optional<std::string>& id = app.screen.order_entry.changing;
    if (app.screen.mode != Mode::OrderEntry || !id) return;
    const auto order = app.state.session_orders.find(*id);
    if (!order || !is_terminal_status(order->status)) return;
    std::string ended(status_word(order->status));
    // Lower case because the word lands in the middle of the sentence below.
    std::ranges::transform(ended, ended.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    app.say(fmt::format("Order {} {} — nothing left to change", *id, ended));
    app.screen.mode = Mode::Normal;
}

// `back` matters for Type and TimeInForce alone, since the other two have just two values. Left
// from LMT wraps round to STP LMT. On a text field nothing happens, so the arrows do not move a
// cursor there.
void toggle_oe_field(App& app, bool back) {
    OrderEntry& oe = app.screen.order_entry;
    switch (oe.focused) {
        case Field::Side:
            if (oe.changing) {
                oe.message = kChangeKeeps;
                break;
            }
            oe.side = oe.side == Side::Buy ? Side::Sell : Side::Buy;
            break;
        case Field::Type: oe.order_type = cycled(kTypes, std::size(kTypes), oe.order_type, back); break;
        case Field::TimeInForce:
            oe.time_in_force = cycled(kTimesInForce, time_in_force_choices(app), oe.time_in_force, back);
            break;
        case Field::OutsideRth: oe.outside_rth = !oe.outside_rth; break;
        default: break;
    }
}

// Enter and Esc return at once; the other keys, even those without effect, go on to the price
// prefill at the end, except a Backspace refused on a change's symbol.
void order_entry_key(App& app, const KeyEvent& key) {
    OrderEntry& oe = app.screen.order_entry;
    const auto& code = key.code;
    if (code.is(NamedKey::Enter)) {
        submit(app);
        return;
    }
    if (code.is(NamedKey::Esc)) {
        app.screen.mode = Mode::Normal;
        return;
    }
    if (code.ch) {
        // A character pressed as a chord is a command, not text, so it is dropped here.
        if (!term::is_chord(key)) type_character(app, *code.ch);
    } else if (code.is(NamedKey::Backspace)) {
        if (oe.changing && oe.focused == Field::Symbol) {
            oe.message = kChangeKeeps;
            return;
        }
        if (std::string* text = focused_text(oe)) pop_last_character(*text);
        // Deleting counts as typing. Without this, removing the last digit would leave the field
        // blank and `prefill_price` below would fill it again in the same key press.
        if (oe.focused == Field::Price) oe.price_edited = true;
    } else if (code.is(NamedKey::Left) || code.is(NamedKey::Right)) {
        toggle_oe_field(app, code.is(NamedKey::Left));
    } else if (code.is(NamedKey::Tab) || code.is(NamedKey::BackTab)) {
        // Noted before the focus moves, because `symbol_set` may run only once the symbol is
        // complete, not at each letter.
        const bool leaving_symbol = oe.focused == Field::Symbol;
        // Going back may arrive as BackTab or as Tab with shift held, so both are accepted.
        oe.focused = next_field(oe, key.mods.shift || code.is(NamedKey::BackTab), on_ibkr(app));
        if (leaving_symbol) symbol_set(app);
    }
    prefill_price(app);
}

namespace {

// The footer's message in rows of the inner width, after its indent of two.
std::vector<std::string> footer_rows(std::string_view message, int inner_width) {
    // At least one column, so that a very narrow popup never asks for a width of zero or less.
    return wrap_text(message, std::max(inner_width - 2, 1));
}

// The footer's message: what was said last, or the end of the order it spoke of.
std::string footer_message(const App& app) {
    const OrderEntry& oe = app.screen.order_entry;
    if (oe.sent) {
        // Worked out at each drawing instead of stored, so the order's end shows as soon as the
        // session's orders have it. Until there are end words, the last message stands.
        if (const auto order = app.state.session_orders.find(*oe.sent); order && !order_end_words(*order).empty()) {
            return order_update_line(*order);
        }
    }
    return oe.message;
}

}  // namespace

// `width` is the popup's outer width; less 2 it must equal the `inner.width` used in drawing, or
// the message would wrap into another number of rows. The 8 is six rows above the footer and two
// outside the inner area: a message of three rows gives 11.
int order_entry_height(const App& app, int width) {
    const std::string message = footer_message(app);
    const std::size_t footer = message.empty() ? 1 : footer_rows(message, width - 2).size();
    return 8 + static_cast<int>(std::min<std::size_t>(footer, 1 << 10));
}

// Seven rows: quote, a blank one, three of fields and options, the bracket, the footer. A longer
// message extends the last, and `order_entry_height` must count the same rows.
void render_order_entry(const App& app, term::Rect inner, term::Buffer& buf) {
    const OrderEntry& oe = app.screen.order_entry;
    const Style gray = styles::label;
    const Style white = styles::value;
    std::vector<term::Line> rows(7);

    if (oe.symbol.empty()) {
        rows[0].add("  type a symbol, then Tab to Qty", gray);
    } else {
        rows[0].add("  ").add(oe.symbol, styles::symbol.with_bold()).add("  ");
        auto it = app.state.quotes.find(oe.symbol);
        if (it == app.state.quotes.end()) {
            rows[0].add("  no quote yet", gray);
        } else {
            add_quote_prices(rows[0], it->second, gray);
        }
    }

    // A field the order type does not use is dimmed, but stays where it is.
    auto field = [&](Field index, const std::string& text, std::size_t width, bool used) -> term::Span {
        if (oe.focused == index) {
            std::string shown = text;
            while (!shown.empty() && shown.back() == ' ') shown.pop_back();
            // The focused field is not padded, so the cursor sits right behind the text and what
            // follows in the row moves: a quantity "100" takes 8 columns unfocused and 4 with the
            // cursor.
            return {shown + "▌", styles::editing};
        }
        return {fmt::format("{:<{}}", text, width), used ? white : styles::dim};
    };
    rows[2].add("  Symbol ", gray);
    rows[2].spans.push_back(field(Field::Symbol, oe.symbol, 10, true));
    rows[2].add("   Qty ", gray);
    rows[2].spans.push_back(field(Field::Quantity, oe.quantity, 8, true));
    rows[2].add("   Price ", gray);
    rows[2].spans.push_back(field(Field::Price, oe.price, 10, uses_price(oe.order_type)));
    rows[2].add("   Stop ", gray);
    rows[2].spans.push_back(field(Field::Stop, oe.stop, 10, uses_stop(oe.order_type)));

    auto option = [&](const char* text, bool chosen, Color colour, Field field_index) -> term::Span {
        // The chosen option keeps its colour with or without the focus. The focus shows in the
        // others, which turn from gray to white.
        if (chosen) return {text, styles::chosen(colour)};
        return {text, oe.focused == field_index ? white : gray};
    };
    auto options = [&](term::Line& row, Field f, Color colour, std::initializer_list<std::pair<const char*, bool>> all) {
        bool first = true;
        for (const auto& [text, chosen] : all) {
            if (!first) row.add("|", gray);
            row.spans.push_back(option(text, chosen, colour, f));
            first = false;
        }
    };
    rows[3].add("  Side ", gray);
    options(rows[3], Field::Side, Color::Green, {{" BUY ", oe.side == Side::Buy}, {" SELL ", oe.side == Side::Sell}});
    rows[3].add("    Type ", gray);
    options(rows[3], Field::Type, Color::Yellow,
            {{" LMT ", oe.order_type == OrderType::Limit},
             {" MKT ", oe.order_type == OrderType::Market},
             {" STP ", oe.order_type == OrderType::StopMarket},
             {" STP LMT ", oe.order_type == OrderType::StopLimit}});
    rows[4].add("  TIF  ", gray);
    // The options drawn must match `time_in_force_choices`, or the arrows could reach a value that
    // is not on screen.
    if (on_ibkr(app)) {
        options(rows[4], Field::TimeInForce, Color::Blue,
                {{" DAY ", oe.time_in_force == TimeInForce::Day},
                 {" GTC ", oe.time_in_force == TimeInForce::Gtc},
                 {" IOC ", oe.time_in_force == TimeInForce::Ioc}});
        rows[4].add("    Outside hours ", gray);
        options(rows[4], Field::OutsideRth, Color::Blue, {{" NO ", !oe.outside_rth}, {" YES ", oe.outside_rth}});
    } else {
        options(rows[4], Field::TimeInForce, Color::Blue,
                {{" DAY ", oe.time_in_force == TimeInForce::Day}, {" GTC ", oe.time_in_force == TimeInForce::Gtc}});
    }
    rows[4].add("    ").add(oe.changing ? " CHANGE " : " SEND ", styles::chosen(Color::Cyan));

    if (!on_ibkr(app)) {
        if (!oe.changing) rows[5].add("  Bracket: an Interactive Brokers feature", styles::dim);
    } else {
        rows[5].add("  Stop loss ", gray);
        // Dimmed for a change, where `next_field` does not reach the legs either.
        rows[5].spans.push_back(field(Field::StopLoss, oe.stop_loss, 10, !oe.changing));
        rows[5].add("   Take profit ", gray);
        rows[5].spans.push_back(field(Field::TakeProfit, oe.take_profit, 10, !oe.changing));
        rows[5].add(oe.changing ? "   kept as it is" : "   price or ±offset", styles::dim);
    }

    if (const std::string message = footer_message(app); !message.empty()) {
        // The key hints' row makes way for the message, whose first row takes its place; n rows of
        // message make 6 + n in all.
        rows.pop_back();
        for (const std::string& row : footer_rows(message, inner.width)) rows.emplace_back(fmt::format("  {}", row), white.with_bold());
    } else {
        rows[6].add(fmt::format("  Tab:next field   ←→ Space:toggle   Enter:{}   Esc:back", oe.changing ? "change" : "send"),
                    gray);
    }
    term::Paragraph{std::move(rows)}.render(inner, buf);
}

}  // namespace kesmarin::tui
