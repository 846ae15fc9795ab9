#include "kesmarin/types.hpp"

#include <array>
#include <chrono>
#include <cstdlib>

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
    const date::year_month_day ymd{date::sys_days{date::days{days}}};
    const auto second = static_cast<unsigned>(secs - days * 86400);
    const int year = static_cast<int>(ymd.year());
    // Digits written in place: every order of a push message carries two of these times, and
    // a formatting library's general path cost as much as reading the rest of the order.
    // At most "-32767-12-31T23:59:59Z".
    std::array<char, 24> text{};
    char* at = text.data();
    auto two = [&](unsigned v) {
        *at++ = static_cast<char>('0' + v / 10);
        *at++ = static_cast<char>('0' + v % 10);
    };
    if (year < 0) *at++ = '-';
    const auto y = static_cast<unsigned>(std::abs(year));
    if (y >= 10000) *at++ = static_cast<char>('0' + y / 10000);
    two(y / 100 % 100);
    two(y % 100);
    *at++ = '-';
    two(static_cast<unsigned>(ymd.month()));
    *at++ = '-';
    two(static_cast<unsigned>(ymd.day()));
    *at++ = 'T';
    two(second / 3600);
    *at++ = ':';
    two(second / 60 % 60);
    *at++ = ':';
    two(second % 60);
    *at++ = 'Z';
    return std::string(text.data(), at);
}

}  // namespace kesmarin
