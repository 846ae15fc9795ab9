/*
 * Replaces a file's whole content by writing a temporary file in the same directory and renaming
 * it over the target, so a reader opening the path finds either the old text or the new. The order
 * matters: content is flushed before the rename and the directory after it. An error before the
 * rename completes removes the temporary file and leaves the target's content as it was.
 */
#include "kesmarin/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "kesmarin/file_io.hpp"

namespace kesmarin {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Opens a new, uniquely named file beside `target`.
int create_temp_beside(const fs::path& target, mode_t mode, fs::path& temp_path) {
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp_path = target.parent_path() /
                    fmt::format(".{}.{:08x}.tmp", target.filename().string(), rd());
        int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Only a name collision is worth another random name; other errors go straight back with
        // errno intact for the caller.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

void sync_directory(const fs::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::error_code write_file_atomically(const fs::path& path, std::string_view content) {
    fs::path target = path;
    std::error_code ec;
    // A rename onto a symlink would replace the link itself, so the file it points to becomes the
    // target.
    if (fs::is_symlink(path, ec)) {
        fs::path resolved = fs::weakly_canonical(path, ec);
        if (!ec) target = resolved;
    }

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // A new file is owner-only (it may hold settings worth keeping private); an existing one keeps
    // the mode its owner gave it.
    const mode_t mode = exists ? (existing.st_mode & 07777) : 0600;

    fs::path temp;
    int fd = create_temp_beside(target, mode, temp);
    if (fd < 0) return last_error();

    std::error_code result = write_all(fd, content);
    // The umask cuts the mode given to open: 0664 under umask 022 arrives as 0644, so an existing
    // file's mode is set again here.
    if (!result && exists && ::fchmod(fd, mode) != 0) result = last_error();
    if (!result && ::fsync(fd) != 0) result = last_error();
    if (::close(fd) != 0 && !result) result = last_error();
    if (!result && ::rename(temp.c_str(), target.c_str()) != 0) result = last_error();
    if (result) {
        ::unlink(temp.c_str());
        return result;
    }
    sync_directory(target.parent_path());
    return {};
}

}  // namespace kesmarin
