/*
 * Turns the options of the report subcommand into a finished report or a one-line reason why there
 * is none. The options resolve first to a time zone, then to a range of days in that zone, and
 * only then is the journal read and its fills built into rows. Each step hands back its value or a
 * message, and the first message ends the run with status 1. The options are bound by reference to
 * a ReportArgs the caller owns, so parsing must have filled it before the report runs.
 */
#include "app/report_command.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "kesmarin/clock.hpp"
#include "kesmarin/env.hpp"
#include "kesmarin/journal/journal_reader.hpp"
#include "kesmarin/journal/order_logger.hpp"
#include "kesmarin/report/report_output.hpp"

namespace kesmarin::tui {

namespace {

using report::ReportRange;

// TZ as the C library reads it: an optional ':' and a zone name, or a path into the zone files.
std::optional<std::string> zone_from_tz(const Environment& env) {
    auto tz = env.get("TZ");
    // An empty TZ counts as unset, which leaves the choice to the system's zone.
    if (!tz || tz->empty()) return std::nullopt;
    std::string name = (*tz)[0] == ':' ? tz->substr(1) : *tz;
    // The 9 is the length of "zoneinfo/": "/usr/share/zoneinfo/Europe/Paris" becomes
    // "Europe/Paris".
    if (const auto at = name.find("zoneinfo/"); at != std::string::npos) name = name.substr(at + 9);
    return name;
}

std::expected<const date::time_zone*, std::string> zone_of(const ReportArgs& args, const Environment& env) {
    const auto name = args.zone ? args.zone : zone_from_tz(env);
    // Both lookups of the date library report failure by throwing; the catch turns that into a
    // message, and whether a name was given tells which lookup failed.
    try {
        return name ? date::locate_zone(*name) : date::current_zone();
    } catch (const std::exception& e) {
        if (name) return std::unexpected(fmt::format("Unknown time zone “{}” (a name such as America/New_York)", *name));
        return std::unexpected(fmt::format("The system's time zone cannot be read ({}): give one with --tz", e.what()));
    }
}

std::expected<date::year_month_day, std::string> day_of(const std::optional<std::string>& text,
                                                        date::year_month_day today) {
    if (!text) return today;
    if (auto day = report::parse_day(*text)) return *day;
    return std::unexpected(fmt::format("Not a date: “{}” (dates are written 2026-12-16)", *text));
}

std::expected<ReportRange, std::string> range_of(const ReportArgs& args, const date::time_zone* zone,
                                                 const Clock& clock) {
    // Today depends on the zone: 02:00 UTC on the 17th is still the 16th in New York.
    const date::year_month_day today = report::day_in(zone, clock.now());
    // --date stands for both ends of the range. With none of the three options given, both ends
    // are today.
    auto to = day_of(args.date ? args.date : args.to, today);
    if (!to) return std::unexpected(to.error());
    // --to alone is one day; --from alone runs to today.
    auto from = args.date ? to : day_of(args.from ? args.from : args.to, today);
    if (!from) return std::unexpected(from.error());
    if (*from > *to) {
        // args.from holds a value here: with --date, with --to alone or with no option at all,
        // both ends are the same day and the test above fails.
        return std::unexpected(fmt::format("The range ends before it begins: --from {} is after --to {}",
                                           *args.from, args.to ? *args.to : std::string("today")));
    }
    return report::range_of(*from, *to, zone);
}

}  // namespace

CLI::App* add_report_command(CLI::App& app, ReportArgs& args) {
    auto* sub = app.add_subcommand("report", "Print the journal's fills and realised P&L for a day or a range of days");
    auto* date = sub->add_option("--date", args.date, "The day (YYYY-MM-DD); default today")->type_name("DAY");
    auto* from = sub->add_option("--from", args.from, "The first day of a range; it runs to --to, else today")
                     ->type_name("DAY");
    auto* to = sub->add_option("--to", args.to, "The last day of a range")->type_name("DAY");
    // The exclusions both belong to --date, so --from and --to can still be given together.
    date->excludes(from)->excludes(to);
    sub->add_option("--account", args.account, "Only this account")->type_name("ID");
    sub->add_option("--journal", args.journal, "The journal (default ~/.local/share/kesmarin/orders.db)")
        ->type_name("PATH");
    sub->add_option("--tz", args.zone, "The time zone of the days and times (default TZ, else the system's)")
        ->type_name("ZONE");
    sub->add_option("--cost", args.cost,
                    "How a sale is matched to what was bought: fifo (the oldest lot first) or average (the average "
                    "cost, as the orders table reckons)")
        ->check(CLI::IsMember({"fifo", "average"}))
        ->type_name("METHOD");
    auto* csv = sub->add_flag("--csv", args.csv, "Comma-separated rows with one header instead of the text");
    auto* json = sub->add_flag("--json", args.json, "A JSON array of the same rows instead of the text");
    csv->excludes(json);
    sub->footer(
        "Times are local to the time zone. A position held before the first day counts as the program found it when "
        "that day began, else at its cost from the fills journaled before it.\nExit status: 0 with a report, 1 when the journal or a date cannot be used, 2 for a "
        "usage error.");
    return sub;
}

ReportOutcome run_report(const ReportArgs& args, const Environment& env, const Clock& clock) {
    // A failure fills only the error text and leaves the report text empty.
    auto fail = [](std::string why) { return ReportOutcome{1, {}, "kesmarin-tui report: " + why + "\n"}; };
    auto zone = zone_of(args, env);
    if (!zone) return fail(zone.error());
    auto range = range_of(args, *zone, clock);
    if (!range) return fail(range.error());
    const std::filesystem::path path = args.journal ? std::filesystem::path(*args.journal)
                                                    : journal::default_journal_path(env);
    auto rows = journal::read_fill_rows(path);
    if (!rows) return fail(rows.error());
    // The option's check admits just "fifo" and "average", so whatever is not "average" is fifo.
    const auto method = args.cost == "average" ? report::CostMethod::Average : report::CostMethod::Fifo;
    auto starts = journal::read_day_starts(path);
    if (!starts) return fail(starts.error());
    // The account filter goes in with all the fills rather than being applied to the rows
    // beforehand.
    const report::Report report =
        report::build_report(report::fills_from_rows(*rows), *range, method, args.account, *starts);
    if (args.csv) return {0, report::report_csv(report), {}};
    if (args.json) return {0, report::report_json(report), {}};
    return {0, report::report_text(report, path.string()), {}};
}

}  // namespace kesmarin::tui
