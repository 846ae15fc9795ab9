/*
 * Maps keys to actions on the two tables, the connection and the account picker. Both tables share
 * the movement code: focused_length and focused_table follow orders_focused and must agree on
 * which table they mean. open_account_picker switches the mode so that keys belong to
 * account_picker_key, which switches back on Esc or q.
 */
#include "keys.hpp"

#include <algorithm>

#include "lifecycle.hpp"

namespace kesmarin::tui {

using term::KeyEvent;
using term::NamedKey;

namespace {

std::size_t focused_length(const App& app) {
    return app.orders_focused ? app.session_orders.size() : app.state.positions.size();
}

term::TableState& focused_table(App& app) { return app.orders_focused ? app.orders_table : app.positions_table; }

void move_up(App& app) {
    const std::size_t n = focused_length(app);
    if (n == 0) return;
    auto& sel = focused_table(app).selected;
    // No selection counts as row 0, and row 0 wraps to the end: of 3 rows, none or 0 gives 2, and
    // 2 gives 1.
    const std::size_t from = sel.value_or(0);
    sel = (from == 0 ? n : from) - 1;
}

void move_down(App& app) {
    const std::size_t n = focused_length(app);
    if (n == 0) return;
    auto& sel = focused_table(app).selected;
    // No selection counts as row 0 here too, so the first press selects row 1, or row 0 when it is
    // the only one.
    sel = (sel ? *sel + 1 : 1) % n;
}

void toggle_focus(App& app) {
    app.orders_focused = !app.orders_focused;
    auto& table = focused_table(app);
    if (!table.selected && focused_length(app) > 0) table.selected = 0;
}

void open_account_picker(App& app) {
    if (!app.handle) {
        app.status = "Not connected";
        return;
    }
    const auto& accounts = app.state.accounts;
    if (accounts.empty()) {
        app.status = "No accounts available";
        return;
    }
    // The picker opens on the current account, or on the first row if that account is not listed.
    // Without a current account the index keeps its last value.
    if (const auto current = app.state.current_account_id()) {
        auto it = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == *current; });
        app.account_picker_index = it == accounts.end() ? 0 : static_cast<std::size_t>(it - accounts.begin());
    }
    app.mode = Mode::AccountPicker;
}

void connect_key(App& app) {
    // An attempt still under way counts as connected, so a second press cannot start another.
    if (app.handle || app.connecting) {
        app.status = "Already connected — press d to disconnect";
        return;
    }
    start_connect(app);
}

void disconnect_key(App& app) {
    if (app.handle || app.connecting) {
        do_disconnect(app);
        return;
    }
    app.status = "Not connected";
}

}  // namespace

bool normal_key(App& app, const KeyEvent& key) {
    const auto& code = key.code;
    if (code.is(NamedKey::Up) || code.is_char('k')) {
        move_up(app);
    } else if (code.is(NamedKey::Down) || code.is_char('j')) {
        move_down(app);
    } else if (code.is(NamedKey::Tab)) {
        toggle_focus(app);
    } else if (code.is_char('a')) {
        open_account_picker(app);
    } else if (code.is_char('c')) {
        connect_key(app);
    } else if (code.is_char('d')) {
        disconnect_key(app);
    } else if (code.is_char('q')) {
        return true;
    }
    return false;
}

void account_picker_key(App& app, const KeyEvent& key) {
    const auto& code = key.code;
    const std::size_t n = app.state.accounts.size();
    if (code.is(NamedKey::Esc) || code.is_char('q')) {
        app.mode = Mode::Normal;
    } else if (code.is(NamedKey::Up) || code.is_char('k')) {
        // The check for n keeps an empty list from wrapping below zero here and from a modulo by
        // zero in the branch for Down.
        if (n > 0) app.account_picker_index = (app.account_picker_index == 0 ? n : app.account_picker_index) - 1;
    } else if (code.is(NamedKey::Down) || code.is_char('j')) {
        if (n > 0) app.account_picker_index = (app.account_picker_index + 1) % n;
    } else if (code.is(NamedKey::Enter)) {
        switch_to_picked_account(app);
    }
}

}  // namespace kesmarin::tui
