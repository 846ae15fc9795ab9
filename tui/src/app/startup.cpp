/*
 * Brings the configuration from disk into a parsed Config and moves a plain-text password from it
 * into the keyring. load_config settles the path, then checks that the file exists, can be read
 * and is UTF-8 before parsing it, so each failure gets its own message. migrate_credentials then
 * takes such a config together with its path.
 */
#include "app/startup.hpp"

#include <sys/stat.h>

#include "kesmarin/credentials.hpp"
#include "kesmarin/file_io.hpp"

namespace kesmarin::tui {

Result<LoadedConfig> load_config(const std::optional<std::string>& cli_path, const Environment& env) {
    std::string path;
    if (cli_path) {
        path = *cli_path;
    } else {
        auto fallback = default_config_path(env);
        if (!fallback) return fail(fallback.error());
        path = fallback->string();
    }

    struct stat info {};
    // Checked ahead of the read so a missing file gets the hint about the example; any other stat
    // failure ends here too.
    if (::stat(path.c_str(), &info) != 0) {
        return fail(Error::config(fmt::format("Config file not found: {}. Copy config.example.toml to {}", path, path)));
    }

    auto text = read_file(path);
    if (!text) return fail(Error::config(fmt::format("Failed to read {}: {}", path, text.error().message())));
    if (!is_valid_utf8(*text)) {
        return fail(Error::config(fmt::format("Failed to read {}: stream did not contain valid UTF-8", path)));
    }

    auto config = Config::parse(*text);
    if (!config) return fail(Error::config(fmt::format("Failed to parse {}: {}", path, config.error())));
    return LoadedConfig{std::move(*config), std::move(path)};
}

std::optional<std::string> migrate_credentials(Config& config, const std::string& path) {
    // Both leave the config in memory whatever follows, even when only one is set or the keyring
    // refuses them.
    std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
    std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
    if (!username || !password || username->empty() || password->empty()) return std::nullopt;
    // The keyring comes first: the file is rewritten only once the password is stored, so a
    // failure here leaves the file alone.
    if (!save_credentials(*username, *password)) return std::nullopt;
    auto saved = config.save(is_valid_utf8(path) ? std::optional(path) : std::nullopt);
    if (saved) return std::nullopt;
    // The error names the file and what failed, never what the file holds.
    return fmt::format("The password is in the keyring now, but {} still holds it in plain text and could not be "
                       "rewritten ({}): remove it from the file by hand",
                       path, saved.error().message());
}

std::optional<std::string> debug_log_path(const Cli& cli, const Config& config) {
    if (cli.debug_log) return cli.debug_log;
    return config.tui.debug_log;
}

}  // namespace kesmarin::tui
