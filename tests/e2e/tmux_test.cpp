// The real program in a real terminal: tmux runs it, the test reads the pane and types keys.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/version.hpp"
#include "kesmarin/credentials.hpp"
#include "support/dxtrade_sim.hpp"
#include "kesmarin/journal/sqlite.hpp"
#include "support/process.hpp"
#include "support/tws_sim.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::tui {
namespace {

using ::testing::HasSubstr;
using kesmarin::testing::run_process;
using kesmarin::testing::TempDir;

class Tmux {
public:
    explicit Tmux(const TempDir& dir)
        : socket_(fmt::format("kesmarin-e2e-{}", ::getpid())),
          env_{{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TMUX_TMPDIR", dir.path().string()},
               {"HOME", dir.path().string()}, {"TERM", "xterm-256color"}} {}
    ~Tmux() { run({"kill-server"}); }

    std::string run(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/tmux", "-L", socket_});
        return run_process(args, env_).out;
    }
    // -N keeps the trailing spaces of each row.
    std::string screen() { return run({"capture-pane", "-p", "-N", "-t", "e2e"}); }
    std::string alternate_on() { return run({"display-message", "-p", "-t", "e2e", "#{alternate_on}"}); }

    // Polls `check` for up to `seconds`.
    template <class F>
    bool wait_for(F check, int seconds = 10) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (check()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string socket_;
    std::map<std::string, std::string> env_;
};

TEST(EndToEnd, StartsDisconnectedAndQuitsCleanly) {
    TempDir dir;
    kesmarin::testing::write_text(dir / "config.toml", "[broker]\nbase_url = \"https://demo.invalid\"\n");
    const auto exit_file = dir / "exit";
    Tmux tmux(dir);
    tmux.run({"new-session", "-d", "-s", "e2e", "-x", "120", "-y", "30",
              fmt::format("KESMARIN_KEYRING=session {} -c {}; echo EXIT=$? > {}; sleep 30", KESMARIN_TUI_BINARY,
                          (dir / "config.toml").string(), exit_file.string())});

    ASSERT_TRUE(tmux.wait_for([&] { return tmux.screen().find(" DISCONNECTED ") != std::string::npos; }))
        << tmux.screen();
    const std::string screen = tmux.screen();
    EXPECT_THAT(screen, HasSubstr(" DXtrade "));
    EXPECT_THAT(screen, HasSubstr("press c to connect"));
    EXPECT_THAT(screen, HasSubstr(fmt::format("v{}", version_text())));
    EXPECT_THAT(screen, HasSubstr("Open P&L --"));
    EXPECT_EQ(tmux.alternate_on(), "1\n");

    // Terminal input: a lone Esc after the escape delay, several keys in one write, Alt+key.
    auto shows = [&](std::string_view text) {
        return tmux.wait_for([&] { return tmux.screen().find(text) != std::string::npos; });
    };
    tmux.run({"send-keys", "-t", "e2e", "Escape"});
    ASSERT_TRUE(shows(" Configuration ")) << tmux.screen();
    tmux.run({"send-keys", "-t", "e2e", "Tab"});
    tmux.run({"send-keys", "-t", "e2e", "-l", "xyz"});
    ASSERT_TRUE(shows("https://demo.invalidxyz▌")) << "every key of one write" << tmux.screen();
    tmux.run({"send-keys", "-t", "e2e", "M-w"});
    tmux.run({"send-keys", "-t", "e2e", "-l", "v"});
    ASSERT_TRUE(shows("https://demo.invalidxyzv▌")) << "Alt+w is one key that types nothing, not Esc then w"
                                                    << tmux.screen();
    tmux.run({"send-keys", "-t", "e2e", "Escape"});
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.screen().find(" Configuration ") == std::string::npos; }));

    tmux.run({"send-keys", "-t", "e2e", "q"});
    // The shell creates the file before it writes the line: wait for the whole line.
    ASSERT_TRUE(tmux.wait_for([&] {
        return std::filesystem::exists(exit_file) && kesmarin::testing::slurp(exit_file).ends_with("\n");
    }));
    EXPECT_EQ(kesmarin::testing::slurp(exit_file), "EXIT=0\n");
    EXPECT_EQ(tmux.alternate_on(), "0\n");
    EXPECT_THAT(tmux.screen(), ::testing::Not(HasSubstr("DISCONNECTED"))) << "the normal screen is back";
}

// Files may not grow (a file-size limit: here none at all): the journal cannot write, says so, and
// the program goes on; the limit's signal must not end it.
TEST(EndToEnd, AFileThatMayNotGrowIsAWriteErrorNotTheEnd) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's runtime does not start under a file-size limit of 0";
#endif
    TempDir dir;
    ASSERT_TRUE(save_credentials(kesmarin::testing::kSimUser, kesmarin::testing::kSimPassword));
    kesmarin::testing::DxTradeSim sim(kesmarin::testing::demo_scenario(), dir.path());
    kesmarin::testing::write_text(dir / "config.toml", "[broker]\nbase_url = \"" + sim.base_url() + "\"\n");
    const auto exit_file = dir / "exit";
    Tmux tmux(dir);
    tmux.run({"new-session", "-d", "-s", "e2e", "-x", "120", "-y", "30",
              fmt::format("(ulimit -f 0; KESMARIN_KEYRING=session exec {} -c {}); echo EXIT=$? > {}; sleep 30",
                          KESMARIN_TUI_BINARY, (dir / "config.toml").string(), exit_file.string())});
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.screen().find("press c to connect") != std::string::npos; }));
    tmux.run({"send-keys", "-t", "e2e", "c"});
    ASSERT_TRUE(tmux.wait_for([&] {
        const std::string screen = tmux.screen();
        return screen.find(" CONNECTED ") != std::string::npos && screen.find("orders.db") != std::string::npos;
    }, 40)) << "the journal says it cannot write, and the program goes on" << tmux.screen();
    tmux.run({"send-keys", "-t", "e2e", "q"});
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.screen().find("Quit with 1 working order?") != std::string::npos; }))
        << tmux.screen();
    tmux.run({"send-keys", "-t", "e2e", "y"});
    ASSERT_TRUE(tmux.wait_for([&] {
        return std::filesystem::exists(exit_file) && kesmarin::testing::slurp(exit_file).ends_with("\n");
    }));
    EXPECT_EQ(kesmarin::testing::slurp(exit_file), "EXIT=0\n");
}

