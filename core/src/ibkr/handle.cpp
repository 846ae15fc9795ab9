#include <cmath>
#include <limits>

#include "kesmarin/account_guard.hpp"
#include "kesmarin/diag.hpp"
#include "kesmarin/ibkr/ibkr.hpp"
#include "kesmarin/ibkr/mapping.hpp"
#include "kesmarin/ibkr/tws_time.hpp"
#include "kesmarin/order_check.hpp"
#include "kesmarin/parse_integer.hpp"

namespace kesmarin::ibkr {

namespace {

// TWS separates trading-hours entries with ";".
std::optional<std::string> joined_trading_hours(const std::string& hours) {
    std::string out;
    std::size_t start = 0;
    while (start <= hours.size()) {
        const std::size_t end = std::min(hours.find(';', start), hours.size());
        if (end > start) {
            if (!out.empty()) out += "; ";
            out.append(hours, start, end - start);
        }
        start = end + 1;
    }
    return out.empty() ? std::nullopt : std::optional(out);
}

std::optional<std::string> non_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional(text);
}

// The limit that closes at once outside regular hours: the reference price moved by the collar
// towards the market, rounded to the tick back inside the collar.
double marketable_limit(double reference, bool buy, double collar_percent, double tick) {
    const double raw = reference * (1 + (buy ? collar_percent : -collar_percent) / 100);
    if (!(tick > 0)) tick = fallback_tick(raw);
    const double ticks = raw / tick;
    const double inside = buy ? std::floor(ticks + 1e-9) : std::ceil(ticks - 1e-9);
    return round_to_tick(inside * tick, tick);
}

}  // namespace

IbkrHandle::IbkrHandle(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string account_id,
                       std::vector<std::string> managed, bool allow_live, std::shared_ptr<OrderTimes> times)
    : shutdown_(std::move(shutdown)),
      times_(std::move(times)),
      client_(std::move(client)),
      account_id_(std::move(account_id)),
      managed_(std::move(managed)),
      allow_live_(allow_live) {}

Result<std::shared_ptr<tws::Client>> IbkrHandle::client() const {
    std::lock_guard lock(client_mutex_);
    if (!client_) return fail(Error::config("IBKR client disconnected"));
    return client_;
}

std::string IbkrHandle::account_id() const {
    std::shared_lock lock(account_mutex_);
    return account_id_;
}

Result<std::string> IbkrHandle::place_order(const std::string& symbol, const std::string& side, double quantity,
                                            const std::string& order_type, std::optional<double> limit_price,
                                            std::optional<double> /*stop_price*/, const std::string& time_in_force,
                                            const std::optional<std::string>& /*position_effect*/) {
    tws::Order order;
    order.action = side == "BUY" ? "BUY" : "SELL";
    if (order_type == "MARKET") {
        order.order_type = "MKT";
    } else if (order_type == "LIMIT") {
        if (!limit_price) return fail(Error::config("Limit price required for LIMIT orders"));
        order.order_type = "LMT";
        order.limit_price = limit_price;
    } else {
        return fail(Error::config("Unsupported order type: " + order_type));
    }
    order.tif = time_in_force == "GTC" || time_in_force == "IOC" ? time_in_force : "DAY";
    order.total_quantity = quantity;
    auto id = send_new_order(symbol, std::move(order));
    if (!id) return fail(id.error());
    return std::to_string(*id);
}

Result<int> IbkrHandle::send_new_order(const std::string& symbol, tws::Order order) {
    order.account = account_id();
    auto client = this->client();
    if (!client) return fail(client.error());
    const int order_id = (*client)->take_order_id();
    {
        std::lock_guard lock(orders_mutex_);
        placed_.insert_or_assign(order_id, tws::OpenOrder{order_id, tws::stock(symbol), order, {"PendingSubmit"}});
    }
    if (auto sent = (*client)->place_order(order_id, tws::stock(symbol), order); !sent) {
        return fail(Error::config("Failed to place order: " + sent.error()));
    }
    return order_id;
}

