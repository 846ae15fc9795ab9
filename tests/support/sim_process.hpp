#pragma once

// A simulator from sim/ as a child process: started with node, its loopback port read from the
// "listening PORT" line it prints, stopped when this object goes.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kesmarin::testing {

class SimProcess {
public:
    // `script` is relative to the source tree; `args` follow it.
    SimProcess(const std::string& script, std::vector<std::string> args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    int port() const { return port_; }
    // Stops the simulator now (it also stops when this object goes).
    void stop();
    // Freezes the simulator (SIGSTOP) and lets it run again (SIGCONT): a peer that stops answering
    // while its socket stays open.
    void pause();
    void resume();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int lifeline_[2] = {-1, -1};
};

// A JSON-lines log file, one object per line, as far as its last whole line; empty when the file
// does not exist yet.
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path);

}  // namespace kesmarin::testing