// The terminal closes under the running program (its pane killed): it ends the clean way at once,
// never left reading an input that has ended.
TEST(EndToEnd, ATerminalClosedUnderTheProgramEndsIt) {
    TempDir dir;
    kesmarin::testing::write_text(dir / "config.toml", "[broker]\nbase_url = \"https://demo.invalid\"\n");
    const auto pid_file = dir / "pid";
    Tmux tmux(dir);
    tmux.run({"new-session", "-d", "-s", "e2e", "-x", "80", "-y", "24",
              fmt::format("echo $$ > {}; KESMARIN_KEYRING=session exec {} -c {}", pid_file.string(), KESMARIN_TUI_BINARY,
                          (dir / "config.toml").string())});
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.screen().find(" DISCONNECTED ") != std::string::npos; }))
        << tmux.screen();
    const pid_t pid = std::stoi(kesmarin::testing::slurp(pid_file));
    tmux.run({"kill-session", "-t", "e2e"});
    EXPECT_TRUE(tmux.wait_for([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 5)) << "still running";
}

// A stop asked from outside (SIGTSTP) is taken as Ctrl+Z is: the terminal handed back, the
// process stopped; brought back with the shell's fg, the screen is drawn again whole. (Under an
// interactive shell: a process group without one is orphaned, and the kernel drops its stops.)
TEST(EndToEnd, AStopFromOutsideHandsTheTerminalBackAndFgRedraws) {
    TempDir dir;
    kesmarin::testing::write_text(dir / "config.toml", "[broker]\nbase_url = \"https://demo.invalid\"\n");
    const auto pid_file = dir / "pid";
    Tmux tmux(dir);
    tmux.run({"new-session", "-d", "-s", "e2e", "-x", "80", "-y", "24", "/bin/bash --norc --noprofile -i"});
    tmux.run({"send-keys", "-t", "e2e", "-l",
              fmt::format("sh -c 'echo $$ > {}; KESMARIN_KEYRING=session exec {} -c {}'", pid_file.string(),
                          KESMARIN_TUI_BINARY, (dir / "config.toml").string())});
    tmux.run({"send-keys", "-t", "e2e", "Enter"});
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.screen().find(" DISCONNECTED ") != std::string::npos; }))
        << tmux.screen();
    const pid_t pid = std::stoi(kesmarin::testing::slurp(pid_file));
    // The state letter of /proc/PID/stat, after the command name in parentheses.
    auto state = [&] {
        const std::string stat = kesmarin::testing::slurp(fmt::format("/proc/{}/stat", pid));
        const auto close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
    };
    ASSERT_EQ(::kill(pid, SIGTSTP), 0);
    EXPECT_TRUE(tmux.wait_for([&] { return state() == 'T'; }, 5)) << "not stopped: " << state();
    EXPECT_TRUE(tmux.wait_for([&] { return tmux.alternate_on() == "0\n"; }, 5)) << "the terminal handed back";
    tmux.run({"send-keys", "-t", "e2e", "-l", "fg"});
    tmux.run({"send-keys", "-t", "e2e", "Enter"});
    EXPECT_TRUE(tmux.wait_for([&] {
        return tmux.alternate_on() == "1\n" && tmux.screen().find(" DISCONNECTED ") != std::string::npos;
    })) << tmux.screen();
    tmux.run({"send-keys", "-t", "e2e", "q"});
    EXPECT_TRUE(tmux.wait_for([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 5)) << "still running";
}

// The whole connect with its real waits, against the simulator's demo scenario.
TEST(EndToEnd, ConnectsToTheDxTradeSimulator) {
    TempDir dir;
    ASSERT_TRUE(save_credentials(kesmarin::testing::kSimUser, kesmarin::testing::kSimPassword));
    kesmarin::testing::DxTradeSim sim(kesmarin::testing::demo_scenario(), dir.path());
    kesmarin::testing::write_text(dir / "config.toml", "[broker]\nbase_url = \"" + sim.base_url() + "\"\n");
    Tmux tmux(dir);
    tmux.run({"new-session", "-d", "-s", "e2e", "-x", "140", "-y", "32",
              fmt::format("KESMARIN_KEYRING=session {} -c {}; sleep 30", KESMARIN_TUI_BINARY, (dir / "config.toml").string())});
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.screen().find("press c to connect") != std::string::npos; }));
    tmux.run({"send-keys", "-t", "e2e", "c"});
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.screen().find(" CONNECTED ") != std::string::npos; }, 40))
        << tmux.screen();
    const std::string screen = tmux.screen();
    EXPECT_THAT(screen, HasSubstr(" DXtrade   DEMO-1001  PAPER  (3 accounts — a:switch)   CONNECTED "));
    EXPECT_THAT(screen, HasSubstr("Equity 100,250.75     BP 400,000.00     Open P&L 412.50"));
    EXPECT_THAT(screen, HasSubstr("Positions (2)"));
    EXPECT_THAT(screen, HasSubstr("AAPL "));
    EXPECT_THAT(screen, HasSubstr(" -50 "));
    EXPECT_THAT(screen, HasSubstr("Orders (2)"));
    EXPECT_THAT(screen, HasSubstr("WORKING"));
    EXPECT_THAT(screen, HasSubstr("Connected to DXtrade"));
    auto shows = [&](std::string_view text) {
        return tmux.wait_for([&] { return tmux.screen().find(text) != std::string::npos; });
    };
    auto key = [&](const char* k) { tmux.run({"send-keys", "-t", "e2e", k}); };

    key("q");
    ASSERT_TRUE(shows("Quit with 1 working order?")) << "a working order on the book: the quit asks" << tmux.screen();
    key("n");
    ASSERT_TRUE(shows("Cancelled — nothing sent")) << tmux.screen();

    // x on a position asks; n sends nothing, y sends the close.
    key("x");
    ASSERT_TRUE(shows("Sell 100 AAPL on DEMO-1001 to close?")) << tmux.screen();
    key("n");
    ASSERT_TRUE(shows("Cancelled — nothing sent")) << tmux.screen();
    EXPECT_TRUE(sim.requests("POST", "/api/positions/close").empty());
    key("x");
    ASSERT_TRUE(shows("Sell 100 AAPL on DEMO-1001 to close?")) << tmux.screen();
    key("y");
    ASSERT_TRUE(shows("— close of AAPL")) << "its fill, said after its answer" << tmux.screen();
    EXPECT_EQ(sim.requests("POST", "/api/positions/close").size(), 1u);

    // Another account: the header and the tables are the new account's at once.
    key("a");
    ASSERT_TRUE(shows("DEMO-1002")) << tmux.screen();
    key("j");
    key("Enter");
    ASSERT_TRUE(shows(" DEMO-1002  PAPER ")) << tmux.screen();
    ASSERT_TRUE(shows("Positions (0)")) << tmux.screen();
    ASSERT_TRUE(shows("Orders (0)")) << tmux.screen();
    ASSERT_TRUE(shows("Equity 25,000.00")) << tmux.screen();
    key("q");  // nothing of this account is working: no question
}

