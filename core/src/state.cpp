/*
 * Applies broker events to the state of one session: apply picks the handler by the event's type,
 * and the handlers share the current account and the lists that belong to it. While an account
 * switch is awaited, or before there is an account, order and position lists that name their
 * account are parked, and the event that makes the account current takes them up. Shown orders
 * pass through show_orders into session_orders and fills, while listed keeps only the keys of the
 * latest list. The fills are anchored once both the positions and the orders of the account have
 * come.
 */
#include "kesmarin/state.hpp"

#include <algorithm>

#include "kesmarin/diag.hpp"

namespace kesmarin {

using diag::dbg;

namespace {

// Replaces the first entry that `same` picks out, or appends.
template <class T, class Pred>
void replace_or_append(std::vector<T>& list, T item, Pred same) {
    auto it = std::find_if(list.begin(), list.end(), same);
    if (it != list.end()) {
        *it = std::move(item);
    } else {
        list.push_back(std::move(item));
    }
}

}  // namespace

void AppState::apply(BrokerEvent event) {
    std::visit([this](auto&& e) { on(std::move(e)); }, std::move(event.value));
}

std::optional<std::string> AppState::current_account_id() const {
    if (!current_account) return std::nullopt;
    return current_account->id;
}

// An empty id counts as the current account, and without a current account every id does. The
// order and position handlers therefore ask parks first, or a named list that came early would be
// shown at once.
bool AppState::is_current_account(std::string_view account_id) const {
    return account_id.empty() || !current_account || current_account->id == account_id;
}

// Only the presence of the key counts, not its value: for account "A1" it is
// "DEFAULT_ORDER_ROUTE_A1 STOCK".
bool AppState::has_user_route() const {
    if (!current_account) return false;
    return user_settings.contains(fmt::format("DEFAULT_ORDER_ROUTE_{} {}", current_account->id, "STOCK"));
}

std::optional<AccountMetrics> AppState::cached_metrics(const std::optional<std::string>& account_id) const {
    if (!account_id) return std::nullopt;
    auto it = metrics_cache.find(*account_id);
    if (it == metrics_cache.end()) return std::nullopt;
    return it->second;
}

void AppState::fill_missing_symbols(std::vector<Position>& list) const {
    for (Position& p : list) {
        // A symbol already there is kept, and a position without an instrument id has nothing to
        // look up.
        if (p.symbol || !p.positionKey || !p.positionKey->instrumentId) continue;
        auto it = std::find_if(instruments.begin(), instruments.end(),
                               [&](const Instrument& i) { return i.id == p.positionKey->instrumentId; });
        if (it != instruments.end()) p.symbol = it->symbol;
    }
}

void AppState::on(BrokerEvent::Accounts&& e) {
    // Both ids are copied before e.current is moved away below; the comparisons after the move
    // still need them.
    const auto old_id = current_account_id();
    const auto new_id = e.current ? std::optional(e.current->id) : std::nullopt;
    diag::debug("[state] ACCOUNTS: old_current={} new_current={} available={}", dbg(old_id),
                dbg(new_id), e.accounts.size());
    // A repeated list for the same account leaves its positions and orders standing. On a change
    // the cached metrics bridge the time until new ones come.
    if (new_id != old_id) {
        metrics = cached_metrics(new_id);
        positions.clear();
        listed.clear();
        // Before the first account there is no other account's history to drop.
        if (old_id) forget_orders();
        diag::debug("[state] Account changed — metrics_cached={}", metrics.has_value());
    }
    current_account = std::move(e.current);
    accounts = std::move(e.accounts);

    // A list of the account a switch awaits stays parked until the switch is taken.
    if (switching_to && new_id != switching_to) return;
    switching_to.reset();
    if (current_account) {
        const std::string& id = current_account->id;
        // extract takes the list out of the map so that it can be moved. Parked positions were
        // stored as they came, so their symbols are filled in here.
        if (auto node = pending_positions.extract(id)) {
            fill_missing_symbols(node.mapped());
            diag::debug("[state] Applying {} buffered positions for account {}", node.mapped().size(), id);
            positions = std::move(node.mapped());
            awaits_positions_ = false;
        }
        if (auto node = pending_orders.extract(id)) {
            diag::debug("[state] Applying {} buffered orders for account {}", node.mapped().size(), id);
            show_orders(std::move(node.mapped()));
            awaits_orders_ = false;
        }
        // Runs after both parked lists are in place, since anchoring reads the positions and the
        // session orders together.
        anchor_when_listed();
    }
    // Whatever is still parked belongs to an account that did not become current.
    pending_positions.clear();
    pending_orders.clear();
}

// Clears earlier parked lists first, so that only what arrives after this call is taken up by the
// switch. From here on parks holds back lists for this account.
void AppState::expect_switch(std::string account_id) {
    pending_positions.clear();
    pending_orders.clear();
    switching_to = std::move(account_id);
}

// Ends the wait and drops what was parked for it; a completed switch is closed through this method
// too.
void AppState::switch_refused() {
    switching_to.reset();
    pending_positions.clear();
    pending_orders.clear();
}

void AppState::on(BrokerEvent::AccountSwitched&& e) {
    const auto old_id = current_account_id();
    diag::debug("[state] ACCOUNT_SWITCHED: old={} new={}", dbg(old_id), e.account_id);
    auto it = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == e.account_id; });
    // The event carries only an id, so the account record must come from the list. For an unknown
    // id nothing changes: an awaited switch stays open, and a later account list naming that
    // account as current can still complete it.
    if (it == accounts.end()) {
        diag::debug("[state] ACCOUNT_SWITCHED: account {} not found in accounts list", e.account_id);
        return;
    }
    // An account list may already have made this account current; its positions and orders are
    // then kept, and only the record and the metrics are refreshed.
    const bool same = old_id == e.account_id;
    current_account = *it;
    metrics = cached_metrics(e.account_id);
    if (!same) {
        // What came for the new account while the switch was under way is its picture so far.
        auto parked_positions = pending_positions.extract(e.account_id);
        auto parked_orders = pending_orders.extract(e.account_id);
        // empty() asks whether a parked entry was found, not whether its list has rows: a parked
        // list of no orders counts as arrived, and nothing is loading for it.
        positions_loading = parked_positions.empty();
        orders_loading = parked_orders.empty();
        positions = parked_positions.empty() ? std::vector<Position>{} : std::move(parked_positions.mapped());
        // Must come before the two flags and show_orders below: it sets both flags to true and
        // clears the session orders and fills that show_orders then fills anew.
        forget_orders();
        awaits_positions_ = positions_loading;
        awaits_orders_ = orders_loading;
        show_orders(parked_orders.empty() ? std::vector<Order>{} : std::move(parked_orders.mapped()));
        fill_missing_symbols(positions);
        anchor_when_listed();
    }
    // Only the awaited switch is closed; if another account is awaited, its wait and its parked
    // lists stay.
    if (switching_to == e.account_id) switch_refused();
    diag::debug("[state] Switched to account {}, same={}, metrics_cached={}", e.account_id, same,
                metrics.has_value());
}

