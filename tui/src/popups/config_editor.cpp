/*
 * Keeps an editable copy of the settings, draws it as a form and writes it back after a
 * confirmation. from_config fills a ConfigEditor and records its starting values;
 * config_editor_key then changes only app.screen.editor, not app.config. Enter compares the
 * current values with the recorded ones and, if something shown differs, opens a question whose
 * yes runs save. save updates app.config and the config file, and for DXtrade the stored
 * credentials too. The kTabOrder array ties the parts together, since recorded values are matched
 * to fields by their position in it.
 */
#include "popups/config_editor.hpp"

#include <algorithm>
#include <charconv>

#include "app/app.hpp"
#include "app/debug_log.hpp"
#include "kesmarin/credentials.hpp"
#include "screen/styles.hpp"
#include "term/widgets.hpp"
#include "input/text_edit.hpp"
#include "popups/confirmation.hpp"

namespace kesmarin::tui {

using term::Color;
using term::KeyEvent;
using term::NamedKey;
using term::Style;

using Field = ConfigEditor::Field;

namespace {

// A field's position here is also its index in opened_with, so recording and comparing must walk
// this same array. A field left out could not be reached with Tab, and a change to it would go
// unnoticed.
constexpr Field kTabOrder[] = {Field::Broker,   Field::Url,     Field::Username,  Field::Password, Field::Gateway,
                               Field::ClientId, Field::Account, Field::AllowLive, Field::DebugLog};

std::string trimmed(const std::string& s) { return std::string(trim(s)); }

// A field's value as a save would write it.
std::string field_value(const ConfigEditor& e, Field f) {
    // Username and password are taken as typed, so an added blank in them is a change. The other
    // texts are trimmed, so a blank at their ends is not.
    switch (f) {
        case Field::Broker: return e.is_ibkr ? "ibkr" : "dxtrade";
        case Field::Url: return trimmed(e.base_url);
        case Field::Username: return e.username;
        case Field::Password: return e.password;
        case Field::Gateway: return trimmed(e.gateway);
        case Field::ClientId: return trimmed(e.client_id);
        case Field::Account: return trimmed(e.account);
        case Field::AllowLive: return e.allow_live ? "true" : "false";
        case Field::DebugLog: return trimmed(e.debug_log);
    }
    return {};
}

// These names appear in the save question. Username and password carry no section because save
// hands them to save_credentials instead of putting them into Config.
std::string_view setting_name(Field f) {
    switch (f) {
        case Field::Broker: return "broker.broker_type";
        case Field::Url: return "broker.base_url";
        case Field::Username: return "username";
        case Field::Password: return "password";
        case Field::Gateway: return "broker.gateway_address";
        case Field::ClientId: return "broker.client_id";
        case Field::Account: return "account.id";
        case Field::AllowLive: return "account.allow_live";
        case Field::DebugLog: return "tui.debug_log";
    }
    return {};
}

// Holds an entry for each of the nine fields, the other broker's included, so the indexes stay the
// same whichever broker is chosen.
std::vector<std::string> field_values(const ConfigEditor& e) {
    std::vector<std::string> values;
    for (Field f : kTabOrder) values.push_back(field_value(e, f));
    return values;
}

}  // namespace

ConfigEditor ConfigEditor::from_config(const Config& config) {
    ConfigEditor e;
    if (auto credentials = load_credentials()) {
        e.username = std::move(credentials->first);
        e.password = std::move(credentials->second);
    }
    e.is_ibkr = config.broker.broker_type == BrokerType::Ibkr;
    e.base_url = config.broker.base_url;
    e.gateway = config.broker.gateway_address.value_or("");
    e.client_id = config.broker.client_id ? fmt::format("{}", *config.broker.client_id) : "";
    e.account = config.account.id.value_or("");
    e.allow_live = config.account.allow_live;
    e.debug_log = config.tui.debug_log.value_or("");
    // Must come after the fields are filled: a field set later would count as changed by the user.
    e.opened_with = field_values(e);
    return e;
}

// Does nothing while a text field has the focus, so the arrow keys can call it without looking at
// the focus first.
void toggle_cfg_field(App& app) {
    ConfigEditor& e = app.screen.editor;
    if (e.focused == Field::Broker) e.is_ibkr = !e.is_ibkr;
    if (e.focused == Field::AllowLive) e.allow_live = !e.allow_live;
}

namespace {

// Follows the broker chosen in the editor, not the saved one, so a toggle at once changes where
// Tab stops and which fields changed_settings counts.
bool shown(const ConfigEditor& e, Field f) {
    switch (f) {
        case Field::Url:
        case Field::Username:
        case Field::Password: return !e.is_ibkr;
        case Field::Gateway:
        case Field::ClientId: return e.is_ibkr;
        default: return true;
    }
}

Field next_field(const ConfigEditor& e, bool back) {
    const std::size_t n = std::size(kTabOrder);
    auto at = static_cast<std::size_t>(std::find(std::begin(kTabOrder), std::end(kTabOrder), e.focused) - kTabOrder);
    // Broker, Account, AllowLive and DebugLog are shown for both brokers, so the loop always finds
    // a place to stop. With IBKR chosen, Tab from Broker (0) passes 1, 2 and 3 and stops at
    // Gateway (4).
    do {
        // Going back adds n - 1 so that the unsigned index never drops below zero: from Broker, (0
        // + 8) % 9 is 8, DebugLog.
        at = (at + (back ? n - 1 : 1)) % n;
    } while (!shown(e, kTabOrder[at]));
    return kTabOrder[at];
}

// Points into `e` itself, so edits through the pointer change the editor directly. Null for the
// two toggles, Broker and AllowLive, so callers must test it.
std::string* text_field(ConfigEditor& e) {
    switch (e.focused) {
        case Field::Url: return &e.base_url;
        case Field::Username: return &e.username;
        case Field::Password: return &e.password;
        case Field::Gateway: return &e.gateway;
        case Field::ClientId: return &e.client_id;
        case Field::Account: return &e.account;
        case Field::DebugLog: return &e.debug_log;
        default: return nullptr;
    }
}

// The whole text has to be one number that fits 32 bits: "12a" stops before its end, "3000000000"
// is out of range, and both give nullopt, as empty text does.
std::optional<std::int32_t> parse_client_id(const std::string& text) {
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Why the settings cannot be saved as they stand; empty when they can.
std::string_view missing(const ConfigEditor& e) {
    if (e.is_ibkr && trimmed(e.gateway).empty()) return "Gateway address is required";
    if (!e.is_ibkr && trimmed(e.base_url).empty()) return "URL is required";
    return {};
}

// Runs as the question's on_yes, after the mode has been set back to the editor. An early return
// with a message therefore leaves the editor open for another try; only the end of the function
// switches to Normal.
void save(App& app) {
    ConfigEditor& e = app.screen.editor;
    Config& c = app.config;
    const std::string base = trimmed(e.base_url), gateway = trimmed(e.gateway), client = trimmed(e.client_id);
    const std::string account = trimmed(e.account), log = trimmed(e.debug_log);
    if (e.is_ibkr) {
        if (gateway.empty()) {
            e.message = "Gateway address is required";
            return;
        }
        c.broker.broker_type = BrokerType::Ibkr;
        c.broker.gateway_address = gateway;
        c.broker.client_id = parse_client_id(client);
        // The other broker's settings are cleared in either branch, so the config holds only those
        // of the chosen one.
        c.broker.base_url.clear();
    } else {
        if (base.empty()) {
            e.message = "URL is required";
            return;
        }
        // Stored before the config is touched, so a failure here leaves app.config as it was.
        if (auto stored = save_credentials(e.username, e.password); !stored) {
            e.message = stored.error().message();
            return;
        }
        c.broker.broker_type = BrokerType::DxTrade;
        c.broker.base_url = base;
        c.broker.gateway_address.reset();
        c.broker.client_id.reset();
    }
    // An empty field becomes "no account set", not an account with an empty id.
    c.account.id = account.empty() ? std::nullopt : std::optional(account);
    c.account.allow_live = e.allow_live;
    if (!log.empty()) {
        c.tui.debug_log = log;
        init_debug_log(log);
    } else {
        c.tui.debug_log.reset();
    }
    if (auto saved = c.save(app.config_path); !saved) {
        e.message = fmt::format("Save error: {}", saved.error());
        return;
    }
    app.screen.mode = Mode::Normal;
    // Nothing here touches the running connection, so with a handle in place the message adds that
    // a reconnect is needed.
    app.say(app.connection.handle() ? "Config saved — reconnect to apply" : "Config saved");
}

// Enter: the settings are saved only on a yes to what changed, never by the key that ends a
// field; with nothing changed the editor just closes. The question takes "y" alone: the stray
// keys that reached the editor may hold another Enter.
void ask_to_save(App& app) {
    ConfigEditor& e = app.screen.editor;
    // Asked before the required fields are looked at, so an editor opened on incomplete settings
    // can still be closed with Enter when nothing was changed.
    const std::vector<std::string> changed = changed_settings(e);
    if (changed.empty()) {
        app.screen.mode = Mode::Normal;
        return;
    }
    if (const std::string_view why = missing(e); !why.empty()) {
        e.message = why;
        return;
    }
    std::string names;
    // Only names go into the question, so a changed password is mentioned without being shown.
    for (const std::string& name : changed) names += (names.empty() ? "" : ", ") + name;
    Confirmation c;
    c.question = fmt::format("Save the changes to {}?", names);
    c.on_yes = save;
    c.back_to = Mode::ConfigEditor;
    // The text passed in, such as "Cancelled — nothing sent", speaks of orders; it is dropped for
    // words about saving, which appear on the editor's bottom row.
    c.say = [](App& now, std::string) { now.screen.editor.message = "Not saved — Enter asks again, Esc leaves unsaved"; };
    c.enter_answers = false;
    ask(app, std::move(c));
}

}  // namespace

std::vector<std::string> changed_settings(const ConfigEditor& e) {
    std::vector<std::string> changed;
    for (std::size_t i = 0; i < std::size(kTabOrder); ++i) {
        const Field f = kTabOrder[i];
        // A field with no recorded value counts as changed if it is shown. Hidden fields are
        // passed over: switching from DXtrade to IBKR and typing a gateway lists
        // broker.broker_type and broker.gateway_address, but nothing about the URL.
        const bool was = i < e.opened_with.size();
        if (!shown(e, f) || (was && e.opened_with[i] == field_value(e, f))) continue;
        changed.emplace_back(setting_name(f));
    }
    return changed;
}

void config_editor_key(App& app, const KeyEvent& key) {
    ConfigEditor& e = app.screen.editor;
    const auto& code = key.code;
    if (code.ch) {
        // A chord ends here so that its letter is not typed into the field.
        if (term::is_chord(key)) return;
        const char32_t c = *code.ch;
        if (e.focused == Field::Broker || e.focused == Field::AllowLive) {
            if (c == U' ') toggle_cfg_field(app);
        } else if (e.focused == Field::ClientId) {
            // Only ASCII digits are taken, so the cast to char loses nothing.
            if (c >= U'0' && c <= U'9') e.client_id.push_back(static_cast<char>(c));
        } else if (std::string* text = text_field(e)) {
            *text += term::to_utf8(c);
        }
    } else if (code.is(NamedKey::Backspace)) {
        if (std::string* text = text_field(e)) pop_last_character(*text);
    } else if (code.is(NamedKey::Left) || code.is(NamedKey::Right)) {
        // Both toggles have just two choices, so either arrow does the same.
        toggle_cfg_field(app);
    } else if (code.is(NamedKey::Tab) || code.is(NamedKey::BackTab)) {
        // Going back may arrive as BackTab or as Tab with shift held; both are accepted.
        e.focused = next_field(e, key.mods.shift || code.is(NamedKey::BackTab));
        // The bottom row shows either the message or the key help, so clearing the one brings back
        // the other.
        e.message.clear();
    } else if (code.is(NamedKey::Enter)) {
        ask_to_save(app);
    } else if (code.is(NamedKey::Esc)) {
        // There is nothing to undo, since the edits have not left app.screen.editor.
        app.screen.mode = Mode::Normal;
    }
}

void render_config_editor(const App& app, term::Rect inner, term::Buffer& buf) {
    const ConfigEditor& e = app.screen.editor;
    const Style label = styles::label;
    const Style hint = styles::dim;
    const Style white = styles::value;
    auto value = [&](Field field, const std::string& text) -> term::Span {
        // The focused text ends in a cursor mark and is not padded, so a hint after it moves with
        // the typing. Elsewhere a value of 5 letters gets 33 blanks, which keeps the hints in one
        // column.
        if (e.focused == field) return {text + "▌", styles::editing};
        return {fmt::format("{:<38}", text), white};  // the hints after it fit at 80 columns
    };
    // The chosen option keeps its highlight with or without the focus; the focus shows on the
    // other option, drawn white instead of dim.
    auto option = [&](const char* text, bool chosen, Field field) -> term::Span {
        if (chosen) return {text, styles::chosen(Color::Cyan)};
        return {text, e.focused == field ? white : hint};
    };
    // Rows have fixed places: 0, 5 and 9 stay blank as spacing, and 4 as well for IBKR, so Account
    // and the rows below it do not move when the broker is toggled.
    std::vector<term::Line> rows(11);
    rows[1] = term::Line{{"  Broker    ", label}, option(" DXtrade ", !e.is_ibkr, Field::Broker), {" | ", hint},
                         option(" IBKR ", e.is_ibkr, Field::Broker), {"   ←→/Space:toggle", hint}};
    if (e.is_ibkr) {
        rows[2] = term::Line{{"  Gateway   ", label}, value(Field::Gateway, e.gateway)};
        rows[3] = term::Line{{"  Client ID ", label}, value(Field::ClientId, e.client_id)};
    } else {
        rows[2] = term::Line{{"  URL       ", label}, value(Field::Url, e.base_url)};
        rows[3] = term::Line{{"  Username  ", label}, value(Field::Username, e.username)};
        // One star stands for each byte, so a letter that takes two bytes in UTF-8 shows as two
        // stars.
        rows[4] = term::Line{{"  Password  ", label}, value(Field::Password, std::string(e.password.size(), '*'))};
    }
    rows[6] = term::Line{{"  Account   ", label}, value(Field::Account, e.account), {"  optional", hint}};
    rows[7] = term::Line{{"  Allow live", label}, option(" No  ", !e.allow_live, Field::AllowLive), {" | ", hint},
                         option(" Yes ", e.allow_live, Field::AllowLive)};
    rows[8] = term::Line{{"  Debug log ", label}, value(Field::DebugLog, e.debug_log), {"  empty = off", hint}};
    rows[10] = e.message.empty() ? term::Line("  Tab:next field   Enter:save   Esc:cancel", label)
                                 : term::Line(fmt::format("  {}", e.message), white.with_bold());
    term::Paragraph{std::move(rows)}.render(inner, buf);
}

}  // namespace kesmarin::tui
