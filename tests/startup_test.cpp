/*
 * Runs the built program as a child process and checks its output, exit status and the files it
 * leaves, then calls config loading, credential migration and the debug log directly for cases
 * that are harder to stage from outside. A child gets its home directory and keyring through an
 * environment made for that run. Test and child share a session keyring, which is how a test reads
 * back what the program stored. The debug log is state of the whole process, so the tests that
 * open it also close it before they read the file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <keyutils.h>

#include "app/app.hpp"
#include "app/debug_log.hpp"
#include "kesmarin/clock.hpp"
#include "kesmarin/credentials.hpp"
#include "app/startup.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::tui {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using kesmarin::testing::run_process;
using kesmarin::testing::slurp;
using kesmarin::testing::TempDir;
using kesmarin::testing::write_text;

const std::string kBinary = KESMARIN_TUI_BINARY;
// Ends inside the `[broker]` table with a newline, so text appended by a test adds broker keys
// until it opens a table of its own.
const std::string kMinimal = "[broker]\nbase_url = \"https://demo\"\n";

// Without a terminal (input from /dev/null, output to a pipe) the program gets past start-up and
// stops at the terminal session with this line.
const std::string kNoTerminal = "TUI error: IO error: kesmarin-tui needs a terminal: its input or output is not one\n";

// The child shares this process's isolated session keyring.
std::map<std::string, std::string> child_env(const std::optional<std::string>& home) {
    // HOME is left out, not set to empty text, when none is given, so the no-home cases meet a
    // variable that does not exist.
    std::map<std::string, std::string> env{{"KESMARIN_KEYRING", "session"}, {"PATH", "/usr/bin:/bin"}};
    if (home) env["HOME"] = *home;
    return env;
}

TEST(StartupProcess, MissingConfigFileIsOneLineAndStatusOne) {
    TempDir dir;
    const std::string p = (dir / "nope.toml").string();
    auto r = run_process({kBinary, "--config", p}, child_env(dir.path().string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Config error: Config file not found: " + p + ". Copy config.example.toml to " +
                         p + "\n");
    EXPECT_EQ(r.out, "") << "the terminal must not be touched";
}

// Input that is not a terminal: said at once, status 1, nothing drawn, even with TERM set.
TEST(StartupProcess, NoTerminalIsSaidAtOnce) {
    TempDir dir;
    write_text(dir / "c.toml", kMinimal);
    auto env = child_env(dir.path().string());
    env["TERM"] = "xterm-256color";
    auto r = run_process({kBinary, "-c", (dir / "c.toml").string()}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNoTerminal);
    EXPECT_EQ(r.out, "") << "nothing drawn into what is not a terminal";
}

TEST(StartupProcess, AShellThatCannotBeWrittenToEndsNoWorseThanTheMessage) {
    // As when the terminal closes under the program: the last lines cannot be written. The
    // status stays the program's own, not an abort.
    TempDir dir;
    // Every write to /dev/full fails as on a full disk. `exec` replaces the shell, so the status
    // read is the program's own; the binary comes in as `$0` and the config path as `$1`, which
    // keeps both out of the script's quoting.
    auto r = run_process({"/bin/sh", "-c", "exec \"$0\" --config \"$1\" 2>/dev/full", kBinary, (dir / "nope.toml").string()},
                         child_env(dir.path().string()));
    EXPECT_EQ(r.status, 1);
}

TEST(StartupProcess, NoHomeAndNoConfigOption) {
    // Without `--config` the default path lies under the home directory, and with no HOME there is
    // nothing to build it from.
    auto r = run_process({kBinary}, child_env(std::nullopt));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Config error: Cannot determine home directory\n");
    EXPECT_EQ(r.out, "");
}

TEST(StartupProcess, ParseErrorNamesThePath) {
    TempDir dir;
    // Variant names are case-sensitive: `IBKR` is refused although `ibkr` is known.
    write_text(dir / "c.toml", "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"u\"\n");
    auto r = run_process({kBinary, "-c", (dir / "c.toml").string()}, child_env(dir.path().string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith("Config error: Failed to parse " +
                                              (dir / "c.toml").string() +
                                              ": unknown variant `IBKR`, expected `dxtrade` or `ibkr`"));
}

TEST(StartupProcess, HelpVersionAndUsageErrors) {
    // Run with neither HOME nor a config, which on its own ends in status 1: help and version have
    // to be answered before a config is looked for.
    auto help = run_process({kBinary, "-h"}, child_env(std::nullopt));
    EXPECT_EQ(help.status, 0);
    for (const char* text : {"Vesperlin Trader TUI", "-c,--config CONFIG", "Path to config file",
                             "--debug-log DEBUG_LOG",
                             "Write debug logs to this file (overrides config tui.debug_log)", "-V,--version"}) {
        EXPECT_THAT(help.out, HasSubstr(text));
    }

    auto version = run_process({kBinary, "--version"}, child_env(std::nullopt));
    EXPECT_EQ(version.status, 0);
    // MatchesRegex has to match the whole output, so an extra line before or after would fail too.
    // The part in brackets varies by build: hex digits or `unknown`.
    EXPECT_THAT(version.out, MatchesRegex("kesmarin-tui 0\\.9\\.144 \\(([0-9a-f]+|unknown)\\)\n"));
    EXPECT_EQ(run_process({kBinary, "-V"}, child_env(std::nullopt)).out, version.out);

    // Usage errors end with 2, apart from the 1 of config and terminal errors: an unknown option,
    // a stray argument, an option without its value.
    EXPECT_EQ(run_process({kBinary, "--bogus"}, child_env(std::nullopt)).status, 2);
    EXPECT_EQ(run_process({kBinary, "positional"}, child_env(std::nullopt)).status, 2);
    EXPECT_EQ(run_process({kBinary, "--config"}, child_env(std::nullopt)).status, 2);
}

TEST(StartupProcess, DebugLogPathExpandsHomeAndWinsOverTheFile) {
    TempDir dir;
    const auto home = dir / "h";
    std::filesystem::create_directories(home);
    write_text(dir / "c.toml", kMinimal + "[tui]\ndebug_log = \"" + (dir / "from-file.log").string() + "\"\n");
    const std::string config = (dir / "c.toml").string();

    // `~` becomes HOME, and the directory `x`, which does not exist yet, is made on the way.
    auto with_home = run_process({kBinary, "-c", config, "--debug-log", "~/x/y.log"}, child_env(home.string()));
    EXPECT_EQ(with_home.err, kNoTerminal);
    EXPECT_TRUE(std::filesystem::is_regular_file(home / "x/y.log"));
    // Has to be checked before the run without the option further down, since that run creates
    // this very file.
    EXPECT_FALSE(std::filesystem::exists(dir / "from-file.log"));

    const auto cwd = dir / "cwd";
    std::filesystem::create_directories(cwd);
    // With no HOME the `~/` falls away and the rest is taken relative to the working directory, so
    // the child gets a directory of its own to write in.
    auto no_home = run_process({kBinary, "-c", config, "--debug-log", "~/x/y.log"}, child_env(std::nullopt),
                               cwd.string());
    EXPECT_EQ(no_home.err, kNoTerminal);
    EXPECT_TRUE(std::filesystem::is_regular_file(cwd / "x/y.log"));

    auto from_file = run_process({kBinary, "-c", config}, child_env(home.string()));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "from-file.log"));

    // An unusable log path is silent.
    auto blocked = run_process({kBinary, "-c", config, "--debug-log", config + "/sub/log"}, child_env(home.string()));
    // The config is a regular file, so no directory can be made beneath it; the program still gets
    // as far as the terminal check.
    EXPECT_EQ(blocked.err, kNoTerminal);
}

TEST(StartupProcess, PlainTextCredentialsMoveIntoTheKeyring) {
    TempDir dir;
    const auto config = dir / "c.toml";
    write_text(config, "[broker]\nbase_url = \"https://demo\"\nusername = \"alice\"\npassword = \"s3cret\"\n");
    auto r = run_process({kBinary, "-c", config.string()}, child_env(dir.path().string()));
    // The terminal line and nothing else: the move is done before the terminal is needed, and a
    // successful one prints no word about it.
    EXPECT_EQ(r.err, kNoTerminal);
    EXPECT_EQ(r.status, 1);
    const std::string text = slurp(config);
    EXPECT_THAT(text, ::testing::Not(HasSubstr("alice")));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("s3cret")));
    EXPECT_THAT(text, HasSubstr("base_url = \"https://demo\""));
    // Read in the test's own process, not the child, so the pair really outlived the program that
    // stored it.
    auto stored = load_credentials();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (std::pair<std::string, std::string>{"alice", "s3cret"}));
}

TEST(StartupMigration, EmptyOrMissingCredentialIsNotMoved) {
    TempDir dir;
    // An empty password, an empty username, no password at all: a pair moves only when both halves
    // are there and not empty. The last check needs a keyring that holds no credentials when the
    // test starts.
    for (const char* creds : {"username = \"alice\"\npassword = \"\"\n", "username = \"\"\npassword = \"pw\"\n",
                              "username = \"alice\"\n"}) {
        const auto path = dir / "c.toml";
        const std::string original = kMinimal + creds;
        write_text(path, original);
        auto loaded = load_config(path.string());
        ASSERT_TRUE(loaded);
        migrate_credentials(loaded->config, loaded->path);
        // Half a pair is no use for a login: after the call even `alice` is gone from the config
        // in memory, while the file keeps its text byte for byte.
        EXPECT_FALSE(loaded->config.broker.username);
        EXPECT_FALSE(loaded->config.broker.password);
        EXPECT_EQ(slurp(path), original);
        EXPECT_FALSE(load_credentials()) << creds;
    }
}

// The password went into the keyring but the file that holds it could not be rewritten: the
// start-up says so, with the file's path, never with what it holds.
TEST(StartupMigration, AFileThatCannotBeRewrittenIsSaid) {
    // A keyring of its own, and a fresh one after: the credentials stored here stay here.
    ASSERT_GE(keyctl_join_session_keyring(nullptr), 0);
    // Done in a destructor so that the fresh keyring is joined even when an ASSERT leaves the test
    // early.
    struct FreshAfter {
        ~FreshAfter() { (void)keyctl_join_session_keyring(nullptr); }
    } fresh_after;
    TempDir dir;
    // A regular file where a directory is needed: nothing can be opened beneath it, not even by
    // root, whom permission bits would not stop.
    write_text(dir / "blocker", "x");
    const std::string path = (dir / "blocker/c.toml").string();
    Config config;
    config.broker.username = "alice";
    config.broker.password = "s3cret";
    const auto said = migrate_credentials(config, path);
    ASSERT_TRUE(said);
    EXPECT_THAT(*said, HasSubstr(path + " still holds it in plain text and could not be rewritten"));
    EXPECT_THAT(*said, ::testing::Not(HasSubstr("s3cret")));
    EXPECT_THAT(*said, ::testing::Not(HasSubstr("alice")));
    EXPECT_EQ(load_credentials().value(), (std::pair<std::string, std::string>{"alice", "s3cret"}));
}

TEST(StartupLoad, ReadAndParseFailures) {
    TempDir dir;
    auto is_dir = load_config(dir.path().string());
    ASSERT_FALSE(is_dir);
    EXPECT_EQ(is_dir.error().message(), "Failed to read " + dir.path().string() + ": Is a directory");

    write_text(dir / "bad.toml", "[broker\n");
    auto bad = load_config((dir / "bad.toml").string());
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().message(), ::testing::StartsWith("Failed to parse " + (dir / "bad.toml").string() + ": "));

    // The byte e9 opens a three-byte sequence in UTF-8, and the closing quote that follows cannot
    // continue it, so the text is refused before its keys matter.
    write_text(dir / "latin1.toml", "theme = \"\xe9\"\n" + kMinimal);
    auto latin1 = load_config((dir / "latin1.toml").string());
    ASSERT_FALSE(latin1);
    EXPECT_THAT(latin1.error().message(), HasSubstr("valid UTF-8"));

    // The environment is handed in as a map, so the default path can be tested without touching
    // the process's own HOME.
    MapEnvironment env{{"HOME", dir.path().string()}};
    std::filesystem::create_directories(dir / ".config/kesmarin");
    write_text(dir / ".config/kesmarin/config.toml", kMinimal);
    auto by_default = load_config(std::nullopt, env);
    ASSERT_TRUE(by_default);
    EXPECT_EQ(by_default->path, (dir / ".config/kesmarin/config.toml").string());
}

TEST(DebugLog, LinesAreAppendedAndAFailedReopenKeepsTheOldLog) {
    TempDir dir;
    MapEnvironment env{{"HOME", dir.path().string()}};
    // Dropped for good, not kept until a log opens: the file compared below starts with the line
    // after it.
    debug_log("dropped, no log open");
    init_debug_log("~/logs/a.log", env);
    debug_log("connected to {}", "dxtrade");
    // `a.log` is a regular file, so a path beneath it cannot be opened. The log already open stays
    // in use and takes the next line.
    init_debug_log((dir / "logs/a.log/not-a-dir/b.log").string(), env);
    debug_log("disconnecting");
    close_debug_log();
    EXPECT_EQ(slurp(dir / "logs/a.log"), "connected to dxtrade\ndisconnecting\n");
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(dir / "logs/a.log").permissions() & perms::all, perms::owner_read | perms::owner_write)
        << "the log tells what was traded: owner-only";
    // The directory was made by init_debug_log itself and must be closed to others just like the
    // file in it.
    EXPECT_EQ(std::filesystem::status(dir / "logs").permissions() & perms::all, perms::owner_all);
}

TEST(DebugLog, EveryLineSaidIsLoggedWithItsTime) {
    TempDir dir;
    init_debug_log((dir / "debug.log").string());
    App app(Config{});
    // The 1123 milliseconds carry into the seconds: 14:30 becomes 14:30:01.123, which shows that
    // the fraction is written with three digits.
    const FixedClock clock(std::chrono::sys_days{std::chrono::year{2027} / 1 / 4} + std::chrono::hours(14) +
                           std::chrono::minutes(30) + std::chrono::milliseconds(1123));
    app.seams.clock = &clock;
    app.say("Order 1012 filled 10 @ 189.00");
    close_debug_log();
    EXPECT_EQ(slurp(dir / "debug.log"), "said 2027-01-04T14:30:01.123Z Order 1012 filled 10 @ 189.00\n");
}

}  // namespace
}  // namespace kesmarin::tui
