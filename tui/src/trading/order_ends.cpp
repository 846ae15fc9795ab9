/*
 * Turns an orders update into lines by comparing each order with what was known of it before: an
 * earlier row of the same update, else the book, else the book kept when its account was left.
 * `order_ends` only reads and returns the lines; `say_order_ends` speaks them, rings, and records
 * finished orders in `ends.said`. The comparison has to run before the update is merged, or an
 * order would be compared with itself and its fill would be no news. Noted roles and unanswered
 * references decide how an end is worded and whether it is said here at all.
 */
#include "trading/order_ends.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "screen/cells.hpp"
#include "popups/confirmation.hpp"
#include "trading/order_sending.hpp"

namespace kesmarin::tui {

namespace {

// What was known of an order: whether it had ended, how much of it had filled and at what price.
struct Known {
    bool ended = false;
    double filled = 0;
    std::optional<double> average;
};

double filled_of(const Order& order) { return std::abs(order.filledQuantity.value_or(0.0)); }

Known known_of(const PackedOrder& row) {
    return {is_terminal_status(row.get<&Order::status>()), std::abs(row.get<&Order::filledQuantity>().value_or(0.0)),
            row.get<&Order::averagePrice>()};
}

// An update that names no fill figures (TWS's cancel notice) keeps those known before: the line
// says what had filled.
Order with_fills_known(Order order, const std::optional<Known>& before) {
    // A filled figure the update does name stays, even 0. Otherwise, with 5 filled @ 190.00 known
    // before, a bare cancel of 10 reads "cancelled — 5 of 10 filled @ 190.00"; a price named by
    // the update wins over the old one.
    if (order.filledQuantity || !before || before->filled <= 0) return order;
    order.filledQuantity = before->filled;
    if (!order.averagePrice) order.averagePrice = before->average;
    return order;
}

bool is_unanswered(const App& app, const Order& order) {
    if (!order.clientOrderId || order.clientOrderId->empty()) return false;
    if (app.trading.ends.unanswered_refs.contains(*order.clientOrderId)) return true;
    // A placement of unknown outcome has already left `unanswered_refs`, yet `resolve` still says
    // its line once the order shows up, even after the check gave up. Saying the end here too
    // would say it twice.
    return std::ranges::any_of(app.trading.unknown_outcomes,
                               [&](const UnknownOutcome& check) { return check.client_ref == *order.clientOrderId; });
}

// A bracket's child carries its entry's reference with the side it covers.
struct Child {
    // Points into the order's own `clientOrderId`, so a Child must not outlive the order it was
    // made from.
    std::string_view entry_ref;
    const char* role;
};

std::optional<Child> bracket_child(const Order& order) {
    if (!order.clientOrderId) return std::nullopt;
    const std::string_view ref = *order.clientOrderId;
    for (const auto& [tail, role] : {std::pair{"-sl", "stop loss"}, std::pair{"-tp", "take profit"}}) {
        // "A7-sl" gives the entry "A7"; a bare "-sl" is no child, since its entry's reference
        // would be empty.
        if (ref.size() > 3 && ref.ends_with(tail)) return Child{ref.substr(0, ref.size() - 3), role};
    }
    return std::nullopt;
}

// The entry's id, as the book lists it.
std::optional<std::string> entry_of(const OrderBook& book, std::string_view entry_ref) {
    for (const auto& [key, row] : book) {
        if (row.get<&Order::clientOrderId>() == entry_ref) return std::string(row.get<&Order::orderId>().value_or(key));
    }
    return std::nullopt;
}

// An order this session sent, though the book never saw it working: it is news however it comes.
bool sent_here(const App& app, const OrderBook& book, const Order& order) {
    const auto& ends = app.trading.ends;
    if (order.orderId && (ends.roles.contains(*order.orderId) || app.trading.followed_orders.contains(*order.orderId))) {
        return true;
    }
    if (order.clientOrderId && ends.roles.contains(*order.clientOrderId)) return true;
    // The suffix alone is not enough, as an order sent elsewhere could end the same way; its entry
    // must be in the book too.
    const auto child = bracket_child(order);
    return child && entry_of(book, child->entry_ref);
}

// "filled 5 of 10 @ 190.00": a fill that leaves the order working.
std::string part_fill_words(const Order& order) {
    const std::string of = fmt::format("{} of {}", shares(filled_of(order)), shares(std::abs(order.quantity.value_or(0.0))));
    if (order.averagePrice) return fmt::format("filled {} @ {:.2f}", of, *order.averagePrice);
    return fmt::format("filled {}", of);
}

struct Line {
    // A view, so what it points to must last through the sort. `order_time_key` is given the
    // caller's order rather than the copy below, which moves as the lines are sorted.
    std::string_view time;
    std::string text;
    Order order;
};

}  // namespace

void note_order_role(TradingState& trading, const std::string& ref_or_id, std::string role) {
    // An empty key is dropped, or unrelated orders without a reference would share one role.
    // Noting a key again replaces its role.
    if (!ref_or_id.empty()) trading.ends.roles.insert_or_assign(ref_or_id, std::move(role));
}

void note_placement_sent(TradingState& trading, const std::string& client_ref) {
    if (!client_ref.empty()) trading.ends.unanswered_refs.insert(client_ref);
}

void note_placement_answered(TradingState& trading, const std::string& client_ref) {
    trading.ends.unanswered_refs.erase(client_ref);
}

std::string order_role(const App& app, const OrderBook& book, const Order& order) {
    const auto& roles = app.trading.ends.roles;
    // The id is tried before the reference, and a noted role wins over one read from a bracket
    // suffix.
    for (const auto& id : {order.orderId, order.clientOrderId}) {
        if (!id) continue;
        if (const auto it = roles.find(*id); it != roles.end()) return it->second;
    }
    const auto child = bracket_child(order);
    if (!child) return {};
    const auto entry = entry_of(book, child->entry_ref);
    return entry ? fmt::format("{} of {}", child->role, *entry) : std::string(child->role);
}

void note_account_left(TradingState& trading, const std::string& account, const OrderBook& book) {
    // Keeps a copy, so later changes to the live book do not alter what this account is compared
    // with. Leaving again replaces it.
    trading.ends.accounts_left.insert_or_assign(account, book);
}

OrderBook* orders_left(TradingState& trading, const std::string& account) {
    const auto it = trading.ends.accounts_left.find(account);
    return it == trading.ends.accounts_left.end() ? nullptr : &it->second;
}

OrderEndLines order_ends(const App& app, const OrderBook& book, const std::string& account, const std::vector<Order>& orders) {
    const auto then = app.trading.ends.accounts_left.find(account);
    // A caller may pass the very book `orders_left` handed out; looking in it a second time could
    // find nothing more.
    const OrderBook* left = then == app.trading.ends.accounts_left.end() || &then->second == &book ? nullptr : &then->second;
    const bool traded = app.state.is_current_account(account);
    std::string elsewhere;
    if (!traded) {
        const auto known = std::ranges::find(app.state.accounts, account, &Account::id);
        elsewhere = fmt::format(" (on {})", known == app.state.accounts.end() ? account : account_label(*known));
    }
    // An order listed twice in one update is judged against its version before.
    std::unordered_map<std::string, Known> in_update;
    std::vector<Line> lines;
    for (const Order& order : orders) {
        const auto key = order_key(order);
        if (!key) continue;
        std::optional<Known> before;
        if (const auto it = in_update.find(*key); it != in_update.end()) {
            before = it->second;
        } else if (const PackedOrder* row = book.row(*key)) {
            before = known_of(*row);
        } else if (const PackedOrder* then = left ? left->row(*key) : nullptr) {
            before = known_of(*then);
        }
        const Order shown = with_fills_known(order, before);
        const Known now{is_terminal_status(order.status), filled_of(shown), shown.averagePrice};
        // Stored before the checks below can skip the order, so a second row in this update is
        // judged against this one: with nothing filled before, rows of 3 and then 5 give two
        // lines, while the same end twice gives one.
        in_update.insert_or_assign(*key, now);
        // `said` catches an end already spoken while the book still lacks the order or shows it
        // working.
        if ((before && before->ended) || (now.ended && app.trading.ends.said.contains(*key))) continue;
        if (!before && !sent_here(app, book, order)) continue;
        if (is_unanswered(app, order)) continue;
        // A replace under way says what became of the order it replaces.
        if (order.orderId && app.trading.replaces.contains(*order.orderId)) continue;
        std::string words;
        if (now.ended) {
            words = order_end_words(shown);
        } else if (now.filled > (before ? before->filled : 0.0) + 1e-9) {
            // Names the total so far, not the increase: going from 5 to 7 of 10 says "filled 7 of
            // 10". The 1e-9 margin keeps rounding noise in the doubles from passing as a fill.
            words = part_fill_words(shown);
        }
        if (words.empty()) continue;
        std::string text = fmt::format("Order {} {}", order.orderId.value_or(*key), words);
        if (const std::string role = order_role(app, book, order); !role.empty()) text += fmt::format(" — {}", role);
        text += elsewhere;
        lines.push_back({order_time_key(order), std::move(text), order});
    }
    // A reconnect's list comes in the broker's order, not in the order things happened.
    std::ranges::stable_sort(lines, {}, &Line::time);
    OrderEndLines out;
    for (Line& line : lines) out.push_back({std::move(line.text), std::move(line.order)});
    return out;
}

void say_order_ends(App& app, OrderEndLines lines) {
    for (auto& [text, order] : lines) {
        // A partial fill is not recorded, since the order may have more to say.
        if (is_terminal_status(order.status)) app.trading.ends.said.insert(order_key(order).value_or(""));
        app.say(std::move(text));
        app.ring_for(order);
    }
}

void say_order_ends(App& app, const OrderBook& book, const std::string& account, const std::vector<Order>& orders) {
    say_order_ends(app, order_ends(app, book, account, orders));
}

}  // namespace kesmarin::tui

namespace kesmarin::tui {

// Works from the book as it stands, with no earlier state to compare, so `said` alone prevents a
// repeat. An order still working is left for a later update to end.
void say_end_now_known(App& app, const std::string& order_id) {
    const auto order = app.state.session_orders.find(order_id);
    if (!order || !is_terminal_status(order->status) || app.trading.ends.said.contains(order_id)) return;
    const std::string words = order_end_words(*order);
    if (words.empty()) return;
    std::string text = fmt::format("Order {} {}", order_id, words);
    if (const std::string role = order_role(app, app.state.session_orders, *order); !role.empty()) {
        text += fmt::format(" — {}", role);
    }
    // Goes through `say_order_ends` so that the end is recorded and a second call stays silent.
    say_order_ends(app, {{std::move(text), *order}});
}

}  // namespace kesmarin::tui
