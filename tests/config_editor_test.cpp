/*
 * Drives the configuration editor by sending key presses to handle_key, then checks the editor's
 * state, the rendered screen, the status line, the saved file and the keyring. The fixture opens
 * the editor over a DXtrade configuration, so a test begins on the Broker field. Typing changes
 * the editor's own copy of the settings; Enter checks that copy and asks a question, and y writes
 * it out. The tests touch process-wide state (HOME, the keyring, the debug log) and reach fields
 * by counting Tab presses, so a change in field order would send their input elsewhere.
 */
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "popups/config_editor.hpp"
#include "app/debug_log.hpp"
#include "input/commands.hpp"
#include "kesmarin/credentials.hpp"
#include "app/main_loop.hpp"
#include "screen/render.hpp"
#include "support/lanes.hpp"
#include "support/scripted_broker.hpp"
#include "support/temp_dir.hpp"

// These run in the isolated session keyring of test_main, with HOME pointing at a temporary
// directory so the editor's saves land there.
namespace kesmarin::tui {
namespace {

using ::testing::HasSubstr;
using kesmarin::testing::TempDir;
using term::KeyEvent;
using term::NamedKey;

// `app` is declared after `home`, so it is destroyed before the directory object its saves point
// into.
struct Editor : ::testing::Test {
    TempDir home;
    std::filesystem::path file;
    std::optional<App> app;

