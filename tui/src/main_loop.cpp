#include "main_loop.hpp"

#include "debug_log.hpp"
#include "keys.hpp"
#include "lifecycle.hpp"
#include "order_entry_dialog.hpp"
#include "render.hpp"

namespace kesmarin::tui {

namespace {

void clamp(term::TableState& table, std::size_t rows) {
    if (!table.selected || *table.selected < rows) return;
    if (rows > 0) {
        table.selected = rows - 1;
    } else {
        table.selected.reset();
        table.offset = 0;
    }
}

std::optional<std::string> symbol_under_cursor(const App& app) {
    if (app.orders_focused) {
        if (!app.orders_table.selected) return std::nullopt;
        const auto rows = sorted_order_refs(app.session_orders);
        if (*app.orders_table.selected >= rows.size()) return std::nullopt;
        return rows[*app.orders_table.selected]->instrument;
    }
    const auto& positions = app.state.positions;
    if (!app.positions_table.selected || *app.positions_table.selected >= positions.size()) return std::nullopt;
    return positions[*app.positions_table.selected].symbol;
}

}  // namespace

void clamp_selections(App& app) {
    clamp(app.positions_table, app.state.positions.size());
    clamp(app.orders_table, app.session_orders.size());
    const std::size_t accounts = app.state.accounts.size();
    if (accounts > 0 && app.account_picker_index >= accounts) app.account_picker_index = accounts - 1;
}

void follow_cursor(App& app) {
    auto symbol = symbol_under_cursor(app);
    if (!symbol || symbol == app.active_symbol) return;
    debug_log("active symbol → {}", *symbol);
    if (app.handle) (void)app.handle->subscribe_quotes({*symbol});
    app.active_symbol = std::move(symbol);
}

void update(App& app) {
    poll_connection(app);
    drain_events(app);
    app.sync_session_orders();
    clamp_selections(app);
    follow_cursor(app);
}

bool handle_key(App& app, const term::KeyEvent& key) {
    switch (app.mode) {
        case Mode::Normal: return normal_key(app, key);
        case Mode::AccountPicker: account_picker_key(app, key); return false;
        case Mode::OrderEntry: order_entry_key(app, key); return false;
        case Mode::ConfigEditor: config_editor_key(app, key); return false;
    }
    return false;
}

Result<> run_loop(App& app, term::Backend& backend) {
    for (;;) {
        update(app);
        auto area = backend.size();
        if (!area) return fail(area.error());
        term::Buffer frame(*area);
        render(app, frame);
        if (auto drawn = backend.draw(frame); !drawn) return drawn;
        auto key = backend.poll_key(std::chrono::milliseconds(app.refresh_ms));
        if (!key) return fail(key.error());
        if (*key && handle_key(app, **key)) return {};
    }
}

}  // namespace kesmarin::tui