// At 80×24, orders sent with the positions focused stay in view, the newest on top and the rows
// below said ("▼ 3 older"); scrolled to the oldest, the rows above are said; the terminal grown
// to 160×45 shows every row from the newest, none hidden above empty rows.
TEST(EndToEnd, TheNewestOrdersStayInViewAt80x24AndAfterAResize) {
    TempDir dir;
    ASSERT_TRUE(save_credentials(kesmarin::testing::kSimUser, kesmarin::testing::kSimPassword));
    kesmarin::testing::DxTradeSim sim(kesmarin::testing::demo_scenario(), dir.path());
    kesmarin::testing::write_text(dir / "config.toml", "[broker]\nbase_url = \"" + sim.base_url() + "\"\n");
    Tmux tmux(dir);
    tmux.run({"new-session", "-d", "-s", "e2e", "-x", "80", "-y", "24",
              fmt::format("HOME={} KESMARIN_KEYRING=session {} -c {}; sleep 30", dir.path().string(), KESMARIN_TUI_BINARY,
                          (dir / "config.toml").string())});
    auto shows = [&](std::string_view text, int seconds = 10) {
        return tmux.wait_for([&] { return tmux.screen().find(text) != std::string::npos; }, seconds);
    };
    auto key = [&](const char* k) { tmux.run({"send-keys", "-t", "e2e", k}); };
    ASSERT_TRUE(shows("press c to connect")) << tmux.screen();
    key("c");
    ASSERT_TRUE(shows("Orders (2)", 40)) << tmux.screen();
    ASSERT_TRUE(shows("AAPL  Bid ")) << tmux.screen();
    for (int i = 0; i < 12; ++i) {
        key("M-1");  // sell 1 AAPL at the bid + 0.05
        ASSERT_TRUE(shows(fmt::format("Orders ({})", 3 + i))) << tmux.screen();
    }
    ASSERT_TRUE(shows("9011 AAPL")) << "the newest in view, the positions focused" << tmux.screen();
    EXPECT_THAT(tmux.screen(), HasSubstr(" older ┘"));
    EXPECT_THAT(tmux.screen(), ::testing::Not(HasSubstr(" newer ")));
    key("Tab");
    key("End");
    ASSERT_TRUE(shows(" newer ┐")) << tmux.screen();
    EXPECT_THAT(tmux.screen(), ::testing::Not(HasSubstr("9011 AAPL")));
    tmux.run({"resize-window", "-t", "e2e", "-x", "160", "-y", "45"});
    ASSERT_TRUE(tmux.wait_for([&] {
        const std::string screen = tmux.screen();
        return screen.find("│9011 ") != std::string::npos && screen.find("│5000 ") != std::string::npos;
    })) << "every row, from the newest" << tmux.screen();
    EXPECT_THAT(tmux.screen(), ::testing::Not(HasSubstr(" newer ")));
    key("q");
    ASSERT_TRUE(shows("working order")) << tmux.screen();
    key("y");
}

