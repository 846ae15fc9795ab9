/*
 * Turns the times TWS writes as text into answers: whether a moment falls inside a list of trading
 * sessions, and which UTC time a fill's text names. Both paths read the day with the same strict
 * parser, look zones up by name where one is needed and let the zone's rules set the offset. Text
 * that cannot be read gives an empty result, so a caller can tell "unknown" from "no".
 */
#include "kesmarin/ibkr/tws_time.hpp"

#include <date/date.h>
#include <date/tz.h>

#include "kesmarin/parse_integer.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin::ibkr {

namespace {

using std::chrono::system_clock;

std::string iso_utc(system_clock::time_point t) {
    return epoch_ms_to_iso(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// The abbreviations TWS writes for its own zone where the zone database has no such name (EDT)
// or only a fixed offset (EST): the region's zone, whose rules give the right offset all year.
std::string_view region_of(std::string_view abbreviation) {
    static constexpr std::pair<std::string_view, std::string_view> kRegions[] = {
        {"EST", "America/New_York"}, {"EDT", "America/New_York"},   {"CST", "America/Chicago"},
        {"CDT", "America/Chicago"},  {"MST", "America/Denver"},     {"MDT", "America/Denver"},
        {"PST", "America/Los_Angeles"}, {"PDT", "America/Los_Angeles"}, {"BST", "Europe/London"},
        {"CEST", "Europe/Berlin"},   {"HKT", "Asia/Hong_Kong"},     {"JST", "Asia/Tokyo"},
    };
    // A name outside the table comes back unchanged, so a full name such as America/New_York goes
    // straight to the database. Mapping to a region means "EDT" on a December day still gets the
    // winter offset.
    for (const auto& [abbreviation_, region] : kRegions) {
        if (abbreviation_ == abbreviation) return region;
    }
    return abbreviation;
}

// Tries the whole name, then the part before its first space: "EST (Eastern Standard Time)" is
// found on the second try as "EST". The zone belongs to the database, so callers must not free it;
// null means neither try matched.
const date::time_zone* zone_named(std::string_view name) {
    // Older servers name the zone as "EST (Eastern Standard Time)".
    for (std::string_view candidate : {name, name.substr(0, name.find(' '))}) {
        if (candidate.empty()) continue;
        // An unknown name makes locate_zone throw; swallowing that lets the next candidate have
        // its turn.
        try {
            return date::locate_zone(std::string(region_of(candidate)));
        } catch (const std::runtime_error&) {
        }
    }
    return nullptr;
}

// The zone of TWS's connection time, "20261215 09:30:00 EST": what TWS means by a time without one.
std::string_view zone_of_connection_time(std::string_view connection_time) {
    // In the example the spaces are at 8 and 17, so the result starts at 18. All after the second
    // space is kept, including a zone name with spaces of its own.
    const std::size_t first = connection_time.find(' ');
    if (first == std::string_view::npos) return {};
    const std::size_t second = connection_time.find(' ', first + 1);
    return second == std::string_view::npos ? std::string_view() : connection_time.substr(second + 1);
}

std::optional<date::local_days> day_of(std::string_view yyyymmdd) {
    if (yyyymmdd.size() != 8) return std::nullopt;
    const auto y = parse_integer<int>(yyyymmdd.substr(0, 4));
    const auto m = parse_integer<unsigned>(yyyymmdd.substr(4, 2));
    const auto d = parse_integer<unsigned>(yyyymmdd.substr(6, 2));
    // The clock counts nanoseconds: years far from now would overflow it.
    if (!y || !m || !d || *y < 1900 || *y > 2200) return std::nullopt;
    const date::year_month_day ymd{date::year{*y}, date::month{*m}, date::day{*d}};
    // Each part may be a number and the date still not exist, as with 20260230.
    if (!ymd.ok()) return std::nullopt;
    return date::local_days{ymd};
}

// "HHMM" (or "HH:MM:SS" when `seconds`) after the start of a day.
std::optional<std::chrono::seconds> time_of_day(std::string_view text) {
    const bool with_seconds = text.size() == 8 && text[2] == ':' && text[5] == ':';
    if (text.size() != 4 && !with_seconds) return std::nullopt;
    const auto h = parse_integer<int>(text.substr(0, 2));
    const auto m = parse_integer<int>(text.substr(with_seconds ? 3 : 2, 2));
    const auto s = with_seconds ? parse_integer<int>(text.substr(6, 2)) : std::optional(0);
    // Hour 24 is let through so that "2400" means the end of the day, 86400 seconds after its
    // start. Second 60 likewise rolls into the next minute.
    if (!h || !m || !s || *h < 0 || *h > 24 || *m < 0 || *m > 59 || *s < 0 || *s > 60) return std::nullopt;
    return std::chrono::hours(*h) + std::chrono::minutes(*m) + std::chrono::seconds(*s);
}

// "YYYYMMDD:HHMM", or "HHMM" on `day`.
std::optional<date::local_seconds> moment(std::string_view text, date::local_days day) {
    // A moment with its own date overrides the entry's day, which lets a session run past
    // midnight: "20261216:0200" moves to the 16th and leaves "0200" to be read.
    if (text.size() == 13 && text[8] == ':') {
        const auto other = day_of(text.substr(0, 8));
        if (!other) return std::nullopt;
        day = *other;
        text.remove_prefix(9);
    }
    const auto t = time_of_day(text);
    if (!t) return std::nullopt;
    return date::local_seconds{day} + *t;
}

// The entry's sessions hold `now`: true, false, or absent when it cannot be read.
std::optional<bool> entry_holds(std::string_view entry, const date::time_zone& zone, system_clock::time_point now) {
    // An entry looks like "20261215:0930-1600", with commas between several ranges, or
    // "20261215:CLOSED".
    if (entry.size() < 9 || entry[8] != ':') return std::nullopt;
    const auto day = day_of(entry.substr(0, 8));
    if (!day) return std::nullopt;
    std::string_view ranges = entry.substr(9);
    if (ranges == "CLOSED") return false;
    bool holds = false;
    while (!ranges.empty()) {
        // Without a comma the search gives npos; clamping it to the size takes the last range
        // whole and leaves nothing, which ends the loop.
        const std::size_t comma = std::min(ranges.find(','), ranges.size());
        const std::string_view range = ranges.substr(0, comma);
        ranges.remove_prefix(std::min(comma + 1, ranges.size()));
        const std::size_t dash = range.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        const auto from = moment(range.substr(0, dash), *day);
        const auto to = moment(range.substr(dash + 1), *day);
        // One unreadable range makes the whole entry unknown, even when an earlier range already
        // held the moment.
        if (!from || !to) return std::nullopt;
        // When clocks go back a local time occurs twice, and to_sys without a choice would throw;
        // the first occurrence is taken.
        const auto start = zone.to_sys(*from, date::choose::earliest);
        const auto end = zone.to_sys(*to, date::choose::earliest);
        // The end is exclusive: at 16:00:00 exactly, a 0930-1600 session is over.
        holds = holds || (start <= now && now < end);
    }
    return holds;
}

}  // namespace

// Entries are read in order and the first that holds the moment settles it, so later ones are not
// looked at. An unreadable entry met before that makes the answer unknown.
std::optional<bool> in_session(std::string_view hours, std::string_view zone_name, system_clock::time_point now) {
    const date::time_zone* zone = zone_named(zone_name);
    if (zone == nullptr) return std::nullopt;
    bool any = false;
    while (!hours.empty()) {
        const std::size_t semicolon = std::min(hours.find(';'), hours.size());
        const std::string_view entry = hours.substr(0, semicolon);
        hours.remove_prefix(std::min(semicolon + 1, hours.size()));
        if (entry.empty()) continue;
        const auto holds = entry_holds(entry, *zone, now);
        if (!holds) return std::nullopt;
        if (*holds) return true;
        // At least one entry was read; a list that is empty or only semicolons must give unknown,
        // not "closed".
        any = true;
    }
    return any ? std::optional(false) : std::nullopt;
}

// Accepts "20261215-14:30:00", which is already UTC, and "20261215 09:30:00" with or without a
// zone after it. Seventeen characters is the shortest of either form.
std::optional<std::string> iso_utc_from_tws_time(std::string_view text, std::string_view connection_time) {
    if (text.size() < 17) return std::nullopt;
    const auto day = day_of(text.substr(0, 8));
    if (!day) return std::nullopt;
    if (text[8] == '-') {
        const auto t = text.size() == 17 ? time_of_day(text.substr(9)) : std::nullopt;
        if (!t) return std::nullopt;
        // The day count is reused as a UTC day, so no zone shifts it.
        return iso_utc(system_clock::time_point(date::sys_days{day->time_since_epoch()} + *t));
    }
    std::string_view rest = text.substr(8);
    const std::size_t start = rest.find_first_not_of(' ');
    // At least one space must follow the date; several are accepted.
    if (start == 0 || start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const auto t = rest.size() >= 8 ? time_of_day(rest.substr(0, 8)) : std::nullopt;
    if (!t || (rest.size() > 8 && rest[8] != ' ')) return std::nullopt;
    const std::string_view named = rest.size() > 9 ? rest.substr(9) : std::string_view();
    // A zone in the text wins over the connection's. "20261215 09:30:00 EST" resolves to New York,
    // five hours behind in December, and gives 14:30 UTC.
    const date::time_zone* zone = zone_named(named.empty() ? zone_of_connection_time(connection_time) : named);
    if (zone == nullptr) return std::nullopt;
    return iso_utc(zone->to_sys(date::local_seconds{*day} + *t, date::choose::earliest));
}

}  // namespace kesmarin::ibkr
