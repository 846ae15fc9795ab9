// Start to first screen: the program (an IB set-up with no gateway listening, so that nothing
// waits on the network) and a minimal ncurses program, each started under an 80x24 pseudo
// terminal and timed from the fork to the first output that holds its status line's "quit".
// Both run in every iteration, so the counter "x_minimal" (how many times the minimal program's
// time ours takes) is read off one run.
//   build-bench/bench/bench_startup --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A home of its own, so that no real configuration, keyring or journal is touched.
struct Home {
    Home() {
        std::string pattern = (fs::temp_directory_path() / "kesmarin-startup-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir = pattern;
        std::ofstream(dir / "config.toml") << "[broker]\nbroker_type = \"ibkr\"\ngateway_address = \"127.0.0.1:9\"\n";
    }
    ~Home() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

// Milliseconds from the fork to the first screen; the child is killed once it is seen.
double first_screen_ms(std::vector<std::string> args, const Home& home) {
    const std::string env_home = "HOME=" + home.dir.string();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<const char*> envp = {env_home.c_str(), "TERM=xterm-256color", "KESMARIN_KEYRING=session",
                                     "PATH=/usr/bin:/bin", "LANG=C.UTF-8", nullptr};
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int terminal = -1;
    const auto start = Clock::now();
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty");
    if (pid == 0) {
        execve(argv[0], argv.data(), const_cast<char* const*>(envp.data()));
        _exit(127);
    }
    std::string seen;
    double ms = -1;
    char buffer[4096];
    pollfd fd{terminal, POLLIN, 0};
    while (ms < 0 && poll(&fd, 1, 5000) > 0) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("quit") != std::string::npos) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(terminal);
    if (ms < 0) throw std::runtime_error("no first screen from " + args[0]);
    return ms;
}

void BM_StartToFirstScreen(benchmark::State& st) {
    const Home home;
    const std::vector<std::string> ours = {KESMARIN_TUI_BINARY, "-c", (home.dir / "config.toml").string()};
    const std::vector<std::string> minimal = {KESMARIN_MINIMAL_NCURSES};
    double ours_total = 0, minimal_total = 0;
    for (auto _ : st) {
        minimal_total += first_screen_ms(minimal, home);
        const double ms = first_screen_ms(ours, home);
        ours_total += ms;
        st.SetIterationTime(ms / 1000);
    }
    st.counters["minimal_ms"] = minimal_total / static_cast<double>(st.iterations());
    st.counters["x_minimal"] = ours_total / minimal_total;
}
BENCHMARK(BM_StartToFirstScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