// The road of one hotkey order: connect, pick a position, Shift+! buys at the ask, the fill shows
// in the orders table and lands in the journal; then an order from the dialog, and its cancel.
TEST(EndToEnd, HotkeyOrderDialogOrderAndCancel) {
    TempDir dir;
    ASSERT_TRUE(save_credentials(kesmarin::testing::kSimUser, kesmarin::testing::kSimPassword));
    kesmarin::testing::DxTradeSim sim(kesmarin::testing::demo_scenario(), dir.path());
    kesmarin::testing::write_text(dir / "config.toml", "[broker]\nbase_url = \"" + sim.base_url() + "\"\n");
    Tmux tmux(dir);
    tmux.run({"new-session", "-d", "-s", "e2e", "-x", "150", "-y", "36",
              fmt::format("HOME={} KESMARIN_KEYRING=session {} -c {}; sleep 30", dir.path().string(), KESMARIN_TUI_BINARY,
                          (dir / "config.toml").string())});
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.screen().find("press c to connect") != std::string::npos; }));
    auto keys = [&](std::initializer_list<std::string> k) {
        std::vector<std::string> args = {"send-keys", "-t", "e2e"};
        args.insert(args.end(), k.begin(), k.end());
        tmux.run(args);
    };
    auto shows = [&](std::string_view text, int seconds = 10) {
        return tmux.wait_for([&] { return tmux.screen().find(text) != std::string::npos; }, seconds);
    };
    keys({"c"});
    ASSERT_TRUE(shows(" CONNECTED ", 40)) << tmux.screen();

    keys({"j"});
    keys({"j"});  // row 0: AAPL, whose quotes are then subscribed
    ASSERT_TRUE(shows("AAPL  Bid ")) << tmux.screen();
    // Ctrl+X is not x: the AAPL position under the cursor is not closed, and nothing is sent.
    keys({"C-x"});
    tmux.run({"send-keys", "-t", "e2e", "-l", "!"});
    // The order's line, or its fill's when the fill came first and replaced it.
    ASSERT_TRUE(tmux.wait_for([&] {
        const std::string s = tmux.screen();
        return s.find("BUY 1 AAPL @ ") != std::string::npos || s.find("Order 9000 filled 1 @ ") != std::string::npos;
    })) << tmux.screen();
    EXPECT_TRUE(sim.requests("POST", "/api/positions/close").empty()) << "Ctrl+X sent a close";
    ASSERT_TRUE(shows("Orders (3)")) << tmux.screen();
    EXPECT_THAT(tmux.screen(), HasSubstr("FILLED")) << "DXtrade's COMPLETED in the one status vocabulary";

    keys({"b"});
    ASSERT_TRUE(shows(" Order Entry "));
    keys({"2", "Tab"});
    // The price holds the ask (six characters, "187.xx"): edit it down to its first digit and type
    // the rest, 170.00, below the market (it rests) and within the 10 % price collar.
    for (int i = 0; i < 5; ++i) keys({"BSpace"});
    keys({"7", "0", ".", "0", "0", "Enter"});
    ASSERT_TRUE(shows("BUY 2 AAPL @ 170.00 → order ")) << tmux.screen();
    keys({"Escape"});
    // A key sent right behind Escape would read as Alt+key: wait for the dialog to close first.
    ASSERT_TRUE(tmux.wait_for([&] { return tmux.screen().find(" Order Entry ") == std::string::npos; }));
    ASSERT_TRUE(shows("Orders (4)")) << tmux.screen();

    // The orders table, newest first. Its selection stayed on the order it was on while the two
    // new orders arrived above it: two rows up is the order just sent.
    keys({"Tab"});
    keys({"k"});
    keys({"k"});
    keys({"x"});
    ASSERT_TRUE(shows(" cancelled")) << "the cancel's outcome in words" << tmux.screen();
    ASSERT_TRUE(shows("CANCELLED")) << tmux.screen();
    keys({"q"});
    keys({"y"});  // the scenario's working order is still on the book

    // The journal under the program's HOME holds the hotkey order's fill.
    const auto db = dir / ".local/share/kesmarin/orders.db";
    ASSERT_TRUE(tmux.wait_for([&] { return std::filesystem::exists(db); }));
    auto journal = journal::sqlite::open(db.string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(journal);
    sqlite3_busy_timeout(journal->get(), 5000);
    auto count = journal::sqlite::prepare(
        journal->get(), "select count(*) from orders where instrument='AAPL' and status='COMPLETED' and side='BUY'");
    ASSERT_TRUE(count);
    ASSERT_EQ(sqlite3_step(count->get()), SQLITE_ROW);
    EXPECT_GT(sqlite3_column_int64(count->get(), 0), 0) << "the hotkey order's fill is in the journal";
}

// The program against the DXtrade simulator in a tmux terminal of the given size.
class DxTradeRun {
public:
    DxTradeRun(const nlohmann::json& scenario, int width, int height) : sim_(scenario, dir_.path()), tmux_(dir_) {
        EXPECT_TRUE(save_credentials(kesmarin::testing::kSimUser, kesmarin::testing::kSimPassword));
        kesmarin::testing::write_text(dir_ / "config.toml", "[broker]\nbase_url = \"" + sim_.base_url() + "\"\n");
        tmux_.run({"new-session", "-d", "-s", "e2e", "-x", std::to_string(width), "-y", std::to_string(height),
                   fmt::format("HOME={} KESMARIN_KEYRING=session {} -c {}; sleep 30", dir_.path().string(),
                               KESMARIN_TUI_BINARY, (dir_ / "config.toml").string())});
    }
    bool shows(std::string_view text, int seconds = 10) {
        return tmux_.wait_for([&] { return tmux_.screen().find(text) != std::string::npos; }, seconds);
    }
    // A key by tmux's name, or a character as typed (`literal`).
    void key(const char* k, bool literal = false) {
        if (literal) {
            (void)tmux_.run({"send-keys", "-t", "e2e", "-l", k});
        } else {
            (void)tmux_.run({"send-keys", "-t", "e2e", k});
        }
    }
    std::string screen() { return tmux_.screen(); }

private:
    TempDir dir_;
    kesmarin::testing::DxTradeSim sim_;
    Tmux tmux_;
};

// The chart on DXtrade: candles built from the prints since the symbol became the chart's, and
// a hotkey buy's fill marked on its minute.
TEST(EndToEnd, TheChartShowsCandlesAndTheHotkeyFillOnDxTrade) {
    DxTradeRun run(kesmarin::testing::demo_scenario(), 80, 24);
    ASSERT_TRUE(run.shows("press c to connect"));
    run.key("c");
    ASSERT_TRUE(run.shows(" CONNECTED ", 40)) << run.screen();
    ASSERT_TRUE(run.shows("AAPL  Bid ")) << run.screen();
    run.key("g");
    ASSERT_TRUE(run.shows("AAPL 1m")) << run.screen();
    ASSERT_TRUE(run.shows(" · since ")) << run.screen();
    ASSERT_TRUE(run.shows("◀", 20)) << "candles and the last price on the scale" << run.screen();
    run.key("!", true);
    ASSERT_TRUE(run.shows("▲", 20)) << "the buy's fill on its candle" << run.screen();
    run.key("q");
    run.key("y");
}

