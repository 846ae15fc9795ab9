/*
 * Exercises the TOML configuration in both directions: Config::parse turns text into a Config or
 * an error message, and save writes a Config to a given or default path. The parse tests pin
 * defaults, accepted input and the wording of refusals. The save tests read the written file back,
 * compare it with the original, and check that a failed save leaves the old file as it was. Paths
 * come from temporary directories and a substitute environment, while one test briefly changes the
 * file size limit of the whole process.
 */
#include <sys/resource.h>

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kesmarin/config.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// `broker` with its `base_url` is all a DXtrade file must supply; the rest is filled in. Changing
// a default changes what existing short files mean, so the values are spelled out here.
TEST(ConfigParse, MinimalFileTakesEveryDefault) {
    auto c = Config::parse("[broker]\nbase_url = \"https://demo.example\"\n");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->broker.broker_type, BrokerType::DxTrade);
    EXPECT_EQ(c->broker.base_url, "https://demo.example");
    EXPECT_FALSE(c->broker.gateway_address);
    EXPECT_FALSE(c->broker.client_id);
    EXPECT_EQ(c->tui.refresh_ms, 100u);
    EXPECT_TRUE(c->tui.bell) << "on by default";
    EXPECT_FALSE(c->tui.debug_log);
    EXPECT_FALSE(c->account.allow_live);
    EXPECT_FALSE(c->account.id);
    EXPECT_FALSE(c->theme);
    ASSERT_EQ(c->hotkeys.size(), 6u);
    EXPECT_EQ(c->hotkeys, default_hotkeys());
    // Comparing with default_hotkeys() alone would pass whatever that list held, so two bindings
    // are pinned by value. The fields are key, action, quantity and price offset; a close binding
    // carries neither number.
    EXPECT_EQ(c->hotkeys[2], (HotkeyBinding{"Alt+1", "limit_sell", 1.0, 0.05}));
    EXPECT_EQ(c->hotkeys[5], (HotkeyBinding{"Shift+X", "close_position", std::nullopt, std::nullopt}));
    EXPECT_EQ(c->watchlist.symbols, (std::vector<std::string>{"NVDA", "AAPL"})) << "the documented watchlist";
}

// The default watchlist stands in for a list the file does not name, never for one it empties.
TEST(ConfigParse, WatchlistDefaultsOnlyWhereTheFileNamesNone) {
    // Prefix that satisfies the required fields, so the watchlist is the one thing that varies.
    const std::string broker = "[broker]\nbase_url = \"u\"\n";
    const std::vector<std::string> documented{"NVDA", "AAPL"};
    EXPECT_EQ(Config::parse(broker + "[watchlist]\n")->watchlist.symbols, documented) << "a table without symbols";
    EXPECT_TRUE(Config::parse(broker + "[watchlist]\nsymbols = []\n")->watchlist.symbols.empty());
    EXPECT_EQ(Config::parse(broker + "[watchlist]\nsymbols = [\"TSLA\"]\n")->watchlist.symbols,
              std::vector<std::string>{"TSLA"});
}

TEST(ConfigParse, AcceptedFiles) {
    const std::string broker = "[broker]\nbase_url = \"u\"\n";
    // `hotkeys` has to stand before the [broker] header, because in TOML a key after a header
    // belongs to that table. An explicit empty list means no bindings, not the defaults.
    auto empty = Config::parse("hotkeys = []\n" + broker);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->hotkeys.empty());

    // Sets values that differ from the defaults, so a key that was silently ignored would show up.
    // The unknown key in [broker] and the unknown [extra] table are there to prove that neither
    // makes the load fail.
    auto full = Config::parse(
        "theme = \"dark\"\n"
        "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\ngateway_address = \"127.0.0.1:4002\"\nclient_id = 7\n"
        "username = \"u\"\npassword = \"p\"\nunknown = 1\n"
        "[account]\nid = \"A1\"\nallow_live = true\n"
        "[tui]\nrefresh_ms = 250\ndebug_log = \"~/k.log\"\nbell = false\n"
        "[risk]\nmax_quote_age_ms = 500\n"
        "[watchlist]\nsymbols = [\"nvda\", \"BRK B\", \"NVDA\"]\n"
        "[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantity = 100\nprice_offset = -0.01\n"
        "[extra]\nx = 1\n");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->theme, "dark");
    EXPECT_EQ(full->broker.broker_type, BrokerType::Ibkr);
    EXPECT_EQ(full->broker.gateway_address, "127.0.0.1:4002");
    EXPECT_EQ(full->broker.client_id, 7);
    EXPECT_EQ(full->broker.username, "u");
    EXPECT_EQ(full->account.id, "A1");
    EXPECT_TRUE(full->account.allow_live);
    EXPECT_EQ(full->tui.refresh_ms, 250u);
    EXPECT_EQ(full->tui.debug_log, "~/k.log");
    EXPECT_FALSE(full->tui.bell);
    EXPECT_EQ(full->risk.max_quote_age_ms, 500u);
    // Taken from the other file, which has no [risk] table, to show the default beside the value
    // set explicitly.
    EXPECT_EQ(empty->risk.max_quote_age_ms, 2000u);
    ASSERT_EQ(full->hotkeys.size(), 1u);
    EXPECT_EQ(full->hotkeys[0].quantity, 100.0);
    // A negative offset is legal, unlike a negative quantity: an offset must merely be finite.
    EXPECT_EQ(full->hotkeys[0].price_offset, -0.01);
    // "nvda" becomes "NVDA", so the later "NVDA" is a duplicate and is dropped; the first
    // occurrence keeps its place.
    EXPECT_EQ(full->watchlist.symbols, (std::vector<std::string>{"NVDA", "BRK B"})) << "upper case, once each";
}

