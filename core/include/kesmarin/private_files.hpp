#pragma once

// Files this program creates hold orders, logs and settings: they are owner-only from the start.
// The modes are given at creation, never through the umask (it is process-wide); a file or
// directory that exists keeps the mode its owner gave it.

#include <filesystem>
#include <system_error>

namespace kesmarin {

// Creates the missing directories of `dir`, each 0700.
std::error_code create_private_directories(const std::filesystem::path& dir);

// Creates `path` empty and 0600 when it does not exist, its directories 0700 as needed.
std::error_code create_private_file(const std::filesystem::path& path);

}  // namespace kesmarin
