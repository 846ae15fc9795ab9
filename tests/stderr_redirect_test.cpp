/*
 * The tests swap file descriptor 2 for a pseudo-terminal or a regular file, build a StderrRedirect
 * over a temporary HOME, write through diag, and look where the text landed. A terminal is
 * diverted to a log for the object's lifetime, while a file keeps its output. Both tests save the
 * descriptor first and put it back.
 */
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kesmarin/diag.hpp"
#include "app/stderr_redirect.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::tui {
namespace {

using kesmarin::testing::TempDir;

// Zero and -1 both end the loop, so an empty non-blocking descriptor stops it just as end of file
// does.
std::string drain(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

TEST(StderrRedirect, TerminalStderrGoesToTheDiagnosticsFileWhileTheScreenIsUp) {
    TempDir dir;
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    const int original = ::dup(STDERR_FILENO);
    ::dup2(slave, STDERR_FILENO);
    {
        StderrRedirect redirect(MapEnvironment{{"HOME", dir.path().string()}});
        EXPECT_TRUE(redirect.active());
        diag::write_line("[ws] while the screen is up");
    }
    diag::write_line("after");
    ::dup2(original, STDERR_FILENO);
    ::close(original);
    ::close(slave);

    EXPECT_EQ(kesmarin::testing::slurp(dir / ".local/state/kesmarin/diagnostics.log"), "[ws] while the screen is up\n");
    // The terminal layer turns the newline into "\r\n", which shows that the text went through the
    // pseudo-terminal.
    EXPECT_EQ(drain(master), "after\r\n") << "restored afterwards";
    ::close(master);
}

TEST(StderrRedirect, RedirectedStderrIsLeftAlone) {
    TempDir dir;
    const int original = ::dup(STDERR_FILENO);
    const int file = ::open((dir / "mine.log").c_str(), O_WRONLY | O_CREAT, 0600);
    ::dup2(file, STDERR_FILENO);
    {
        StderrRedirect redirect(MapEnvironment{{"HOME", dir.path().string()}});
        EXPECT_FALSE(redirect.active());
        diag::write_line("kept where the user sent it");
    }
    ::dup2(original, STDERR_FILENO);
    ::close(original);
    ::close(file);
    EXPECT_EQ(kesmarin::testing::slurp(dir / "mine.log"), "kept where the user sent it\n");
    EXPECT_FALSE(std::filesystem::exists(dir / ".local"));
}

}  // namespace
}  // namespace kesmarin::tui