// The settings editor writes the file given with --config, not the default path, once asked.
TEST(EndToEnd, TheEditorSavesTheFileGivenOnTheCommandLine) {
    TempDir dir;
    const auto config = dir / "elsewhere.toml";
    // Interactive Brokers: saving needs no keyring.
    kesmarin::testing::write_text(
        config, "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\ngateway_address = \"127.0.0.1:4002\"\n");
    Tmux tmux(dir);
    tmux.run({"new-session", "-d", "-s", "e2e", "-x", "120", "-y", "30",
              fmt::format("HOME={} KESMARIN_KEYRING=session {} -c {}; sleep 30", dir.path().string(),
                          KESMARIN_TUI_BINARY, config.string())});
    auto shows = [&](std::string_view text) {
        return tmux.wait_for([&] { return tmux.screen().find(text) != std::string::npos; });
    };
    ASSERT_TRUE(shows(" DISCONNECTED ")) << tmux.screen();
    tmux.run({"send-keys", "-t", "e2e", "Escape"});
    ASSERT_TRUE(shows(" Configuration ")) << tmux.screen();
    tmux.run({"send-keys", "-t", "e2e", "Tab"});  // the gateway
    tmux.run({"send-keys", "-t", "e2e", "-l", "9"});
    tmux.run({"send-keys", "-t", "e2e", "Enter"});
    ASSERT_TRUE(shows("Save the changes to broker.gateway_address?")) << "Enter only asks" << tmux.screen();
    EXPECT_FALSE(kesmarin::testing::slurp(config).contains("40029"));
    tmux.run({"send-keys", "-t", "e2e", "-l", "y"});
    ASSERT_TRUE(shows("Config saved")) << tmux.screen();
    EXPECT_THAT(kesmarin::testing::slurp(config), HasSubstr("gateway_address = \"127.0.0.1:40029\""));
    EXPECT_FALSE(std::filesystem::exists(dir / ".config/kesmarin/config.toml")) << "the default path untouched";
    tmux.run({"send-keys", "-t", "e2e", "q"});
}

// The program against a TWS simulator running `scenario`, in a 150×36 tmux pane; `extra` is
// appended to the configuration.
class IbkrRun {
public:
    explicit IbkrRun(const nlohmann::json& scenario, std::string_view extra = "", int width = 150, int height = 36)
        : sim_(scenario, dir_.path()), tmux_(dir_) {
        kesmarin::testing::write_text(
            dir_ / "config.toml",
            fmt::format("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\ngateway_address = \"{}\"\n{}", sim_.address(),
                        extra));
        tmux_.run({"new-session", "-d", "-s", "e2e", "-x", std::to_string(width), "-y", std::to_string(height),
                   fmt::format("HOME={} KESMARIN_KEYRING=session {} -c {}; sleep 30", dir_.path().string(),
                               KESMARIN_TUI_BINARY, (dir_ / "config.toml").string())});
    }
    bool shows(std::string_view text, int seconds = 10) {
        return tmux_.wait_for([&] { return tmux_.screen().find(text) != std::string::npos; }, seconds);
    }
    void key(const char* k) { tmux_.run({"send-keys", "-t", "e2e", k}); }
    std::string screen() { return tmux_.screen(); }
    kesmarin::testing::TwsSim& sim() { return sim_; }

private:
    TempDir dir_;
    kesmarin::testing::TwsSim sim_;
    Tmux tmux_;
};

// Interactive Brokers quotes: the symbol under the cursor streams, and a hotkey prices off its ask.
TEST(EndToEnd, IbkrQuotesAndAHotkeyPricedOffThem) {
    IbkrRun run(kesmarin::testing::tws_demo_scenario());
    ASSERT_TRUE(run.shows(" DISCONNECTED ")) << run.screen();
    run.key("c");
    ASSERT_TRUE(run.shows("Positions (2)")) << run.screen();
    ASSERT_TRUE(run.shows("AAPL  Bid ")) << run.screen();
    ASSERT_TRUE(run.shows(" Ask ")) << "the ask follows the bid" << run.screen();
    run.key("!");
    ASSERT_TRUE(run.shows("1001   AAPL")) << "the order's row" << run.screen();
    // Its lines pass quickly on the status line (the fill follows at once): the log keeps them.
    run.key("m");
    ASSERT_TRUE(run.shows("BUY 1 AAPL @ ")) << run.screen();
    run.key("Escape");
    run.key("q");
    run.key("y");
}

// The symbol prompt at 80×24: / opens it, typing brings TWS's matching symbols, Enter makes the
// chosen one active and the quote line follows it.
TEST(EndToEnd, TheSymbolPromptMakesASymbolActiveAt80x24) {
    IbkrRun run(kesmarin::testing::tws_demo_scenario(), "", 80, 24);
    ASSERT_TRUE(run.shows(" DISCONNECTED ")) << run.screen();
    run.key("c");
    ASSERT_TRUE(run.shows("AAPL  Bid ")) << run.screen();
    run.key("/");
    ASSERT_TRUE(run.shows(" Symbol ")) << run.screen();
    for (const char* k : {"n", "v", "d"}) run.key(k);
    ASSERT_TRUE(run.shows("NVIDIA")) << "the suggestion" << run.screen();
    run.key("Enter");
    ASSERT_TRUE(run.shows("NVDA  Bid ")) << "the quote line follows the choice" << run.screen();
    run.key("q");
    run.key("y");
}

// The chart at 80×24 on Interactive Brokers: g shows the active symbol's candles, built from its
// trades, and a hotkey buy's fill is marked on its minute.
TEST(EndToEnd, TheChartShowsCandlesAndTheHotkeyFillOnIb) {
    IbkrRun run(kesmarin::testing::tws_demo_scenario(), "", 80, 24);
    ASSERT_TRUE(run.shows(" DISCONNECTED ")) << run.screen();
    run.key("c");
    ASSERT_TRUE(run.shows("AAPL  Bid ")) << run.screen();
    run.key("g");
    ASSERT_TRUE(run.shows("AAPL 1m")) << run.screen();
    ASSERT_TRUE(run.shows("◀", 20)) << "candles and the last price on the scale" << run.screen();
    run.key("!");
    ASSERT_TRUE(run.shows("▲", 20)) << "the buy's fill on its candle" << run.screen();
    run.key("q");
    run.key("y");
}