// Interactive Brokers is reached through `gateway_address`: its configuration needs no base URL.
TEST(ConfigParse, AnIbConfigurationNeedsNoBaseUrl) {
    auto c = Config::parse("[broker]\nbroker_type = \"ibkr\"\ngateway_address = \"127.0.0.1:4002\"\n");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->broker.base_url, "");
    EXPECT_EQ(c->broker.gateway_address, "127.0.0.1:4002");
}

TEST(ConfigParse, RejectedFilesNameTheProblem) {
    // `text` is a complete file and `message` a fragment its error must contain, so a case can pin
    // as much or as little of the wording as it needs.
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"[account]\nid = \"x\"\n", "missing field `broker`"},
        {"[broker]\nbroker_type = \"dxtrade\"\n", "missing field `base_url`"},
        {"[broker]\nbroker_type = \"DXTRADE\"\nbase_url = \"u\"\n",
         "unknown variant `DXTRADE`, expected `dxtrade` or `ibkr`"},
        {"[broker]\nbase_url = \"u\"\nbase_url = \"v\"\n", "base_url"},
        {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\n", "missing field `action`"},
        {"[broker]\nbase_url = 5\n", "invalid type: integer, expected a string for key `base_url`"},
        {"[broker]\nbase_url = \"u\"\nclient_id = 3000000000\n", "expected i32"},
        {"[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n", "expected u64"},
        {"[broker]\nbase_url = \"u\"\n[account]\nallow_live = \"yes\"\n", "expected a boolean"},
        // Hotkeys that could send an absurd order are refused at load, with their line and column.
        {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantity = -5\n",
         "invalid value: expected a finite number above 0 for key `quantity` at line 6, column 12"},
        {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantity = 0\n",
         "expected a finite number above 0 for key `quantity`"},
        {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantity = nan\n",
         "expected a finite number above 0 for key `quantity`"},
        {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantity = inf\n",
         "expected a finite number above 0 for key `quantity`"},
        {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nprice_offset = -inf\n",
         "expected a finite number for key `price_offset`"},
        // A binding no key can press or naming no action stops the start, not the key press.
        {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"dance\"\n",
         "invalid value: expected limit_buy, limit_sell, stop_buy, stop_sell, close_position or close_half for key `action` at line 5, column 10"},
        {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"Meta+x\"\naction = \"limit_buy\"\n",
         "for key `key` at line 4, column 7"},
        {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F13\"\naction = \"limit_buy\"\n",
         "expected a key such as \"Shift+!\", \"Alt+1\", \"Ctrl+Enter\" or \"F5\" for key `key`"},
        {"[broker]\nbase_url = \"u\"\n[risk]\nprice_collar_percent = 0\n",
         "expected a finite number above 0 for key `price_collar_percent`"},
        {"[broker]\nbase_url = \"u\"\n[risk]\nmax_quote_age_ms = -1\n", "expected u64"},
        {"[broker]\nbase_url = \"u\"\n[watchlist]\nsymbols = \"AAPL\"\n", "expected a sequence for key `symbols`"},
        {"[broker]\nbase_url = \"u\"\n[watchlist]\nsymbols = [1]\n", "expected a string for key `symbols`"},
        {"[broker]\nbase_url = \"u\"\n[watchlist]\nsymbols = [\"A;B\"]\n", "expected a symbol such as"},
        {"[broker]\nbase_url = \"u\"\n[watchlist]\nsymbols = [\"\"]\n", "expected a symbol such as"},
    };
    for (const auto& c : cases) {
        auto r = Config::parse(c.text);
        // The text is printed on failure because the loop gives no other hint of which case broke.
        // An input that is wrongly accepted ends the test here, since there is no error to
        // inspect.
        ASSERT_FALSE(r) << c.text;
        EXPECT_THAT(r.error(), HasSubstr(c.message)) << c.text;
        // A position is expected even where a field is missing and there is no value to point at.
        EXPECT_THAT(r.error(), HasSubstr("line ")) << c.text;
    }
}