    // HOME is replaced before the App is built and before a key can save, so a save without an
    // explicit config_path lands in `file`. Esc in normal mode is what opens the editor.
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        file = home / ".config/kesmarin/config.toml";
        Config c;
        c.broker.base_url = "https://old.example";
        app.emplace(c);
        press(KeyEvent::of(NamedKey::Esc));
        ASSERT_EQ(app->screen.mode, Mode::ConfigEditor);
    }
    // The session view is rebuilt for each key, so a key is handled against the state the previous
    // one left behind.
    void press(KeyEvent k) { handle_key(*app, build_session_view(*app), k); }
    void type(std::string_view text) {
        // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a huge
        // code point. One byte becomes one key, so the text has to be ASCII.
        for (char c : text) press(KeyEvent::of(static_cast<char32_t>(static_cast<unsigned char>(c))));
    }
    // Enter, then the yes to the question that lists what changed.
    void save() {
        press(KeyEvent::of(NamedKey::Enter));
        // A refused Enter stays in the editor, and its message then explains the failure. The
        // assertion returns from this helper alone: y is not sent, but the calling test carries
        // on.
        ASSERT_EQ(app->screen.mode, Mode::Confirm) << app->screen.editor.message;
        press(KeyEvent::of('y'));
    }
    void tab(int n = 1) {
        for (int i = 0; i < n; ++i) press(KeyEvent::of(NamedKey::Tab));
    }
};

TEST_F(Editor, IbkrNeedsAGatewayAndSavesWithoutTheKeyring) {
    press(KeyEvent::of(U' '));  // DXtrade -> IBKR
    press(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app->screen.editor.message, "Gateway address is required");
    EXPECT_FALSE(std::filesystem::exists(file));

    // The refused Enter left the focus on Broker, so one Tab reaches the gateway field.
    tab();
    EXPECT_EQ(app->screen.editor.focused, ConfigEditor::Field::Gateway);
    type("127.0.0.1:4002");
    tab();
    type("20x01");
    EXPECT_EQ(app->screen.editor.client_id, "2001") << "digits only";
    save();
    EXPECT_EQ(app->line.text, "Config saved");
    EXPECT_EQ(app->screen.mode, Mode::Normal);
    const std::string text = kesmarin::testing::slurp(file);
    EXPECT_THAT(text, HasSubstr("broker_type = \"ibkr\"\nbase_url = \"\"\ngateway_address = \"127.0.0.1:4002\"\nclient_id = 2001\n"));
    EXPECT_FALSE(load_credentials()) << "the keyring was not touched";

    press(KeyEvent::of(NamedKey::Esc));
    // The reopened editor starts on Broker again: Broker -> Gateway -> Client id.
    tab(2);
    // Too large for a 32-bit id (at most 2147483647), whether it stands alone or follows the
    // digits already in the field.
    type("9999999999");
    save();
    EXPECT_FALSE(app->config.broker.client_id) << "an overflowing id is saved as absent";
}

TEST_F(Editor, SavesToTheFileTheProgramWasStartedWith) {
    const auto other = home / "elsewhere.toml";
    app->config_path = other.string();
    press(KeyEvent::of(U' '));  // DXtrade -> IBKR, which needs no keyring
    tab();
    type("127.0.0.1:4002");
    save();
    EXPECT_EQ(app->line.text, "Config saved");
    EXPECT_THAT(kesmarin::testing::slurp(other), HasSubstr("gateway_address = \"127.0.0.1:4002\""));
    EXPECT_FALSE(std::filesystem::exists(file)) << "the default path is left alone";
}

// The first save fails on the missing password and the second succeeds. In between, the editor
// keeps the typed username and the focus, so the test goes on from the same field.
TEST_F(Editor, DxtradeStoresCredentialsAndEmptyPasswordFailsInTheKeyring) {
    tab(2);
    EXPECT_EQ(app->screen.editor.focused, ConfigEditor::Field::Username);
    type("trader");
    save();
    EXPECT_THAT(app->screen.editor.message, ::testing::StartsWith("Failed to save password to keyring: "));
    // No file exists after the keyring failure, so a failed save cannot leave a configuration
    // without its credentials.
    EXPECT_FALSE(std::filesystem::exists(file));

    tab();
    type("12345678");
    term::Buffer buf({0, 0, 80, 24});
    render(*app, buf);
    // The dialog is 16 rows high and centred on 24, so it starts at row 4: Broker is drawn on row
    // 6 and Password on row 9. The eight typed characters show as eight asterisks.
    const int top = (24 - 16) / 2;
    EXPECT_THAT(buf.row_text(top + 5), HasSubstr("  Password  ********▌"));
    EXPECT_THAT(buf.row_text(top + 2), HasSubstr("  Broker     DXtrade  |  IBKR    ←→/Space:toggle"));

    // Password -> Account -> Allow live -> Debug log.
    tab(3);
    type("~/k.log");
    // With a connection in place the status line must add that a reconnect is needed; the tests
    // without one expect plain "Config saved".
    kesmarin::testing::connect_app(*app, std::make_shared<kesmarin::testing::ScriptedHandle>());
    save();
    EXPECT_EQ(app->line.text, "Config saved — reconnect to apply");
    EXPECT_EQ(load_credentials().value(), (std::pair<std::string, std::string>{"trader", "12345678"}));
    EXPECT_THAT(kesmarin::testing::slurp(file), HasSubstr("debug_log = \"~/k.log\""));
    EXPECT_THAT(kesmarin::testing::slurp(file), ::testing::Not(HasSubstr("12345678")));
    EXPECT_TRUE(std::filesystem::exists(home / "k.log")) << "the debug log opens at once";

    // Clearing the debug log removes the key; the open log keeps receiving lines.
    press(KeyEvent::of(NamedKey::Esc));
    EXPECT_EQ(app->screen.editor.password, "12345678") << "rebuilt from the keyring";
    press(KeyEvent{term::KeyCode::key(NamedKey::BackTab), {.shift = true}});  // Broker -> Debug log
    // Seven presses for the seven characters of "~/k.log".
    for (int i = 0; i < 7; ++i) press(KeyEvent::of(NamedKey::Backspace));
    save();
    EXPECT_THAT(kesmarin::testing::slurp(file), ::testing::Not(HasSubstr("debug_log")));
    debug_log("still here");
    close_debug_log();
    EXPECT_THAT(kesmarin::testing::slurp(home / "k.log"), HasSubstr("still here"));
}

// Keys meant for a dialog that had closed: Esc opens the editor, Shift+Tab, Backspace and 8 edit the
// debug log, Enter. The question names what would change and takes only y: another Enter saves
// nothing, n goes back to the editor, Esc leaves it unsaved.
TEST_F(Editor, StrayKeysSaveNothing) {
    // The fixture has already opened the editor, so this Esc closes it and the sequence starts
    // from normal mode.
    press(KeyEvent::of(NamedKey::Esc));
    ASSERT_EQ(app->screen.mode, Mode::Normal);
    press(KeyEvent::of(NamedKey::Esc));
    press(KeyEvent{term::KeyCode::key(NamedKey::BackTab), {.shift = true}});
    press(KeyEvent::of(NamedKey::Backspace));
    press(KeyEvent::of('8'));
    press(KeyEvent::of(NamedKey::Enter));
    ASSERT_EQ(app->screen.mode, Mode::Confirm);
    EXPECT_EQ(app->screen.confirmation->question, "Save the changes to tui.debug_log?");
    term::Buffer buf({0, 0, 80, 24});
    render(*app, buf);
    std::string shown;
    // The rows are joined so that the check does not depend on where the dialog is drawn.
    for (const auto& line : buf.lines()) shown += line + "\n";
    EXPECT_THAT(shown, HasSubstr(" y: yes    n/Esc: no"));
    press(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app->screen.mode, Mode::Confirm) << "Enter is no yes here";
    press(KeyEvent::of('n'));
    EXPECT_EQ(app->screen.mode, Mode::ConfigEditor);
    EXPECT_EQ(app->screen.editor.message, "Not saved — Enter asks again, Esc leaves unsaved");
    EXPECT_EQ(app->screen.editor.debug_log, "8") << "the edit is still there to save or leave";
    press(KeyEvent::of(NamedKey::Esc));
    EXPECT_EQ(app->screen.mode, Mode::Normal);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(app->config.tui.debug_log);

    // Nothing changed: Enter just closes.
    press(KeyEvent::of(NamedKey::Esc));
    press(KeyEvent::of(NamedKey::Enter));
    EXPECT_EQ(app->screen.mode, Mode::Normal);
    EXPECT_FALSE(std::filesystem::exists(file));

    // Each changed setting is named, a secret by its name only; a field typed back as it was is
    // no change.
    press(KeyEvent::of(NamedKey::Esc));
    // Password, then account, then the live switch, then the debug log. In the last, "x" is typed
    // and erased, so the field equals the unset value again and must be missing from the question.
    tab(3);
    type("pw");
    tab();
    type("X1");
    tab();
    press(KeyEvent::of(U' '));
    tab();
    type("x");
    press(KeyEvent::of(NamedKey::Backspace));
    press(KeyEvent::of(NamedKey::Enter));
    ASSERT_EQ(app->screen.mode, Mode::Confirm);
    EXPECT_EQ(app->screen.confirmation->question, "Save the changes to password, account.id, account.allow_live?");
}

TEST_F(Editor, TabOrderForBothBrokers) {
    using F = ConfigEditor::Field;
    std::vector<F> forward;
    // DXtrade has seven fields, so seven Tabs go once round and end on Broker, where Right can
    // switch the broker.
    for (int i = 0; i < 7; ++i) {
        tab();
        forward.push_back(app->screen.editor.focused);
    }
    EXPECT_EQ(forward,
              (std::vector<F>{F::Url, F::Username, F::Password, F::Account, F::AllowLive, F::DebugLog, F::Broker}));
    press(KeyEvent::of(NamedKey::Right));  // IBKR
    std::vector<F> backward;
    // IBKR has six fields, since Gateway and Client id take the place of Url, Username and
    // Password. Six steps back again end on Broker.
    for (int i = 0; i < 6; ++i) {
        press(KeyEvent{term::KeyCode::key(NamedKey::BackTab), {.shift = true}});
        backward.push_back(app->screen.editor.focused);
    }
    EXPECT_EQ(backward, (std::vector<F>{F::DebugLog, F::AllowLive, F::Account, F::ClientId, F::Gateway, F::Broker}));
    press(KeyEvent::of(NamedKey::Esc));
    EXPECT_EQ(app->screen.mode, Mode::Normal);
    EXPECT_FALSE(std::filesystem::exists(file)) << "Esc saves nothing";
}

}  // namespace
}  // namespace kesmarin::tui