// Interactive Brokers: x on a position asks, then sends the opposite order for all of it, and the
// line names the order. Without regular hours from TWS the close is the limit form, which fills
// at any hour.
TEST(EndToEnd, AnIbPositionClosesFromTheKeyboard) {
    auto scenario = kesmarin::testing::tws_demo_scenario();
    for (auto& c : scenario["contracts"]) c["liquidHours"] = "";
    IbkrRun run(scenario);
    ASSERT_TRUE(run.shows(" DISCONNECTED ")) << run.screen();
    run.key("c");
    ASSERT_TRUE(run.shows("Positions (2)")) << run.screen();
    ASSERT_TRUE(run.shows(" Ask ")) << "a quote to price the close" << run.screen();
    run.key("x");
    ASSERT_TRUE(run.shows("Sell 100 AAPL on ")) << run.screen();
    run.key("y");
    ASSERT_TRUE(run.shows("Close of AAPL accepted: limit order 1001 at ")) << run.screen();
    std::vector<nlohmann::json> placed;
    for (int i = 0; i < 100 && (placed = run.sim().placed_orders()).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0]["action"], "SELL");
    EXPECT_EQ(placed[0]["quantity"], "100");
    EXPECT_EQ(placed[0]["orderType"], "LMT");
    EXPECT_EQ(placed[0]["outsideRth"], true);
    run.key("q");
    run.key("y");
}

// Interactive Brokers: picking the login's other account shows its header and tables at once.
TEST(EndToEnd, IbkrAccountSwitchShowsTheNewAccountAtOnce) {
    IbkrRun run(kesmarin::testing::tws_demo_scenario(), "[account]\nallow_live = true\n");
    auto shows = [&](std::string_view text) { return run.shows(text); };
    auto key = [&](const char* k) { run.key(k); };
    ASSERT_TRUE(shows(" DISCONNECTED ")) << run.screen();
    key("c");
    ASSERT_TRUE(shows(" DU1234567  PAPER  (2 accounts — a:switch) ")) << run.screen();
    ASSERT_TRUE(shows("Positions (2)")) << run.screen();
    key("a");
    ASSERT_TRUE(shows("U7654321 · U7654321 · LIVE")) << run.screen();
    key("j");
    key("Enter");
    ASSERT_TRUE(shows(" U7654321  LIVE ")) << run.screen();
    ASSERT_TRUE(shows("Positions (1)")) << run.screen();
    ASSERT_TRUE(shows("NVDA")) << run.screen();
    ASSERT_TRUE(shows("Orders (0)")) << run.screen();
    EXPECT_THAT(run.screen(), ::testing::Not(HasSubstr("TSLA"))) << "nothing of the old account";
    key("q");
}

// A DXtrade server that answers orders late: the screen goes on meanwhile, and q quits at once.
TEST(EndToEnd, ASlowOrderNeverHoldsTheScreenOrTheQuit) {
    TempDir dir;
    ASSERT_TRUE(save_credentials(kesmarin::testing::kSimUser, kesmarin::testing::kSimPassword));
    nlohmann::json scenario = kesmarin::testing::demo_scenario();
    scenario["faults"]["orderReplyDelayMs"] = 20000;
    kesmarin::testing::DxTradeSim sim(scenario, dir.path());
    kesmarin::testing::write_text(dir / "config.toml", "[broker]\nbase_url = \"" + sim.base_url() + "\"\n");
    const auto exit_file = dir / "exit";
    Tmux tmux(dir);
    tmux.run({"new-session", "-d", "-s", "e2e", "-x", "140", "-y", "32",
              fmt::format("HOME={} KESMARIN_KEYRING=session {} -c {}; echo EXIT=$? > {}; sleep 30", dir.path().string(),
                          KESMARIN_TUI_BINARY, (dir / "config.toml").string(), exit_file.string())});
    auto shows = [&](std::string_view text, int seconds = 10) {
        return tmux.wait_for([&] { return tmux.screen().find(text) != std::string::npos; }, seconds);
    };
    auto key = [&](const char* k) { tmux.run({"send-keys", "-t", "e2e", k}); };
    ASSERT_TRUE(shows("press c to connect")) << tmux.screen();
    key("c");
    ASSERT_TRUE(shows(" CONNECTED ", 40)) << tmux.screen();
    key("j");
    key("j");
    ASSERT_TRUE(shows("AAPL  Bid ")) << tmux.screen();
    tmux.run({"send-keys", "-t", "e2e", "-l", "!"});
    ASSERT_TRUE(shows("Sending BUY 1 AAPL @ ")) << tmux.screen();
    key("Tab");
    ASSERT_TRUE(shows(" — Tab:switch ", 2) && tmux.screen().find(" Orders (") != std::string::npos) << tmux.screen();
    ASSERT_TRUE(shows("Sending BUY 1 AAPL @ ")) << "the order still waits for its answer" << tmux.screen();

    key("q");
    ASSERT_TRUE(shows("Quit with 1 working order?", 2)) << tmux.screen();
    const auto asked = std::chrono::steady_clock::now();
    key("y");
    ASSERT_TRUE(tmux.wait_for([&] {
        return std::filesystem::exists(exit_file) && kesmarin::testing::slurp(exit_file).ends_with("\n");
    }, 10));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << "the quit did not wait for the order";
    EXPECT_EQ(kesmarin::testing::slurp(exit_file), "EXIT=0\n");
}

// TWS never answers a cancel: the screen goes on, and the cancel ends with the not-confirmed line.
TEST(EndToEnd, AnUnansweredIbCancelLeavesTheScreenWorking) {
    nlohmann::json scenario = kesmarin::testing::tws_demo_scenario();
    scenario["faults"] = {{"silentCancel", true}};
    IbkrRun run(scenario);
    auto shows = [&](std::string_view text, int seconds = 10) { return run.shows(text, seconds); };
    auto key = [&](const char* k) { run.key(k); };
    ASSERT_TRUE(shows(" DISCONNECTED ")) << run.screen();
    key("c");
    ASSERT_TRUE(shows("Orders (3)")) << run.screen();
    key("Tab");
    key("j");  // 901, below 902: both first seen at the connect, the greater id on top
    key("x");
    // The working order under the cursor (901 or 902: the day's filled 900 joins the table later).
    ASSERT_TRUE(shows("Cancel of order 90")) << "written, not waited for" << run.screen();
    const std::string screen = run.screen();
    const std::string id = screen.substr(screen.find("Cancel of order 90") + 16, 3);
    key("Tab");
    ASSERT_TRUE(shows(" Positions (2) — Tab:switch ", 2)) << "keys work while the cancel waits" << run.screen();
    ASSERT_TRUE(shows("Cancel of " + id + " not confirmed", 15)) << run.screen();
    key("q");
}

