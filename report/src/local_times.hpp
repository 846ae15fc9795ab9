/*
 * Splits a UTC instant into the calendar day, time of day and offset of a zone, and formats these
 * parts with fmt. The text functions work on parts already made local by local_time, so they do no
 * zone lookup of their own.
 */
#pragma once

// Times of the report's zone as text, without iostreams (a day of fills is thousands of them).

#include <string>

#include <date/tz.h>
#include <fmt/format.h>

#include "kesmarin/utc_time.hpp"

namespace kesmarin::report {

struct LocalTime {
    date::year_month_day day;
    std::chrono::seconds of_day;
    std::chrono::seconds offset;  // east of UTC
};

inline LocalTime local_time(Millis at, const date::time_zone* zone) {
    const auto seconds = date::floor<std::chrono::seconds>(at);
    const auto info = zone->get_info(seconds);
    const auto local = seconds.time_since_epoch() + info.offset;
    // floor, not truncation, keeps the time of day between 0 and 24 hours even before 1970. 02:00
    // UTC on the 17th at -05:00 becomes day 16, 21:00.
    const auto day = date::floor<date::days>(local);
    // sys_days serves here just to turn a day count into a date; the count is already local.
    return {date::year_month_day{date::sys_days{day}}, local - day, info.offset};
}

inline std::string day_text(date::year_month_day day) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

inline std::string clock_text(std::chrono::seconds of_day) {
    const auto s = of_day.count();
    return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

// "2026-12-16T09:31:05-05:00".
inline std::string iso_text(const LocalTime& t) {
    const auto minutes = t.offset.count() / 60;
    // The sign is written apart, so the remainder must come from the absolute value: -210 minutes
    // gives "-", 3 and 30, thus "-03:30".
    const auto a = minutes < 0 ? -minutes : minutes;
    return fmt::format("{}T{}{}{:02}:{:02}", day_text(t.day), clock_text(t.of_day), minutes < 0 ? '-' : '+', a / 60,
                       a % 60);
}

}  // namespace kesmarin::report