Result<std::string> IbkrHandle::cancel_order(const std::string& /*account_id*/, const std::string& order_id) {
    const auto id = parse_integer<std::int32_t>(order_id);
    if (!id) return fail(Error::config("Invalid order ID: " + order_id));
    auto client = this->client();
    if (!client) return fail(client.error());
    {
        std::lock_guard lock(orders_mutex_);
        cancels_.insert(*id);
    }
    auto answer = (*client)->cancel_order(*id);
    if (!answer) return fail(Error::config("Failed to cancel order: " + answer.error()));
    // Only a confirmation says "cancelled"; a refusal is an error; silence says what was done.
    for (auto r = answer->next(cancel_wait); r.is_item(); r = answer->next(cancel_wait)) {
        if (const auto* status = std::get_if<tws::OrderStatus>(&*r.item)) {
            if (status->status == "Cancelled" || status->status == "ApiCancelled") {
                return fmt::format("Order {} cancelled", *id);
            }
            continue;
        }
        const auto& error = std::get<tws::ErrorMessage>(*r.item);
        if (error.code == tws::kOrderCancelledCode) return fmt::format("Order {} cancelled", *id);
        return fail(Error::config(fmt::format("Failed to cancel order: TWS error {}: {}", error.code, error.text)));
    }
    return fmt::format("Cancel of order {} requested, not yet confirmed by TWS", *id);
}

Result<std::string> IbkrHandle::close_position(const CloseRequest& request) {
    const double quantity = std::abs(request.quantity);
    if (!std::isfinite(quantity) || quantity == 0) {
        return fail(Error::config(fmt::format("No position in {} to close", request.symbol)));
    }
    auto client = this->client();
    if (!client) return fail(client.error());
    const bool buy = request.quantity < 0;
    tws::Order order;
    order.action = buy ? "BUY" : "SELL";
    order.total_quantity = quantity;
    order.tif = "DAY";
    // The hours decide the form; without them the limit form is the one that fills either way.
    auto details = (*client)->contract_details(tws::stock(request.symbol), kAnswerTimeout);
    const tws::ContractDetails* d = details && !details->empty() ? &details->front() : nullptr;
    const bool regular = d != nullptr && in_session(d->liquid_hours, d->time_zone_id, clock_.load()->now()) == true;
    if (regular) {
        order.order_type = "MKT";
    } else {
        if (!request.reference_price || !(*request.reference_price > 0)) {
            return fail(Error::config(fmt::format(
                "no quote for {} to price the close outside regular trading hours — wait for a quote", request.symbol)));
        }
        order.order_type = "LMT";
        order.limit_price =
            marketable_limit(*request.reference_price, buy, request.collar_percent, d != nullptr ? d->min_tick : 0);
        order.outside_rth = true;
    }
    const std::optional<double> limit = order.limit_price;
    auto id = send_new_order(request.symbol, std::move(order));
    if (!id) return fail(id.error());
    if (regular) return fmt::format("market order {}", *id);
    return fmt::format("limit order {} at {} outside RTH", *id, *limit);
}

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(const std::string& query) {
    auto client = this->client();
    if (!client) return fail(client.error());
    auto found = (*client)->matching_symbols(query, kAnswerTimeout);
    if (!found) return fail(Error::config("Symbol search failed: " + found.error()));
    std::vector<SymbolSuggest> out;
    for (const auto& d : *found) {
        SymbolSuggest s;
        s.id = std::to_string(d.contract.con_id);
        s.name = d.contract.symbol;
        s.description = non_empty(d.contract.description);
        s.type = sec_type_name(d.contract.sec_type);
        s.exchange = non_empty(d.contract.primary_exchange);
        out.push_back(std::move(s));
    }
    return out;
}

