#include "kesmarin/types.hpp"

#include <array>
#include <chrono>
#include <cstdlib>

#include <fmt/compile.h>
#include <fmt/format.h>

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
    // The calendar's own types and {fmt} into a fixed buffer: date::format goes through
    // iostreams, which cost more than the rest of decoding an order.
    const date::year_month_day ymd{date::sys_days{date::days{days}}};
    const std::int64_t second_of_day = secs - days * 86400;
    const int year = static_cast<int>(ymd.year());
    const auto second = static_cast<unsigned>(second_of_day);
    // At most "-32767-12-31T23:59:59Z": the buffer always holds it, so no truncating writer.
    std::array<char, 32> buffer{};
    char* end = fmt::format_to(buffer.data(), FMT_COMPILE("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z"),
                               year < 0 ? "-" : "", static_cast<unsigned>(std::abs(year)),
                               static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), second / 3600,
                               second / 60 % 60, second % 60);
    return std::string(buffer.data(), end);
}

}  // namespace kesmarin