void AppState::on(BrokerEvent::Metrics&& e) {
    const bool matches = is_current_account(e.account_id);
    diag::debug("[state] ACCOUNT_METRICS accountId={} current={} matches={}", dbg(e.account_id),
                dbg(current_account_id()), matches);
    // Metrics of every named account are cached, so a later switch can show them at once. This
    // must precede the move below, which empties e.metrics.
    if (!e.account_id.empty()) metrics_cache.insert_or_assign(e.account_id, e.metrics);
    if (matches) {
        diag::debug("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}", dbg(e.metrics.equity),
                    dbg(e.metrics.stockBuyingPower), dbg(e.metrics.openPl),
                    dbg(e.metrics.dayClosedPl));
        metrics = std::move(e.metrics);
    }
}

// With "A" current and a switch to "B" awaited, a list for "B" is parked and one for "A" is shown.
// One for "C" is neither, and the handlers drop it. A list without an account id is never parked.
bool AppState::parks(const std::string& account_id) const {
    if (account_id.empty()) return false;
    return !current_account || (switching_to == account_id && current_account->id != account_id);
}

void AppState::on(BrokerEvent::Orders&& e) {
    if (parks(e.account_id)) {
        // The entry is created even for an empty list, which marks the orders as arrived. Parked
        // orders add up over several messages, whereas a parked position list replaces the one
        // before.
        auto& parked = pending_orders[e.account_id];
        parked.insert(parked.end(), std::make_move_iterator(e.orders.begin()), std::make_move_iterator(e.orders.end()));
    } else if (is_current_account(e.account_id)) {
        show_orders(std::move(e.orders));
        orders_loading = false;
        awaits_orders_ = false;
        anchor_when_listed();
    }
}

void AppState::on(BrokerEvent::Positions&& e) {
    if (parks(e.account_id)) {
        pending_positions.insert_or_assign(std::move(e.account_id), std::move(e.positions));
    } else if (is_current_account(e.account_id)) {
        fill_missing_symbols(e.positions);
        positions = std::move(e.positions);
        positions_loading = false;
        awaits_positions_ = false;
        anchor_when_listed();
    }
}

void AppState::on(BrokerEvent::Instruments&& e) {
    for (Instrument& instrument : e.instruments) {
        diag::debug("[state] INSTRUMENT sym={} additionalFields={}", dbg(instrument.symbol),
                    dbg(instrument.additionalFields));
        // Copied because the instrument is moved into the call before the search compares symbols.
        const auto symbol = instrument.symbol;
        replace_or_append(instruments, std::move(instrument),
                          [&](const Instrument& known) { return known.symbol == symbol; });
    }
}

