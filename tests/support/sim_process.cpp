#include "sim_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "temp_dir.hpp"

extern char** environ;

namespace kesmarin::testing {

namespace fs = std::filesystem;

SimProcess::SimProcess(const std::string& script, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/node", (fs::path(KESMARIN_SOURCE_DIR) / script).string()});
    args.insert(args.end(), {"--exit-with-stdin", "1"});
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The simulator's stdin: its write end stays in this process (close-on-exec), so the
    // simulator sees EOF when this process ends, however it ends.
    if (::pipe2(lifeline_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Descriptors made by dup2 stay open across exec, while the pipe ends themselves are
    // close-on-exec. The child therefore keeps just its own stdin and stdout ends and holds no
    // copy of the lifeline's write end.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, lifeline_[0], 0);
    std::vector<char*> argv;
    // These pointers lead into args, which must not change before the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(lifeline_[0]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start node");
    }
    // Blocks until a newline or the end of output. A child that dies early gives the latter,
    // because this process has closed its own copy of the write end; the check below then throws
    // with whatever was printed.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.starts_with("listening ")) throw std::runtime_error("simulator did not start: " + line);
    // The prefix is 10 characters long, so "listening 40123" gives 40123.
    port_ = std::stoi(line.substr(10));
}

SimProcess::~SimProcess() {
    ::close(lifeline_[1]);
    stop();
}

// Returns only after the child has been reaped. The pid then becomes -1, which turns a second
// stop, pause or resume into a no-op.
void SimProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a paused simulator acts on the SIGTERM only once it runs
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

void SimProcess::pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void SimProcess::resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

std::vector<nlohmann::json> read_json_lines(const fs::path& path) {
    std::vector<nlohmann::json> out;
    if (!fs::exists(path)) return out;
    const std::string text = slurp(path);
    // A line without its newline is still being written: a read can catch the simulator's
    // append half done.
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

}  // namespace kesmarin::testing