// TWS refuses an order: the reason reaches the screen, and its row says REJECTED.
// At 80×24 the reason shows whole: the dialog's footer wraps.
TEST(EndToEnd, AnIbRejectionIsShownWithItsReason) {
    nlohmann::json scenario = kesmarin::testing::tws_demo_scenario();
    scenario["faults"]["orderErrors"]["AAPL"] = {{"code", 201},
                                                 {"text", "Order rejected - reason: Insufficient margin (YOUR ORDER IS "
                                                          "NOT ACCEPTED: MINIMUM OF 2000 USD EQUITY REQUIRED)"}};
    IbkrRun run(scenario, "", 80, 24);
    auto shows = [&](std::string_view text, int seconds = 10) { return run.shows(text, seconds); };
    auto key = [&](const char* k) { run.key(k); };
    ASSERT_TRUE(shows(" DISCONNECTED ")) << run.screen();
    key("c");
    ASSERT_TRUE(shows("Orders (3)")) << run.screen();
    ASSERT_TRUE(shows("AAPL  Bid ")) << "a quote to judge the price by" << run.screen();
    key("b");
    ASSERT_TRUE(shows(" Order Entry ")) << run.screen();
    key("1");  // AAPL, under the cursor: quantity 1, the price from the quote
    ASSERT_TRUE(shows("Qty 1")) << run.screen();
    key("Tab");
    key("1");
    ASSERT_TRUE(shows("Price 1")) << run.screen();
    key("Enter");
    // In the dialog ("… → order 1001 rejected: …"), wrapped to its width.
    ASSERT_TRUE(shows("rejected: TWS 201: Order rejected - reason: Insufficient")) << run.screen();
    EXPECT_THAT(run.screen(), HasSubstr("EQUITY REQUIRED)")) << "the whole reason" << run.screen();
    key("Escape");
    ASSERT_TRUE(shows("REJECTED")) << "the row" << run.screen();
    key("q");
}

// TWS goes away under a running program: the badge says so at once, the last known positions
// stay, marked, nothing claims to be refreshed; when TWS is back the program reconnects by itself,
// with the client id it had.
TEST(EndToEnd, TwsGoesAwayAndComesBack) {
    IbkrRun run(kesmarin::testing::tws_demo_scenario());
    auto shows = [&](std::string_view text, int seconds = 10) { return run.shows(text, seconds); };
    ASSERT_TRUE(shows(" DISCONNECTED ")) << run.screen();
    run.key("c");
    ASSERT_TRUE(shows("Positions (2)")) << run.screen();
    run.sim().stop();
    ASSERT_TRUE(shows(" RECONNECTING #", 5)) << run.screen();
    EXPECT_TRUE(shows("Positions (2) — Tab:switch last known")) << run.screen();
    run.key("r");
    EXPECT_TRUE(shows("Refresh failed: the connection is lost")) << run.screen();
    run.sim().restart();
    ASSERT_TRUE(shows(" CONNECTED ", 15)) << "back without a key" << run.screen();
    EXPECT_TRUE(shows("Positions (2) — Tab:switch ─")) << run.screen();
    const auto ids = run.sim().received(71);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back().at(2), "2001") << "the same client id as before";
    run.key("q");
}

// The DXtrade server goes away under a running program: noticed at once, positions kept, a hotkey
// sends nothing and says why; when the server is back the program reconnects by itself.
TEST(EndToEnd, TheDxTradeServerGoesAwayAndComesBack) {
    TempDir dir;
    ASSERT_TRUE(save_credentials(kesmarin::testing::kSimUser, kesmarin::testing::kSimPassword));
    kesmarin::testing::DxTradeSim sim(kesmarin::testing::demo_scenario(), dir.path());
    kesmarin::testing::write_text(dir / "config.toml", "[broker]\nbase_url = \"" + sim.base_url() + "\"\n");
    Tmux tmux(dir);
    tmux.run({"new-session", "-d", "-s", "e2e", "-x", "150", "-y", "36",
              fmt::format("HOME={} KESMARIN_KEYRING=session {} -c {}; sleep 30", dir.path().string(), KESMARIN_TUI_BINARY,
                          (dir / "config.toml").string())});
    auto shows = [&](std::string_view text, int seconds = 10) {
        return tmux.wait_for([&] { return tmux.screen().find(text) != std::string::npos; }, seconds);
    };
    ASSERT_TRUE(shows("press c to connect")) << tmux.screen();
    tmux.run({"send-keys", "-t", "e2e", "c"});
    ASSERT_TRUE(shows(" CONNECTED ", 40)) << tmux.screen();
    ASSERT_TRUE(shows("Positions (2)")) << tmux.screen();
    sim.stop();
    ASSERT_TRUE(shows(" RECONNECTING #", 5)) << tmux.screen();
    EXPECT_TRUE(shows("Positions (2) — Tab:switch last known")) << tmux.screen();
    tmux.run({"send-keys", "-t", "e2e", "-l", "!"});
    EXPECT_TRUE(shows("Nothing sent: the connection is lost — reconnecting (attempt ")) << tmux.screen();
    sim.restart();
    ASSERT_TRUE(shows(" CONNECTED ", 60)) << "back without a key" << tmux.screen();
    EXPECT_TRUE(shows("Positions (2) — Tab:switch ─")) << tmux.screen();
    tmux.run({"send-keys", "-t", "e2e", "q"});
    tmux.run({"send-keys", "-t", "e2e", "y"});
}

