/*
 * Parses calendar days and turns a span of them into UTC instants by the rules of a time zone.
 * range_of finds each end as a local midnight of its own, so a day on which the clock changes gets
 * its true length, such as 23 or 25 hours. The end is the midnight after the last day, to be
 * compared as exclusive.
 */
#include "kesmarin/report/report_range.hpp"

namespace kesmarin::report {

namespace {

Millis midnight(date::year_month_day day, const date::time_zone* zone) {
    const date::local_days local{day};
    const auto info = zone->get_info(local);
    // A midnight that does not exist (a clock moved forward over it) begins at the transition.
    if (info.result == date::local_info::nonexistent) return Millis{info.first.end};
    // A midnight that occurs twice, when the clock is set back over it, counts from its first
    // pass, so the repeated hour belongs to the new day.
    return Millis{zone->to_sys(local, date::choose::earliest)};
}

}  // namespace

std::optional<date::year_month_day> parse_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // Reads digits alone, so a sign or a blank is refused. The length check above keeps every
    // index inside the text.
    auto number = [&](std::size_t at, std::size_t width) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    if (!year || !month || !day) return std::nullopt;
    const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                   date::day{static_cast<unsigned>(*day)}};
    // Refuses well-formed dates the calendar does not have, such as 2026-02-30.
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

ReportRange range_of(date::year_month_day from, date::year_month_day to, const date::time_zone* zone) {
    // Adding the day to a day count carries over months and years: 2026-12-31 gives 2027-01-01.
    const date::year_month_day after{date::sys_days{to} + date::days{1}};
    return {from, to, zone, midnight(from, zone), midnight(after, zone)};
}

date::year_month_day day_in(const date::time_zone* zone, std::chrono::system_clock::time_point now) {
    // The zone is applied before cutting to days: 03:00 UTC on the 17th is still the 16th at
    // -05:00.
    const auto local = zone->to_local(date::floor<std::chrono::seconds>(now));
    return date::year_month_day{date::floor<date::days>(local)};
}

}  // namespace kesmarin::report
