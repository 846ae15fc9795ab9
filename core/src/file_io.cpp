/*
 * Reads and writes whole contents through POSIX descriptors, going on after short transfers and
 * calls broken by a signal, and reports failure as a system error code. write_all leaves the
 * descriptor open for its caller, while read_file opens and closes its own.
 */
#include "kesmarin/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kesmarin {

namespace {
std::error_code last_error() { return {errno, std::system_category()}; }
}  // namespace

std::error_code write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        // write may accept only part of the content; the rest goes round again.
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before close, which may overwrite errno.
            auto ec = last_error();
            ::close(fd);
            return std::unexpected(ec);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace kesmarin
