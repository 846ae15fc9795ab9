/*
 * Drives the terminal session as one repeating cycle: take in what the background delivered, draw
 * a frame, wait for a key. The session view built at the start of a cycle is both drawn and handed
 * to the key handler, so a key acts on the rows the trader saw. A terminal error ends the loop as
 * a failure, a quit key as success.
 */
#include "main_loop.hpp"

#include "commands.hpp"
#include "debug_log.hpp"
#include "lifecycle.hpp"
#include "order_entry_dialog.hpp"
#include "render.hpp"

namespace kesmarin::tui {

namespace {

// With row 7 selected and 5 rows left, the selection moves to row 4; with none left, selection and
// scroll offset are cleared.
void clamp(term::TableState& table, std::size_t rows) {
    if (!table.selected || *table.selected < rows) return;
    if (rows > 0) {
        table.selected = rows - 1;
    } else {
        table.selected.reset();
        table.offset = 0;
    }
}

}  // namespace

void clamp_selections(App& app) {
    clamp(app.positions_table, app.state.positions.size());
    clamp(app.orders_table, app.session_orders.size());
    const std::size_t accounts = app.state.accounts.size();
    if (accounts > 0 && app.account_picker_index >= accounts) app.account_picker_index = accounts - 1;
}

void follow_cursor(App& app, const SessionView& view) {
    const auto& symbol = view.cursor_symbol;
    if (!symbol || symbol == app.active_symbol) return;
    debug_log("active symbol → {}", *symbol);
    if (app.handle) (void)app.handle->subscribe_quotes({*symbol});
    app.active_symbol = symbol;
}

// Events and the order sync can shorten the lists, so the selections are clamped after them and
// before the view is built from them.
SessionView update(App& app) {
    poll_connection(app);
    drain_events(app);
    app.sync_session_orders();
    clamp_selections(app);
    SessionView view = build_session_view(app);
    follow_cursor(app, view);
    return view;
}

bool handle_key(App& app, const SessionView& view, const term::KeyEvent& key) {
    switch (app.mode) {
        case Mode::Normal: return normal_key(app, view, key);
        case Mode::AccountPicker: account_picker_key(app, key); return false;
        case Mode::OrderEntry: order_entry_key(app, key); return false;
        case Mode::ConfigEditor: config_editor_key(app, key); return false;
    }
    return false;
}

Result<> run_loop(App& app, term::Backend& backend) {
    for (;;) {
        const SessionView view = update(app);
        auto area = backend.size();
        if (!area) return fail(area.error());
        term::Buffer frame(*area);
        render(app, view, frame);
        if (auto drawn = backend.draw(frame); !drawn) return drawn;
        // The wait is bounded by `refresh_ms`, so new quotes get drawn without a key press.
        auto key = backend.poll_key(std::chrono::milliseconds(app.refresh_ms));
        if (!key) return fail(key.error());
        if (*key && handle_key(app, view, **key)) return {};
    }
}

}  // namespace kesmarin::tui