// scripts/demo for one broker in a tmux session, with its own HOME and TMPDIR; `quit` ends it
// and checks that nothing is left behind.
class DemoRun {
public:
    explicit DemoRun(const std::string& broker)
        : home_(dir_ / "home"), tmux_(dir_), exit_file_(dir_ / "exit"), sim_pid_file_(dir_ / "sim.pid") {
        std::filesystem::create_directories(home_);
        tmux_.run({"new-session", "-d", "-s", "e2e", "-x", "150", "-y", "36",
                   fmt::format("HOME={} TMPDIR={} KESMARIN_DEMO_SIM_PID_FILE={} {}/scripts/demo {} {}; echo EXIT=$? > {}; "
                               "sleep 30",
                               home_.string(), dir_.path().string(), sim_pid_file_.string(), KESMARIN_SOURCE_DIR,
                               KESMARIN_TUI_BINARY, broker, exit_file_.string())});
    }
    void keys(std::initializer_list<std::string> k) {
        std::vector<std::string> args = {"send-keys", "-t", "e2e"};
        args.insert(args.end(), k.begin(), k.end());
        tmux_.run(args);
    }
    bool shows(std::string_view text, int seconds = 10) {
        return tmux_.wait_for([&] { return tmux_.screen().find(text) != std::string::npos; }, seconds);
    }
    bool gone(std::string_view text) {
        return tmux_.wait_for([&] { return tmux_.screen().find(text) == std::string::npos; });
    }
    std::string screen() { return tmux_.screen(); }

    void quit() {
        keys({"q"});
        keys({"y"});  // working orders remain: the quit asks
        ASSERT_TRUE(tmux_.wait_for([&] {
            return std::filesystem::exists(exit_file_) && kesmarin::testing::slurp(exit_file_).ends_with("\n");
        }, 20));
        EXPECT_EQ(kesmarin::testing::slurp(exit_file_), "EXIT=0\n");
        EXPECT_TRUE(std::filesystem::is_empty(home_)) << "nothing left in the home directory";
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with("kesmarin-demo.")) << "the demo home is removed";
        }
        // This run's own simulator, by its process id: other demos may run on the same machine.
        const pid_t sim = std::stoi(kesmarin::testing::slurp(sim_pid_file_));
        ASSERT_GT(sim, 0);
        EXPECT_TRUE(tmux_.wait_for([&] { return ::kill(sim, 0) != 0 && errno == ESRCH; }, 5)) << "the simulator is gone";
    }

private:
    TempDir dir_;
    std::filesystem::path home_;
    Tmux tmux_;
    std::filesystem::path exit_file_;
    std::filesystem::path sim_pid_file_;
};

// The demo as a new user meets it (scripts/run minus its build step): connect, a hotkey order
// filled, quit; afterwards the simulator is gone and the real home directory untouched.
TEST(EndToEnd, DemoAgainstTheLocalSimulator) {
    DemoRun demo("dxtrade");
    ASSERT_TRUE(demo.shows("press c to connect", 20)) << demo.screen();
    demo.keys({"c"});
    ASSERT_TRUE(demo.shows(" CONNECTED ", 40)) << demo.screen();
    demo.keys({"l"});  // the level 2 panel, beside the orders at 150 columns
    ASSERT_TRUE(demo.shows(" Level 2 ")) << demo.screen();
    demo.keys({"j"});
    demo.keys({"j"});
    ASSERT_TRUE(demo.shows("AAPL  Bid ")) << demo.screen();
    ASSERT_TRUE(demo.shows(" Level 2 AAPL ")) << demo.screen();
    ASSERT_TRUE(demo.gone("waiting for the book")) << "the simulator's book arrives" << demo.screen();
    ASSERT_TRUE(demo.gone("no prints yet")) << demo.screen();
    demo.keys({"k"});
    ASSERT_TRUE(demo.gone(" Level 2 AAPL ")) << "the panel follows the cursor" << demo.screen();
    demo.keys({"j"});
    ASSERT_TRUE(demo.shows(" Level 2 AAPL ")) << demo.screen();
    demo.keys({"-l", "!"});
    ASSERT_TRUE(demo.shows(" filled 1 @ ")) << "the fill said in words" << demo.screen();
    demo.quit();
}

// The Interactive Brokers demo: connect to the TWS simulator, see the paper account, its
// positions and open orders, send a limit order from the dialog and cancel it.
TEST(EndToEnd, IbkrDemoOrderFromTheDialogAndItsCancel) {
    DemoRun demo("ibkr");
    ASSERT_TRUE(demo.shows("press c to connect", 20)) << demo.screen();
    demo.keys({"c"});
    ASSERT_TRUE(demo.shows(" CONNECTED ", 40)) << demo.screen();
    ASSERT_TRUE(demo.shows("PAPER")) << demo.screen();
    EXPECT_THAT(demo.screen(), HasSubstr("DU1234567"));
    EXPECT_THAT(demo.screen(), HasSubstr("(2 accounts — a:switch)")) << "each account once";
    EXPECT_THAT(demo.screen(), HasSubstr("TSLA"));
    ASSERT_TRUE(demo.shows("Orders (3)")) << "the open orders and the one filled earlier" << demo.screen();

    demo.keys({"j"});
    ASSERT_TRUE(demo.shows("TSLA  Bid ")) << "a quote to judge the limit by" << demo.screen();
    demo.keys({"b"});
    ASSERT_TRUE(demo.shows(" Order Entry ")) << demo.screen();
    demo.keys({"2", "Tab"});
    for (int i = 0; i < 8; ++i) demo.keys({"BSpace"});
    demo.keys({"1", "2", ".", "0", "0", "Enter"});  // below the ask, inside the collar: it rests
    ASSERT_TRUE(demo.shows(" @ 12.00 → order 1001 accepted")) << demo.screen();
    demo.keys({"Escape"});
    ASSERT_TRUE(demo.gone(" Order Entry "));
    ASSERT_TRUE(demo.shows("Orders (4)")) << demo.screen();

    demo.keys({"Tab"});  // the orders table: the selection stayed on its row as the new order came on top
    demo.keys({"k"});
    demo.keys({"x"});
    ASSERT_TRUE(demo.shows("Order 1001 cancelled")) << demo.screen();
    ASSERT_TRUE(demo.shows("CANCELLED")) << demo.screen();

    demo.keys({"l"});  // TWS's book and trades for the active symbol
    ASSERT_TRUE(demo.shows(" Level 2 ")) << demo.screen();
    ASSERT_TRUE(demo.gone("waiting for the book")) << demo.screen();
    ASSERT_TRUE(demo.gone("no prints yet")) << demo.screen();
    demo.quit();
}

}  // namespace
}  // namespace kesmarin::tui
