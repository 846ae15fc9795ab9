/*
 * Tells whether a moment falls in regular trading hours, by the given hours when they yield an
 * answer, else by New York's weekday clock.
 */
#include "kesmarin/market_hours.hpp"

#include <stdexcept>

#include <date/date.h>
#include <date/tz.h>

#include "kesmarin/ibkr/tws_time.hpp"

namespace kesmarin {

bool in_us_equity_session(std::chrono::system_clock::time_point now) {
    const date::time_zone* new_york = nullptr;
    try {
        new_york = date::locate_zone("America/New_York");
    } catch (const std::runtime_error&) {
        // Without the zone database nothing can be told: the orders go as they always did.
        return true;
    }
    // New York local time carries daylight saving: 14:00 UTC is 10:00 in July, in session, but
    // 9:00 in January, before the open.
    const date::local_seconds local = new_york->to_local(std::chrono::floor<std::chrono::seconds>(now));
    const date::local_days day = date::floor<date::days>(local);
    const date::weekday weekday{day};
    if (weekday == date::Saturday || weekday == date::Sunday) return false;
    const auto time_of_day = local - day;
    using namespace std::chrono_literals;
    // The open counts and the close does not: 9:30:00 is in, 16:00:00 is out.
    return time_of_day >= 9h + 30min && time_of_day < 16h;
}

bool in_regular_session(const std::optional<RegularHours>& hours, std::chrono::system_clock::time_point now) {
    if (hours) {
        // Tests that there is an answer, not what it is: a told "closed" returns false here and
        // never reaches the fallback.
        if (auto told = ibkr::in_session(hours->hours, hours->zone, now)) return *told;
    }
    return in_us_equity_session(now);
}

}  // namespace kesmarin
