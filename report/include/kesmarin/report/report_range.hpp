#pragma once

// The days a report covers, as local calendar days of one time zone and as the UTC instants
// they span.

#include <chrono>
#include <optional>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

#include "kesmarin/utc_time.hpp"

namespace kesmarin::report {

struct ReportRange {
    date::year_month_day from;  // the first day
    date::year_month_day to;    // the last day, included
    const date::time_zone* zone = nullptr;
    Millis start;               // the first day's midnight
    Millis end;                 // the midnight after the last day: not included

    bool one_day() const { return from == to; }
};

// "2026-12-16": a day of the calendar, nothing else.
std::optional<date::year_month_day> parse_day(std::string_view text);

// The days from `from` to `to` in `zone`; a midnight that a clock change skips starts at the
// first instant after it.
ReportRange range_of(date::year_month_day from, date::year_month_day to, const date::time_zone* zone);

// The calendar day it is at `now` in `zone`.
date::year_month_day day_in(const date::time_zone* zone, std::chrono::system_clock::time_point now);

}  // namespace kesmarin::report