// A password written without quotes is an integer to TOML. The type error has to name the key and
// the expected type but leave the digits out, or the secret would travel wherever the message is
// shown.
TEST(ConfigParse, WrongTypeNeverEchoesTheValue) {
    auto r = Config::parse("[broker]\nbase_url = \"u\"\npassword = 987654321\n");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("password"));
    EXPECT_THAT(r.error(), ::testing::Not(HasSubstr("987654321")));
}

// The input lists its tables in a different order from the output: the writer uses a fixed order,
// whatever the file looked like. What must survive is the content and the order of entries within
// a list.
TEST(ConfigSave, RoundTripKeepsContentAndOrder) {
    auto c = Config::parse(
        "theme = \"x\"\n"
        "[[hotkeys]]\nkey = \"Shift+!\"\naction = \"limit_buy\"\nquantity = 100\n"
        "[tui]\nrefresh_ms = 50\n"
        "[broker]\npassword = \"secret-pw\"\nusername = \"secret-user\"\nbase_url = \"https://b\"\n");
    ASSERT_TRUE(c) << c.error();
    TempDir dir;
    // Neither parent directory exists yet, so save has to create both.
    const auto path = dir / "deep/er/config.toml";
    ASSERT_TRUE(c->save(path.string()));
    const std::string text = testing::slurp(path);
    // Pins the file byte for byte. Defaults are written out, while unset optional values such as
    // `debug_log` or the account id are left out. Floating-point settings keep a decimal point, so
    // a quantity read as 100 comes back as 100.0. `theme` comes first because a top-level key
    // cannot follow a table header.
    EXPECT_EQ(text,
              "theme = \"x\"\n"
              "\n[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://b\"\n"
              "\n[account]\nallow_live = false\n"
              "\n[tui]\nrefresh_ms = 50\nbell = true\nlarge_print = 5000\nchart_regular_hours = false\n"
              "\n[risk]\nprice_collar_percent = 10.0\nmax_order_quantity = 10000.0\nmax_order_value = 1000000.0\nmax_quote_age_ms = 2000\n"
              "\n[watchlist]\nsymbols = [\"NVDA\", \"AAPL\"]\n"
              "\n[[hotkeys]]\nkey = \"Shift+!\"\naction = \"limit_buy\"\nquantity = 100.0\n");
    // Both the username and the password contain "secret", so one check covers the two.
    EXPECT_THAT(text, ::testing::Not(HasSubstr("secret")));

    auto back = Config::parse(text);
    ASSERT_TRUE(back) << back.error();
    // The credentials are cleared in the expected value because save leaves them out; everything
    // else has to compare equal.
    Config expected = *c;
    expected.broker.username.reset();
    expected.broker.password.reset();
    EXPECT_EQ(*back, expected);
}

TEST(ConfigSave, FullRecordRoundTrips) {
    Config c;
    // Characters the writer must escape or pass through: quotes, a newline, a tab, a control
    // character and a two-byte UTF-8 letter. The space after \x01 also ends that hex escape.
    c.theme = "solar \"light\"\n\t\x01 \xc3\xa9";
    // The id is negative to show that the sign survives. Both credentials stay unset, since save
    // would drop them and the comparison below would fail.
    c.broker = {BrokerType::Ibkr, "", "gw:4001", -3, std::nullopt, std::nullopt};
    c.account = {"U123", true};
    c.tui = {0, "/var/log/k.log"};
    c.tui.chart_regular_hours = true;
    // 0.1 + 0.2 is 0.30000000000000004 as a double, so a writer that rounds to fewer than 17
    // significant digits fails the comparison. -1e-7 covers a tiny negative number.
    c.hotkeys = {{"Alt+1", "limit_sell", 0.1 + 0.2, 0.05}, {"F2", "close_half", std::nullopt, -1e-7}};
    c.watchlist.symbols = {"NVDA", "BRK B", "BF.B"};
    TempDir dir;
    ASSERT_TRUE(c.save((dir / "c.toml").string()));
    auto back = Config::parse(testing::slurp(dir / "c.toml"));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c);
    // The shortest text that reads back to the same double is wanted, not 0.05 followed by a tail
    // of rounding digits.
    EXPECT_THAT(testing::slurp(dir / "c.toml"), HasSubstr("price_offset = 0.05\n"));

    // No bindings stay no bindings: reading back must not bring the defaults back.
    c.hotkeys.clear();
    ASSERT_TRUE(c.save((dir / "c.toml").string()));
    back = Config::parse(testing::slurp(dir / "c.toml"));
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(back->hotkeys.empty());

    // An emptied watchlist stays empty: the default list is for a file that names none.
    c.watchlist.symbols.clear();
    ASSERT_TRUE(c.save((dir / "c.toml").string()));
    back = Config::parse(testing::slurp(dir / "c.toml"));
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(back->watchlist.symbols.empty());
}

