#pragma once

// `kesmarin-tui report`: the journal's fills and realised P&L for a day or a range of days.

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace kesmarin {
class Clock;
class Environment;
}  // namespace kesmarin

namespace kesmarin::tui {

struct ReportArgs {
    std::optional<std::string> date;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> account;
    std::optional<std::string> journal;
    std::optional<std::string> zone;
    std::string cost = "fifo";
    bool csv = false;
    bool json = false;
};

// Adds the subcommand and its options, bound to `args`, to the program's command line.
CLI::App* add_report_command(CLI::App& app, ReportArgs& args);

struct ReportOutcome {
    int status = 0;   // 0, or 1 for a journal or a date that cannot be used
    std::string out;  // the report
    std::string err;  // why there is none
};

// The time zone is the --tz option's, else the TZ variable's, else the system's.
ReportOutcome run_report(const ReportArgs& args, const Environment& env, const Clock& clock);

}  // namespace kesmarin::tui
