/*
 * Turns what happens in the session into status text, log lines and owed bells, and works out
 * today's order range. Orders that ended pass from the session state through a once-per-order
 * check into a count that the main loop rings down.
 */
#include "app/app.hpp"

#include <algorithm>

#include <date/tz.h>
#include <fmt/chrono.h>

#include "app/debug_log.hpp"
#include "kesmarin/diag.hpp"


namespace kesmarin::tui {

App::App(Config cfg, std::optional<std::string> config_file)
    : config(std::move(cfg)),
      config_path(std::move(config_file)) {
    // Reads the member, since cfg has already been moved from.
    screen.editor = ConfigEditor::from_config(config);
    outcomes.second.notify_to(wakeup);
}

void App::ring_for(const Order& order) {
    const OrderStatus status = order_status(order.status);
    if (status != OrderStatus::Filled && status != OrderStatus::Rejected) return;
    const auto key = order_key(order);
    // Only a key's first insertion owes a bell; an order without a key owes none.
    if (key && bells.rung.insert(*key).second) ++bells.owed;
}

void App::say(std::string text) {
    ++line.said;
    log_message(text);
    // Moved last, because the log call above still reads the text.
    line.text = std::move(text);
}

void App::log_message(const std::string& text) {
    const auto now = seams.clock->now();
    // The debug log keeps what was said with its time, for a reader that compares it with what
    // the broker did (the soak).
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count() % 1000;
    debug_log("said {:%FT%T}.{:03}Z {}", std::chrono::floor<std::chrono::seconds>(now), ms, text);
    line.log.add(now, text);
}

void App::ring_for_ended() {
    for (const Order& o : state.session_orders.take_ended()) ring_for(o);
}

std::pair<std::int64_t, std::int64_t> today_order_range_ms(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto now_ms = time_point_cast<milliseconds>(now);
    const std::int64_t end = now_ms.time_since_epoch().count();
    const date::time_zone* zone = date::locate_zone("America/New_York");
    // Floored in local time: 03:00 UTC on 15 December is 22:00 on the 14th there, so the range
    // starts at 05:00 UTC on the 14th.
    const auto midnight = date::floor<date::days>(zone->to_local(now_ms));
    const date::local_info info = zone->get_info(midnight);
    // If a clock change skips midnight, the range is the last 18 hours.
    if (info.result == date::local_info::nonexistent) return {end - 64'800'000, end};
    const auto start = zone->to_sys(midnight, date::choose::earliest);
    return {time_point_cast<milliseconds>(start).time_since_epoch().count(), end};
}

}  // namespace kesmarin::tui
