#pragma once

#include <optional>
#include <string>

#include "app/cli.hpp"
#include "kesmarin/config.hpp"
#include "kesmarin/env.hpp"
#include "kesmarin/error.hpp"

namespace kesmarin::tui {

struct LoadedConfig {
    Config config;
    std::string path;  // as typed on the command line, or the default path
};

// Finds, reads and parses the configuration file. Every failure is a ConfigError.
Result<LoadedConfig> load_config(const std::optional<std::string>& cli_path,
                                 const Environment& env = process_environment());

// Takes the plain-text credentials out of `config`. When both are non-empty they are stored in the
// secret store and the file at `path` is rewritten without them; failures are ignored.
std::optional<std::string> migrate_credentials(Config& config, const std::string& path);

// The debug log to open: the command line's, else the file's, else none.
std::optional<std::string> debug_log_path(const Cli& cli, const Config& config);

}  // namespace kesmarin::tui
