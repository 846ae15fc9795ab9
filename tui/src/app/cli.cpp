/*
 * Turns the arguments into either a filled Cli or an exit status. The parser writes into local
 * variables bound beforehand, and only what was actually given is copied into the result, so an
 * absent option stays empty.
 */
#include "app/cli.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "app/version.hpp"

namespace kesmarin::tui {

std::variant<Cli, int> parse_cli(int argc, const char* const* argv) {
    CLI::App app{"Vesperlin Trader TUI", "kesmarin-tui"};
    app.set_version_flag("-V,--version", fmt::format("kesmarin-tui {}", version_text()));

    std::string config;
    std::string debug_log;
    auto* config_opt = app.add_option("-c,--config", config, "Path to config file")->type_name("CONFIG");
    auto* log_opt =
        app.add_option("--debug-log", debug_log, "Write debug logs to this file (overrides config tui.debug_log)")
            ->type_name("DEBUG_LOG");
    ReportArgs report;
    auto* report_command = add_report_command(app, report);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Prints the help, version or error text and yields the parser's own code, which is folded
        // below to 0 or 2.
        const int status = app.exit(e);
        // Help and version end with 0; every usage error with 2.
        return status == 0 ? 0 : 2;
    }

    Cli cli;
    // The count, not the string, tells whether the option was given.
    if (config_opt->count() > 0) cli.config = config;
    if (log_opt->count() > 0) cli.debug_log = debug_log;
    if (report_command->parsed()) cli.report = std::move(report);
    return cli;
}

}  // namespace kesmarin::tui
