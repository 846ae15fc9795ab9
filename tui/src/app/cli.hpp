#pragma once

#include <optional>
#include <string>
#include <variant>

#include "app/report_command.hpp"

namespace kesmarin::tui {

struct Cli {
    std::optional<std::string> config;
    std::optional<std::string> debug_log;
    // `kesmarin-tui report …`: print a report instead of starting the terminal program.
    std::optional<ReportArgs> report;
};

// The parsed command line, or the exit status after help, version or a usage error (whose text
// the parser has already printed).
std::variant<Cli, int> parse_cli(int argc, const char* const* argv);

}  // namespace kesmarin::tui
