#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kesmarin {

// Writes every byte, retrying short and interrupted writes.
std::error_code write_all(int fd, std::string_view content);

// The whole file as bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace kesmarin
