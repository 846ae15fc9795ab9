#pragma once

#include <cstddef>
#include <string>

#include "kesmarin/config.hpp"
#include "term/buffer.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

struct App;

// The settings editor's fields. The password is held only while the editor is open and only
// ever drawn masked.
struct ConfigEditor {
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
    std::size_t focused = 0;  // 0 broker .. 8 debug log

    // The editor for `config`, with the stored credentials (empty when none can be read).
    static ConfigEditor from_config(const Config& config);
};

void toggle_cfg_field(App& app);
void config_editor_key(App& app, const term::KeyEvent& key);
void render_config_editor(const App& app, term::Rect inner, term::Buffer& buf);

}  // namespace kesmarin::tui
