#include "kesmarin/types.hpp"

#include <chrono>

#include <date/date.h>

namespace kesmarin {

std::string_view to_string(ShortLocateStatus status) {
    switch (status) {
        case ShortLocateStatus::Pending: return "Pending";
        case ShortLocateStatus::Quoted: return "Quoted";
        case ShortLocateStatus::Accepted: return "Accepted";
        case ShortLocateStatus::Declined: return "Declined";
        case ShortLocateStatus::Expired: return "Expired";
        case ShortLocateStatus::Failed: return "Failed";
    }
    return "Pending";
}

namespace {

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string epoch_ms_to_iso(std::int64_t ms) {
    using namespace std::chrono;
    // The calendar covers the years -32767 to 32767; counting in days first keeps every step
    // clear of overflow for any 64-bit input.
    static const std::int64_t first_day = date::sys_days(date::year::min() / date::January / 1).time_since_epoch().count();
    static const std::int64_t last_day = date::sys_days(date::year::max() / date::December / 31).time_since_epoch().count();
    const std::int64_t secs = floor_div(ms, 1000);
    const std::int64_t days = floor_div(secs, 86400);
    if (days < first_day || days > last_day) return {};
    const sys_seconds instant{seconds(secs)};
    return date::format("%Y-%m-%dT%H:%M:%SZ", instant);
}

}  // namespace kesmarin