Result<Instrument> IbkrHandle::get_instrument_info(const std::string& symbol) {
    auto client = this->client();
    if (!client) return fail(client.error());
    auto details = (*client)->contract_details(tws::stock(symbol), kAnswerTimeout);
    if (!details) return fail(Error::config("Contract details failed: " + details.error()));
    if (details->empty()) return fail(Error::config("No contract found for " + symbol));
    const tws::ContractDetails& d = details->front();
    Instrument i;
    i.id = std::to_string(d.contract.con_id);
    i.symbol = d.contract.symbol;
    i.description = d.contract.description.empty() ? d.long_name : d.contract.description;
    i.type = sec_type_name(d.contract.sec_type);
    i.currency = d.contract.currency;
    if (d.min_tick > 0) i.priceIncrement = d.min_tick;
    i.multiplier = parse_number(d.contract.multiplier);
    i.tradingHours = joined_trading_hours(d.trading_hours);
    return i;
}

// TWS has no switch of its own: the handle's account is what every order carries, so it changes
// only to an account of this login that the live-account guard allows. The streams follow it:
// the switch event, the new account's positions, summary and P&L subscription.
Result<> IbkrHandle::switch_account(const std::string& account_id) {
    if (auto r = check_managed(managed_, account_id); !r) return fail(r.error());
    if (auto r = guard_account(account_from_ibkr(account_id), allow_live_); !r) return fail(r.error());
    {
        std::unique_lock lock(account_mutex_);
        account_id_ = account_id;
        ++marks_.switches;
    }
    switched_.notify_all();
    return {};
}

IbkrHandle::Marks IbkrHandle::marks() const {
    std::shared_lock lock(account_mutex_);
    return marks_;
}

IbkrHandle::Marks IbkrHandle::wait_for_change(Marks seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(account_mutex_);
    switched_.wait_for(lock, timeout, [&] { return marks_ != seen; });
    return marks_;
}

void IbkrHandle::renew() {
    {
        std::unique_lock lock(account_mutex_);
        ++marks_.renewals;
    }
    switched_.notify_all();
}

Result<std::vector<Position>> IbkrHandle::get_positions() {
    auto client = this->client();
    if (!client) return fail(client.error());
    return fetch_positions(**client, account_id());
}

Result<std::vector<Order>> IbkrHandle::get_orders() {
    auto client = this->client();
    if (!client) return fail(client.error());
    return fetch_open_orders(**client, account_id(), *times_);
}

void IbkrHandle::set_clock(const Clock& clock) {
    clock_.store(&clock);
    times_->set_clock(clock);
}

Result<> IbkrHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
    auto client = this->client();
    if (!client) return fail(client.error());
    for (const std::string& symbol : symbols) {
        (void)unsubscribe_quotes({symbol});
        // Recorded before it goes: TWS's refusal may come before the send returns, and must find
        // its symbol.
        const int id = (*client)->new_request_id();
        {
            std::lock_guard lock(quotes_mutex_);
            quote_requests_[symbol] = id;
            quote_symbols_[id] = symbol;
        }
        if (auto sent = (*client)->request_market_data(id, tws::stock(symbol)); !sent) {
            quote_refused(id);
            return fail(Error::config(fmt::format("Market data for {}: {}", symbol, sent.error())));
        }
    }
    return {};
}

Result<> IbkrHandle::unsubscribe_quotes(const std::vector<std::string>& symbols) {
    std::vector<int> ids;
    {
        std::lock_guard lock(quotes_mutex_);
        for (const std::string& symbol : symbols) {
            const auto it = quote_requests_.find(symbol);
            if (it == quote_requests_.end()) continue;
            ids.push_back(it->second);
            quote_symbols_.erase(it->second);
            quote_requests_.erase(it);
        }
    }
    if (ids.empty()) return {};
    auto client = this->client();
    if (!client) return fail(client.error());
    for (int id : ids) {
        if (auto r = (*client)->cancel_market_data(id); !r) return fail(Error::config(r.error()));
    }
    return {};
}

