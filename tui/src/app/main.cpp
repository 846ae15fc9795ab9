#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "app/app.hpp"
#include "app/cli.hpp"
#include "app/debug_log.hpp"
#include "app/main_loop.hpp"
#include "app/report_command.hpp"
#include "kesmarin/clock.hpp"
#include "kesmarin/env.hpp"
#include "kesmarin/owned_thread.hpp"
#include "app/startup.hpp"

namespace {

// A line for the shell. The shell may be gone by now (the terminal closed under the program), and
// a failed write then has no one left to tell: it must not end the program with an abort.
template <class... Args>
void tell_shell(fmt::format_string<Args...> format, Args&&... args) {
    const std::string line = fmt::format(format, std::forward<Args>(args)...);
    std::fputs(line.c_str(), stderr);
}

int run(int argc, char** argv) {
    using namespace kesmarin::tui;
    // A file that may not grow (a file-size limit) fails its write with EFBIG, which the journal
    // and the logs handle as a full disk; the limit's signal would end the program and lose the
    // held updates instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // A dozen threads that mostly wait allocate little each, but glibc gives each its own arena
    // (up to eight per core) and keeps what each one freed: over a trading day the resident size
    // crept up by half while the live heap stayed near 2 MB. One arena, set before any thread
    // starts, keeps it flat: with two, the second still held twice its live data in fragments.
    (void)mallopt(M_ARENA_MAX, 1);
    // Blocks from 128 KiB up get their own mapping, returned whole when freed. glibc would
    // otherwise raise that bound past the first such block freed and carve the next ones from the
    // heap, where the small long-lived allocations made in between pin the pages they leave.
    (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    auto parsed = parse_cli(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const Cli& cli = std::get<Cli>(parsed);
    if (cli.report) {
        const ReportOutcome outcome = run_report(*cli.report, kesmarin::process_environment(), kesmarin::system_clock());
        std::fputs(outcome.out.c_str(), stdout);
        std::fputs(outcome.err.c_str(), stderr);
        // A report that could not be written whole (a full disk, a closed pipe) is no report.
        if (std::fflush(stdout) != 0 && outcome.status == 0) return 1;
        return outcome.status;
    }

    auto loaded = load_config(cli.config);
    if (!loaded) {
        tell_shell("Config error: {}\n", loaded.error().message());
        return 1;
    }
    const auto credentials_left = migrate_credentials(loaded->config, loaded->path);

    if (auto log_path = debug_log_path(cli, loaded->config)) init_debug_log(*log_path);

    App app(std::move(loaded->config), std::move(loaded->path));
    if (credentials_left) {
        app.line.warnings["credentials"] = *credentials_left;
        app.say(*credentials_left);
    }
    auto ran = run_tui(app);
    // What still stands at the end is said in the shell too.
    for (const auto& [what, text] : app.line.warnings) tell_shell("{}\n", text);
    if (!ran) {
        tell_shell("TUI error: {}\n", ran.error());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);
    // The threads let go at the end (a stream still reading its answer) finish before the exit
    // destroys what they use; one held on the network longer is not waited for.
    (void)kesmarin::wait_for_threads_let_go(std::chrono::milliseconds(500));
    return status;
}
