#include "app.hpp"

#include <algorithm>

#include <date/tz.h>

#include "kesmarin/dxtrade/dxtrade.hpp"
#include "kesmarin/ibkr/ibkr.hpp"

namespace kesmarin::tui {

App::App(Config cfg)
    : config(std::move(cfg)),
      editor(ConfigEditor::from_config(config)),
      refresh_ms(config.tui.refresh_ms),
      journal_path(default_journal_path()) {}

Result<BrokerSession> connect_configured_broker(Config config) {
    if (config.broker.broker_type == BrokerType::Ibkr) return ibkr::connect(config);
    return dxtrade::connect(config);
}

std::optional<std::string> order_key(const Order& order) {
    const auto& key = order.orderChainId ? order.orderChainId : order.orderId;
    if (!key || key->empty()) return std::nullopt;
    return key;
}

std::string_view order_time_key(const Order& order) {
    if (order.transactionTime) return *order.transactionTime;
    if (order.issueTime) return *order.issueTime;
    return {};
}

void App::sync_session_orders() {
    for (const Order& o : state.orders) {
        if (auto key = order_key(o)) session_orders.insert_or_assign(std::move(*key), o);
    }
}

std::vector<const Order*> sorted_order_refs(const SessionOrders& orders) {
    // The time keys are taken out first: comparing them in place would chase two pointers per
    // side, which made sorting a day's orders the bulk of drawing a frame.
    std::vector<std::pair<std::string_view, const Order*>> keyed;
    keyed.reserve(orders.size());
    for (const auto& [key, order] : orders) keyed.emplace_back(order_time_key(order), &order);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const Order*> out;
    out.reserve(keyed.size());
    for (const auto& entry : keyed) out.push_back(entry.second);
    return out;
}

std::vector<Order> sorted_orders(const SessionOrders& orders) {
    std::vector<Order> out;
    for (const Order* o : sorted_order_refs(orders)) out.push_back(*o);
    return out;
}

std::pair<std::int64_t, std::int64_t> today_order_range_ms(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto now_ms = time_point_cast<milliseconds>(now);
    const std::int64_t end = now_ms.time_since_epoch().count();
    const date::time_zone* zone = date::locate_zone("America/New_York");
    const auto midnight = date::floor<date::days>(zone->to_local(now_ms));
    const date::local_info info = zone->get_info(midnight);
    if (info.result == date::local_info::nonexistent) return {end - 64'800'000, end};
    const auto start = zone->to_sys(midnight, date::choose::earliest);
    return {time_point_cast<milliseconds>(start).time_since_epoch().count(), end};
}

}  // namespace kesmarin::tui