void AppState::on(BrokerEvent::PriceUpdate&& e) {
    const PriceQuote& q = e.quote;
    diag::debug("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", q.symbol, dbg(q.bid),
                dbg(q.ask), dbg(q.last));
    // Closes and shortable indications are kept apart from the quotes, so they are stored before
    // the return that an update without a price takes.
    if (q.previous_close) previous_closes.insert_or_assign(q.symbol, *q.previous_close);
    if (q.shortable) shortable.insert_or_assign(q.symbol, *q.shortable);
    // A close or a shortable indication alone is no quote: the symbol has none until a price comes.
    const bool empties = q.no_bid || q.no_ask;
    // An emptied side alone changes a quote that exists but does not create one.
    if (!q.bid && !q.ask && !q.last && !q.mark && !(empties && quotes.contains(q.symbol))) return;
    auto [it, inserted] = quotes.try_emplace(q.symbol);
    PriceQuote& entry = it->second;
    if (inserted) entry.symbol = q.symbol;
    // A side the broker emptied goes: the bid that stood before is no longer there to sell at.
    auto side = [](std::optional<double>& price, bool& none, const std::optional<double>& now, bool none_now) {
        if (none_now) {
            price.reset();
        } else if (now) {
            price = now;
        }
        // The mark of an emptied side lasts until a price comes for it. After a bid of 10.00,
        // no_bid clears the price and sets the mark; an update with only an ask leaves it set; a
        // bid of 10.05 clears it.
        none = none_now || (none && !now);
    };
    side(entry.bid, entry.no_bid, q.bid, q.no_bid);
    side(entry.ask, entry.no_ask, q.ask, q.no_ask);
    // Fields the update leaves out keep their last value.
    if (q.last) entry.last = q.last;
    if (q.mark) entry.mark = q.mark;
    if (q.time) entry.time = q.time;
    if (q.volume) entry.volume = q.volume;
    // Each update says what data it carries: live where the account is entitled, else delayed.
    entry.delayed = q.delayed;
}

void AppState::on(BrokerEvent::TimeAndSale&& e) {
    // The chart reads the event first, because level2 takes it by move. A symbol without a quote
    // yet is passed on as a null pointer.
    chart.on(e);
    const auto quote = quotes.find(e.symbol);
    level2.on(std::move(e), quote == quotes.end() ? nullptr : &quote->second);
}

void AppState::on(BrokerEvent::ShortLocateDestinations&& e) {
    diag::debug("[state] SHORT_LOCATE_DESTINATIONS: {}", dbg(e.destinations));
    short_locate_destinations = std::move(e.destinations);
}

void AppState::on(BrokerEvent::ShortLocateUpdate&& e) {
    ShortLocateRequest& r = e.request;
    diag::debug("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", r.id, r.symbol, to_string(r.status));
    const std::string id = r.id;
    replace_or_append(short_locates, std::move(r), [&](const ShortLocateRequest& known) { return known.id == id; });
}

void AppState::on(BrokerEvent::OrderRejection&& e) {
    diag::debug("[state] ORDER_REJECTION: code={} symbol={} reason={}", e.code, e.symbol, e.reason);
    for (const std::string& key : listed) {
        const auto row = session_orders.find(key);
        if (!row) continue;
        // A code may match either the order code or the order id. A symbol alone matches only rows
        // already marked REJECTED, so working orders in the same symbol do not get the reason.
        const bool by_code = !e.code.empty() && (row->orderCode == e.code || row->orderId == e.code);
        const bool by_symbol = !e.symbol.empty() && row->instrument == e.symbol && row->status == "REJECTED";
        if (by_code || by_symbol) {
            Order o = *row;
            o.rejectReason = e.reason;
            session_orders.merge(o);
        }
    }
}

// session_orders and fills take in each list on top of the earlier ones, while listed is replaced.
// An order without a key is merged but not listed.
void AppState::show_orders(std::vector<Order> list) {
    session_orders.merge(list);
    fills.add(list);
    listed.clear();
    for (const Order& o : list) {
        if (auto key = order_key(o)) listed.push_back(std::move(*key));
    }
}

// Rows are looked up at each call, so they show what was merged since the list came, such as a
// reject reason. They keep the order of the latest list.
std::vector<Order> AppState::listed_orders() const {
    std::vector<Order> out;
    for (const std::string& key : listed) {
        if (auto row = session_orders.find(key)) out.push_back(std::move(*row));
    }
    return out;
}

// Both lists are awaited again, so the emptied fills are not anchored until the caller or the
// handlers clear the two flags.
void AppState::forget_orders() {
    session_orders.clear();
    fills.clear();
    awaits_positions_ = true;
    awaits_orders_ = true;
}

// Called after each list, so whichever comes last does the anchoring; once anchored, later lists
// leave it alone.
void AppState::anchor_when_listed() {
    if (!fills.anchored() && !awaits_positions_ && !awaits_orders_) fills.anchor(positions, session_orders);
}

void AppState::on(BrokerEvent::DefaultRoutes&& e) {
    diag::debug("[state] DEFAULT_ROUTES: {}", dbg(e.routes));
    default_routes = std::move(e.routes);
}

// The settings are replaced whole: a route key missing from this message is gone for
// has_user_route.
void AppState::on(BrokerEvent::UserSettings&& e) {
    diag::debug("[state] USER_SETTINGS: {} keys", e.settings.size());
    user_settings = std::move(e.settings);
}

}  // namespace kesmarin
