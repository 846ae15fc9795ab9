#pragma once

#include <map>
#include <string>
#include <vector>

namespace kesmarin::testing {

struct ProcessResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs `argv` with exactly the environment `env`, stdin from /dev/null, and collects its output.
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& cwd = {});

}  // namespace kesmarin::testing
