/*
 * Sets up the application state from its configuration, gathers the session's orders by key, and
 * works out the time window that counts as today in New York.
 */
#include "app.hpp"

#include <date/tz.h>


namespace kesmarin::tui {

App::App(Config cfg)
    : config(std::move(cfg)),
      editor(ConfigEditor::from_config(config)),
      refresh_ms(config.tui.refresh_ms),
      journal_path(default_journal_path()) {}

void App::sync_session_orders() {
    for (const Order& o : state.orders) {
        // A newer copy of an order replaces the older one under its key; orders without a key are
        // skipped, and those gone from the state stay.
        if (auto key = order_key(o)) session_orders.insert_or_assign(std::move(*key), o);
    }
}

std::pair<std::int64_t, std::int64_t> today_order_range_ms(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto now_ms = time_point_cast<milliseconds>(now);
    const std::int64_t end = now_ms.time_since_epoch().count();
    const date::time_zone* zone = date::locate_zone("America/New_York");
    const auto midnight = date::floor<date::days>(zone->to_local(now_ms));
    const date::local_info info = zone->get_info(midnight);
    // A midnight skipped by a clock change never happened, so the window becomes the last 18 hours
    // (64,800,000 ms).
    if (info.result == date::local_info::nonexistent) return {end - 64'800'000, end};
    const auto start = zone->to_sys(midnight, date::choose::earliest);
    return {time_point_cast<milliseconds>(start).time_since_epoch().count(), end};
}

}  // namespace kesmarin::tui
