/*
 * Runs the form that edits the configuration: from_config fills a ConfigEditor with copies of the
 * settings, config_editor_key changes those copies, save checks them and writes them to app.config
 * and to disk, and render_config_editor draws them. Nothing reaches app.config before Enter.
 * `focused` is a field number from 0 to 8 that the key handling, the Tab order and the drawing all
 * read, so the numbering must agree in all of them. Fields 1 to 3 show for dxTrade only, 4 and 5
 * for IBKR only.
 */
#include "config_editor.hpp"

#include <charconv>

#include "app.hpp"
#include "debug_log.hpp"
#include "kesmarin/credentials.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui {

using term::Color;
using term::KeyEvent;
using term::NamedKey;
using term::Style;

ConfigEditor ConfigEditor::from_config(const Config& config) {
    ConfigEditor e;
    // Username and password come from the credential store, not from `config`; without stored ones
    // both fields keep their defaults.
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
    return e;
}

void toggle_cfg_field(App& app) {
    ConfigEditor& e = app.editor;
    if (e.focused == 0) e.is_ibkr = !e.is_ibkr;
    if (e.focused == 7) e.allow_live = !e.allow_live;
}

namespace {

std::string* text_field(ConfigEditor& e) {
    switch (e.focused) {
        case 1: return &e.base_url;
        case 2: return &e.username;
        case 3: return &e.password;
        case 4: return &e.gateway;
        case 5: return &e.client_id;
        case 6: return &e.account;
        case 8: return &e.debug_log;
        default: return nullptr;
    }
}

// Each table maps a field to its neighbour and skips those the chosen broker hides: going forward,
// dxTrade steps from the password, 3, to 6, while IBKR steps from 0 straight to 4. The index is
// not checked, so `focused` must stay below 9.
std::size_t next_field(const ConfigEditor& e, bool back) {
    static constexpr std::size_t forward_dx[] = {1, 2, 3, 6, 5, 6, 7, 8, 0};
    static constexpr std::size_t forward_ib[] = {4, 2, 3, 6, 5, 6, 7, 8, 0};
    static constexpr std::size_t backward_dx[] = {8, 0, 1, 2, 0, 4, 3, 6, 7};
    static constexpr std::size_t backward_ib[] = {8, 0, 1, 2, 0, 4, 5, 6, 7};
    const std::size_t* table = back ? (e.is_ibkr ? backward_ib : backward_dx) : (e.is_ibkr ? forward_ib : forward_dx);
    return table[e.focused];
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // The return above ensures that a last such character exists: “ a b ” has first 1 and last 3,
    // so 3 characters are taken.
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<std::int32_t> parse_client_id(const std::string& text) {
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits 32 bits: empty text, “12x” and 3000000000 all give
    // no ID.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Every early return leaves the editor open with its message, and the required field is checked
// before `config` changes.
void save(App& app) {
    ConfigEditor& e = app.editor;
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
        c.broker.base_url.clear();
    } else {
        if (base.empty()) {
            e.message = "URL is required";
            return;
        }
        // Stored before the config changes, so a keyring error leaves it as it was. Both go in
        // untrimmed, since spaces may belong to a password.
        if (auto stored = save_credentials(e.username, e.password); !stored) {
            e.message = fmt::format("Keyring error: {}", stored.error());
            return;
        }
        c.broker.broker_type = BrokerType::DxTrade;
        c.broker.base_url = base;
        c.broker.gateway_address.reset();
        c.broker.client_id.reset();
    }
    c.account.id = account.empty() ? std::nullopt : std::optional(account);
    c.account.allow_live = e.allow_live;
    if (!log.empty()) {
        c.tui.debug_log = log;
        init_debug_log(log);
    } else {
        c.tui.debug_log.reset();
    }
    if (auto saved = c.save(); !saved) {
        e.message = fmt::format("Save error: {}", saved.error());
        return;
    }
    app.mode = Mode::Normal;
    app.status = app.handle ? "Config saved — reconnect to apply" : "Config saved";
}

void pop_last(std::string& text) {
    if (text.empty()) return;
    // Steps back over UTF-8 continuation bytes so a whole character goes: “é” is C3 A9, so `cut`
    // moves from 1 to 0 and both bytes are erased.
    std::size_t cut = text.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.erase(cut);
}

}  // namespace

void config_editor_key(App& app, const KeyEvent& key) {
    ConfigEditor& e = app.editor;
    const auto& code = key.code;
    if (code.ch) {
        const char32_t c = *code.ch;
        if (e.focused == 0 || e.focused == 7) {
            if (c == U' ') toggle_cfg_field(app);
        } else if (e.focused == 5) {
            if (c >= U'0' && c <= U'9') e.client_id.push_back(static_cast<char>(c));
        } else if (std::string* text = text_field(e)) {
            *text += term::to_utf8(c);
        }
    } else if (code.is(NamedKey::Backspace)) {
        if (std::string* text = text_field(e)) pop_last(*text);
    } else if (code.is(NamedKey::Left) || code.is(NamedKey::Right)) {
        toggle_cfg_field(app);
    } else if (code.is(NamedKey::Tab) || code.is(NamedKey::BackTab)) {
        // Going back may arrive as BackTab or as Tab with shift.
        e.focused = next_field(e, key.mods.shift || code.is(NamedKey::BackTab));
        // The message takes the help line's place, so clearing it brings the key hints back.
        e.message.clear();
    } else if (code.is(NamedKey::Enter)) {
        save(app);
    } else if (code.is(NamedKey::Esc)) {
        app.mode = Mode::Normal;
    }
}

void render_config_editor(const App& app, term::Rect inner, term::Buffer& buf) {
    const ConfigEditor& e = app.editor;
    const Style label = Style::fg_only(Color::Gray);
    const Style hint = Style::fg_only(Color::DarkGray);
    const Style white = Style::fg_only(Color::White);
    // The focused field shows a cursor after its text; the others are padded to 42 columns, and
    // longer text is not cut here.
    auto value = [&](std::size_t field, const std::string& text) -> term::Span {
        if (e.focused == field) return {text + "▌", Style::colors(Color::Black, Color::White).with_bold()};
        return {fmt::format("{:<42}", text), white};
    };
    // The chosen option is highlighted with or without focus; focus shows in the other option
    // turning white.
    auto option = [&](const char* text, bool chosen, std::size_t field) -> term::Span {
        if (chosen) return {text, Style::colors(Color::Black, Color::Cyan).with_bold()};
        return {text, e.focused == field ? white : hint};
    };
    // Rows not assigned below stay blank as spacing; with IBKR that includes row 4, so the shared
    // rows keep their places.
    std::vector<term::Line> rows(11);
    rows[1] = term::Line{{"  Broker    ", label}, option(" dxTrade ", !e.is_ibkr, 0), {" | ", hint},
                         option(" IBKR ", e.is_ibkr, 0), {"   ←→/Space:toggle", hint}};
    if (e.is_ibkr) {
        rows[2] = term::Line{{"  Gateway   ", label}, value(4, e.gateway)};
        rows[3] = term::Line{{"  Client ID ", label}, value(5, e.client_id)};
    } else {
        rows[2] = term::Line{{"  URL       ", label}, value(1, e.base_url)};
        rows[3] = term::Line{{"  Username  ", label}, value(2, e.username)};
        // Only stars reach the buffer, one for each byte.
        rows[4] = term::Line{{"  Password  ", label}, value(3, std::string(e.password.size(), '*'))};
    }
    rows[6] = term::Line{{"  Account   ", label}, value(6, e.account), {"  optional", hint}};
    rows[7] = term::Line{{"  Allow live", label}, option(" No  ", !e.allow_live, 7), {" | ", hint},
                         option(" Yes ", e.allow_live, 7)};
    rows[8] = term::Line{{"  Debug log ", label}, value(8, e.debug_log), {"  empty = off", hint}};
    rows[10] = e.message.empty() ? term::Line("  Tab:next field   Enter:save   Esc:cancel", label)
                                 : term::Line(fmt::format("  {}", e.message), white.with_bold());
    term::Paragraph{std::move(rows)}.render(inner, buf);
}

}  // namespace kesmarin::tui
