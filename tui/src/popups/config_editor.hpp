#pragma once

#include <string>
#include <vector>

#include "kesmarin/config.hpp"
#include "term/buffer.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

struct App;

// The settings editor's fields. The password is held only while the editor is open and only
// ever drawn masked.
struct ConfigEditor {
    // The editor's fields in Tab order; Tab skips the other broker's fields.
    enum class Field { Broker, Url, Username, Password, Gateway, ClientId, Account, AllowLive, DebugLog };

    std::string base_url;
    std::string username;
    std::string password;
    std::string gateway;
    std::string client_id;
    std::string account;
    std::string debug_log;
    std::string message;
    bool is_ibkr = false;
    bool allow_live = false;
    Field focused = Field::Broker;
    // Each field's value as the editor opened, in Tab order: what a save would change is told
    // against it.
    std::vector<std::string> opened_with;

    // The editor for `config`, with the stored credentials (empty when none can be read).
    static ConfigEditor from_config(const Config& config);
};

// The settings the editor would change, named as in the file ("tui.debug_log"; the keyring's
// "username" and "password"), in Tab order; empty when nothing changed.
std::vector<std::string> changed_settings(const ConfigEditor& e);

void toggle_cfg_field(App& app);
void config_editor_key(App& app, const term::KeyEvent& key);
void render_config_editor(const App& app, term::Rect inner, term::Buffer& buf);

}  // namespace kesmarin::tui
