/*
 * Creates directories and files with access for their owner alone, making missing parents first;
 * entries that already exist keep their mode.
 */
#include "kesmarin/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kesmarin {

namespace fs = std::filesystem;

std::error_code create_private_directories(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto parent = create_private_directories(dir.parent_path())) return parent;
    }
    // EEXIST is accepted because another process may have made the directory meanwhile; the check
    // below still refuses a plain file of that name.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::system_category()};
    if (!fs::is_directory(dir, ec)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

std::error_code create_private_file(const fs::path& path) {
    if (path.has_parent_path()) {
        if (auto dir = create_private_directories(path.parent_path())) return dir;
    }
    // Without O_TRUNC an existing file keeps its contents.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return {errno, std::system_category()};
    ::close(fd);
    return {};
}

}  // namespace kesmarin
