#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace kesmarin {

// Replaces the file at `path` with `content` in one step: the text goes to a temporary file in the
// same directory, which is flushed to disk and renamed over the target. A failure leaves the old
// file as it was. An existing file keeps its permission bits; a symbolic link is written through.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace kesmarin
