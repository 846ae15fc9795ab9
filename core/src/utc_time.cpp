/*
 * Reads a date and time strictly from left to right into milliseconds since the Unix epoch, in
 * UTC. The helpers share one position, at, and move it past what they accept; the first that finds
 * something else ends the parse without a value, and so does any text left over at the end.
 */
#include "kesmarin/utc_time.hpp"

#include <charconv>

#include <date/date.h>

namespace kesmarin {

namespace {

// Reads exactly `width` digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t width) {
    // Checked before reading, and at moves only when all digits are good.
    if (at + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    at += width;
    return value;
}

// Takes one character out of any_of and leaves the position alone when none fits.
bool expect(std::string_view text, std::size_t& at, std::string_view any_of) {
    if (at >= text.size() || any_of.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
}

// The fraction after the seconds, in milliseconds (digits beyond the third are dropped).
std::optional<int> fraction(std::string_view text, std::size_t& at) {
    if (at >= text.size() || (text[at] != '.' && text[at] != ',')) return 0;
    ++at;
    int ms = 0;
    int seen = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++seen) {
        if (seen < 3) ms = ms * 10 + (text[at] - '0');
    }
    // A point or comma with no digit after it is refused, while no separator at all means zero.
    if (seen == 0) return std::nullopt;
    // Pads short fractions: ".5" reads as 5 and becomes 500, while ".1239" stops counting at 123.
    for (int i = seen; i < 3; ++i) ms *= 10;
    return ms;
}

// The zone's offset east of UTC in minutes: "Z", "+HH:MM", "+HHMM", "+HH", or nothing (UTC).
std::optional<int> offset_minutes(std::string_view text, std::size_t& at) {
    if (at == text.size()) return 0;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
        return 0;
    }
    // Any character but a minus gives 1 here; the next line refuses it unless it is a plus.
    const int sign = text[at] == '-' ? -1 : 1;
    if (!expect(text, at, "+-")) return std::nullopt;
    auto hours = digits(text, at, 2);
    if (!hours || *hours > 23) return std::nullopt;
    int minutes = 0;
    if (at < text.size()) {
        if (text[at] == ':') ++at;
        auto m = digits(text, at, 2);
        if (!m || *m > 59) return std::nullopt;
        minutes = *m;
    }
    // "+05:30" gives 330 and "-0330" gives -210. The sign covers the minutes too.
    return sign * (*hours * 60 + minutes);
}

}  // namespace

std::optional<Millis> parse_utc_time(std::string_view text) {
    std::size_t at = 0;
    const auto year = digits(text, at, 4);
    if (!year || !expect(text, at, "-")) return std::nullopt;
    const auto month = digits(text, at, 2);
    if (!month || !expect(text, at, "-")) return std::nullopt;
    const auto day = digits(text, at, 2);
    if (!day || !expect(text, at, "T ")) return std::nullopt;
    const auto hour = digits(text, at, 2);
    if (!hour || *hour > 23 || !expect(text, at, ":")) return std::nullopt;
    const auto minute = digits(text, at, 2);
    if (!minute || *minute > 59 || !expect(text, at, ":")) return std::nullopt;
    const auto second = digits(text, at, 2);
    // 60 is let through for leap seconds.
    if (!second || *second > 60) return std::nullopt;
    const auto ms = fraction(text, at);
    if (!ms) return std::nullopt;
    const auto offset = offset_minutes(text, at);
    if (!offset || at != text.size()) return std::nullopt;
    const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                   date::day{static_cast<unsigned>(*day)}};
    // Catches what the digit checks let pass, such as month 13 or 30 February.
    if (!ymd.ok()) return std::nullopt;
    using namespace std::chrono;
    // A leap second is read as the last second of its minute.
    const auto seconds_in = hours{*hour} + minutes{*minute} + std::chrono::seconds{std::min(*second, 59)};
    // The offset is subtracted because it lies east of UTC: 10:00+02:00 is 08:00 UTC.
    return Millis{date::sys_days{ymd}.time_since_epoch()} + seconds_in + milliseconds{*ms} - minutes{*offset};
}

}  // namespace kesmarin
