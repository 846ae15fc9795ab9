/*
 * Ties each popup mode to a draw function and a key handler in one table, and finds the row for
 * the mode the screen is in. The small wrappers size a popup, have `open_popup` draw its frame and
 * pass the inside to the popup's own renderer; popups that place themselves stand in the table
 * directly. The only state consulted is `app.screen.mode`, so a popup opens or closes by a change
 * of mode alone.
 */
#include "popups/popups.hpp"

#include <algorithm>

#include "screen/cells.hpp"
#include "input/commands.hpp"
#include "popups/config_editor.hpp"
#include "popups/confirmation.hpp"
#include "popups/locate_desk.hpp"
#include "popups/message_log_view.hpp"
#include "popups/order_entry_dialog.hpp"
#include "popups/popup_frame.hpp"
#include "popups/symbol_prompt.hpp"
#include "screen/styles.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui {

namespace {

using term::Color;
using term::Line;
using term::Rect;
using term::Style;

void draw_account_picker(const App& app, Rect area, term::Buffer& buf) {
    const auto& accounts = app.state.accounts;
    // Three accounts ask for 7 rows: two of border, three accounts, a blank one and the key hints.
    // The cap keeps the count well inside an int before the cast.
    const int height = std::min(area.height, static_cast<int>(std::min<std::size_t>(accounts.size() + 4, 1 << 20)));
    const Rect inner = open_popup(popup_rect(std::min(area.width, 50), height, area), " Switch Account ", buf);
    if (inner.height <= 0) return;
    const auto current = app.state.current_account_id();
    std::vector<Line> lines;
    // Stops a row short of the inside, so that no account lands under the key hints on the last
    // row.
    for (std::size_t i = 0; i < accounts.size() && static_cast<int>(i) < inner.height - 1; ++i) {
        const Account& a = accounts[i];
        const bool is_current = current == a.id;
        const bool highlighted = i == app.screen.account_picker_index;
        Style style = highlighted ? Style::colors(Color::Black, Color::Cyan) : styles::value;
        style.bold = is_current || highlighted;
        lines.emplace_back(fmt::format("{}{} · {} · {}", is_current ? "● " : "  ", a.id, a.account_code.value_or(a.id),
                                       is_paper(a) ? "PAPER" : "LIVE"),
                           style);
    }
    term::Paragraph{std::move(lines)}.render(inner, buf);
    term::Paragraph{{Line(" ↑↓:select  Enter:switch  Esc:cancel", styles::label)}}.render(
        inner.row(inner.height - 1), buf);
}

void draw_config_editor(const App& app, Rect area, term::Buffer& buf) {
    render_config_editor(app, open_popup(popup_rect(std::min(area.width, 66), 16, area), " Configuration ", buf), buf);
}

void draw_order_entry(const App& app, Rect area, term::Buffer& buf) {
    const auto& changing = app.screen.order_entry.changing;
    const std::string title = changing ? fmt::format(" Change Order {} ", *changing) : std::string(" Order Entry ");
    // The width is settled first because the dialog's height follows from it: 80 columns give 76,
    // 120 give the full 86.
    const int width = std::min(std::max(area.width - 4, 0), 86);
    render_order_entry(app, open_popup(popup_rect(width, order_entry_height(app, width), area), title, buf), buf);
}

const Popup kPopups[] = {
    {Mode::AccountPicker, draw_account_picker, account_picker_key},
    {Mode::Confirm, render_confirmation, confirmation_key},
    {Mode::MessageLog, render_message_log, message_log_key},
    {Mode::ConfigEditor, draw_config_editor, config_editor_key},
    {Mode::OrderEntry, draw_order_entry, order_entry_key},
    {Mode::SymbolPrompt, render_symbol_prompt, symbol_prompt_key},
    {Mode::Locates, render_locate_desk, locate_desk_key},
};

}  // namespace

// The pointer is into the static table, so it stays valid for the whole run.
const Popup* current_popup(const App& app) {
    for (const Popup& popup : kPopups) {
        if (popup.mode == app.screen.mode) return &popup;
    }
    return nullptr;
}

}  // namespace kesmarin::tui