std::optional<std::string> IbkrHandle::quote_symbol(int request_id) const {
    std::lock_guard lock(quotes_mutex_);
    const auto it = quote_symbols_.find(request_id);
    return it == quote_symbols_.end() ? std::nullopt : std::optional(it->second);
}

void IbkrHandle::quote_refused(int request_id) {
    std::lock_guard lock(quotes_mutex_);
    const auto it = quote_symbols_.find(request_id);
    if (it == quote_symbols_.end()) return;
    quote_requests_.erase(it->second);
    quote_symbols_.erase(it);
}

Result<> IbkrHandle::subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    return change_level2(Level2::Book, add, remove);
}

Result<> IbkrHandle::subscribe_timeandsale(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    return change_level2(Level2::Trades, add, remove);
}

Result<> IbkrHandle::change_level2(Level2 kind, const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    auto client = this->client();
    if (!client) return fail(client.error());
    std::vector<int> gone;
    {
        std::lock_guard lock(quotes_mutex_);
        for (auto it = level2_requests_.begin(); it != level2_requests_.end();) {
            const bool removed = it->second.kind == kind &&
                                 std::find(remove.begin(), remove.end(), it->second.symbol) != remove.end();
            if (removed) gone.push_back(it->first);
            it = removed ? level2_requests_.erase(it) : std::next(it);
        }
    }
    // Cancels first: TWS counts the books streaming at once.
    for (int id : gone) {
        auto sent = kind == Level2::Book ? (*client)->cancel_market_depth(id) : (*client)->cancel_trades(id);
        if (!sent) return fail(Error::config(sent.error()));
    }
    for (const std::string& symbol : add) {
        // Recorded before it goes: TWS's refusal may come first.
        const int id = (*client)->new_request_id();
        {
            std::lock_guard lock(quotes_mutex_);
            level2_requests_[id] = {kind, symbol};
        }
        auto sent = kind == Level2::Book ? (*client)->request_market_depth(id, tws::stock(symbol))
                                         : (*client)->request_trades(id, tws::stock(symbol));
        if (!sent) {
            level2_refused(id);
            return fail(Error::config(fmt::format("{} for {}: {}", kind == Level2::Book ? "Book" : "Trades", symbol, sent.error())));
        }
    }
    return {};
}

std::optional<IbkrHandle::Level2Request> IbkrHandle::level2_request(int request_id) const {
    std::lock_guard lock(quotes_mutex_);
    const auto it = level2_requests_.find(request_id);
    return it == level2_requests_.end() ? std::nullopt : std::optional(it->second);
}

void IbkrHandle::level2_refused(int request_id) {
    std::lock_guard lock(quotes_mutex_);
    level2_requests_.erase(request_id);
}

std::optional<tws::OpenOrder> IbkrHandle::placed_order(int order_id) const {
    std::lock_guard lock(orders_mutex_);
    const auto it = placed_.find(order_id);
    return it == placed_.end() ? std::nullopt : std::optional(it->second);
}

bool IbkrHandle::cancel_requested(int order_id) const {
    std::lock_guard lock(orders_mutex_);
    return cancels_.contains(order_id);
}

void IbkrHandle::disconnect() {
    diag::always("[ibkr] disconnect: setting shutdown flag");
    shutdown_->store(true);
    std::shared_ptr<tws::Client> taken;
    {
        std::lock_guard lock(client_mutex_);
        taken = std::move(client_);
        client_.reset();
    }
    if (taken) {
        // The connection closes when the last clone goes: a request in progress on another thread
        // finishes first. Its close ends both subscriptions.
        taken.reset();
        diag::always("[ibkr] disconnect: client dropped, subscriptions will unblock");
    } else {
        diag::always("[ibkr] disconnect: client already gone");
    }
}

}  // namespace kesmarin::ibkr