TEST(ConfigSave, DefaultPathAndItsErrors) {
    TempDir dir;
    // The trailing slash checks that HOME is joined as a path and still gives the expected
    // location.
    MapEnvironment env{{"HOME", dir.path().string() + "/"}};
    EXPECT_EQ(default_config_path(env).value(), dir.path() / ".config/kesmarin/config.toml");
    Config c;
    c.broker.base_url = "u";
    // An empty path selects the default location, as std::nullopt does further down.
    ASSERT_TRUE(c.save(std::string(), env));
    EXPECT_TRUE(std::filesystem::exists(dir / ".config/kesmarin/config.toml"));
    // Created owner-only, its new directories too; a file the owner opened up keeps its mode.
    using std::filesystem::perms;
    // Masks the status down to the permission bits, so modes can be compared directly.
    auto mode = [](const std::filesystem::path& p) { return std::filesystem::status(p).permissions() & perms::all; };
    EXPECT_EQ(mode(dir / ".config/kesmarin/config.toml"), perms::owner_read | perms::owner_write);
    EXPECT_EQ(mode(dir / ".config/kesmarin"), perms::owner_all);
    EXPECT_EQ(mode(dir / ".config"), perms::owner_all);
    // Adds read access for others, making 0600 into 0604. The next save replaces the content but
    // must carry this mode over instead of going back to owner-only.
    std::filesystem::permissions(dir / ".config/kesmarin/config.toml", perms::owner_read | perms::owner_write | perms::others_read);
    ASSERT_TRUE(c.save(std::string(), env));
    EXPECT_EQ(mode(dir / ".config/kesmarin/config.toml"), perms::owner_read | perms::owner_write | perms::others_read);

    MapEnvironment no_home;
    EXPECT_EQ(default_config_path(no_home).error(), Error::config("Cannot determine home directory"));
    EXPECT_EQ(c.save(std::nullopt, no_home).error(), Error::config("Cannot determine home directory"));
    // The byte 0xFF cannot occur in UTF-8, so this HOME is refused rather than turned into a path.
    MapEnvironment bad_home{{"HOME", "/h/\xff"}};
    EXPECT_FALSE(default_config_path(bad_home));
}

// Makes save fail at three stages: turning the settings into text, writing the file, and creating
// its directory. The first two start from an existing file whose content must survive.
TEST(ConfigSave, ErrorsLeaveTheOldFileWhole) {
    TempDir dir;
    const auto path = dir / "config.toml";
    testing::write_text(path, "old content\n");
    Config c;
    // Long enough that the file cannot fit under the 1024-byte limit set below.
    c.broker.base_url = std::string(4096, 'u');

    // TOML integers are signed 64-bit, so the largest unsigned value cannot be represented and the
    // save stops before it touches the file.
    c.tui.refresh_ms = UINT64_MAX;
    auto too_big = c.save(path.string());
    ASSERT_FALSE(too_big);
    EXPECT_THAT(too_big.error().message(), HasSubstr("Failed to serialize config: "));
    EXPECT_EQ(testing::slurp(path), "old content\n");

    // A write that runs out of room half-way (here: the file size limit) must not truncate the file.
    c.tui.refresh_ms = 100;
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that save can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // Lowers the soft limit and keeps the hard one, so the old value can be restored without
    // privileges.
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    auto failed = c.save(path.string());
    // The limit and the handler are put back before the assertions: an ASSERT returns at once and
    // would otherwise leave the rest of the test run restricted.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().message(), HasSubstr("Failed to write " + path.string() + ": "));
    EXPECT_EQ(testing::slurp(path), "old content\n");
    // Counts the directory entries, with {} as the end iterator. One entry means that config.toml
    // is alone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary file left";

    // A plain file where the parent directory should be.
    auto blocked = c.save((dir / "config.toml/sub/c.toml").string());
    ASSERT_FALSE(blocked);
    EXPECT_THAT(blocked.error().message(), HasSubstr("Failed to create config directory " + path.string()));
}

}  // namespace
}  // namespace kesmarin

namespace kesmarin {
namespace {

// Loads the example from the source tree, so a setting that parse no longer accepts is noticed
// here. Its hotkeys must equal default_hotkeys(), which means that changing one requires changing
// the other, and it must leave live trading off.
TEST(ConfigParse, ShippedExampleLoads) {
    auto c = Config::parse(testing::slurp(std::filesystem::path(KESMARIN_SOURCE_DIR) / "config.example.toml"));
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->hotkeys, default_hotkeys());
    EXPECT_FALSE(c->account.allow_live);
}

}  // namespace
}  // namespace kesmarin
