#pragma once

// What the screen shows and where the trader is on it: the open popup and its state, the focus,
// the selections, the active symbol and the size last drawn.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "popups/config_editor.hpp"
#include "popups/locate_desk_state.hpp"
#include "popups/order_entry.hpp"
#include "popups/symbol_search.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui {

enum class Mode { Normal, OrderEntry, AccountPicker, ConfigEditor, Confirm, MessageLog, SymbolPrompt, Locates };

struct App;

// The question of the Confirm popup. It binds what it showed: at the answer `still_valid` is
// asked again (empty: nothing changed; else why the action is refused), then `on_yes` runs.
struct Confirmation {
    std::string question;
    std::function<std::string(const App&)> still_valid;
    std::function<void(App&)> on_yes;
    // Runs on a no, or when the answer is refused.
    std::function<void(App&)> on_no;
    // The mode the answer returns to, and where a "no" or a refusal is said (the status line when
    // empty): a question from the order dialog answers in the dialog.
    Mode back_to = Mode::Normal;
    std::function<void(App&, std::string)> say;
    // False where a stray Enter must not be the yes (a question that follows an Enter): only "y" is.
    bool enter_answers = true;
};

// The table the cursor keys move in.
enum class Focus { Positions, Orders, Watchlist };

struct ScreenState {
    Mode mode = Mode::Normal;
    term::TableState positions_table;
    term::TableState orders_table;
    term::TableState watchlist_table;
    // How many watchlist rows the panel showed when last drawn: those in view stream first.
    std::optional<std::size_t> watchlist_rows_in_view;
    Focus focus = Focus::Positions;
    // The identity of each table's selected row (order key; position code or symbol): what the
    // selection follows when rows come and go. A key handler that moves a row index clears it.
    std::optional<std::string> selected_order_key;
    std::optional<std::string> selected_position_key;
    std::optional<std::string> selected_watch_symbol;
    // The order on the orders table's top row while the view is off the newest (the trader
    // scrolled down, or the cursor's row was pushed below): the view stays on its rows as new
    // ones arrive above. Absent, the view shows the newest.
    std::optional<std::string> orders_top_key;
    // The symbol of the positions table's selected row when the selection was last kept; and the
    // one whose row went since the last key (its position closed, the nearest row took the
    // cursor): a key acting on the row now selected would act on one the trader never chose.
    std::optional<std::string> selected_position_symbol;
    std::optional<std::string> position_gone;
    // The symbol the quote line, the level 2 panel and the order dialog follow: the cursor's when
    // it moved to another symbol, else the one last chosen (the symbol prompt's).
    std::optional<std::string> active_symbol;
    // The cursor's symbol the active symbol last followed.
    std::optional<std::string> cursor_seen;
    // The level 2 panel (book and prints of the active symbol) is shown; only then do they stream.
    // The watchlist takes the same place: one of them shows at a time.
    bool level2_shown = false;
    bool watchlist_shown = false;
    // The chart of the active symbol, in bars of this many minutes (1 or 5). It takes the level 2
    // panel's place, or shares it where the screen is large enough for both.
    bool chart_shown = false;
    int chart_minutes = 1;
    // The size of the screen last drawn (what the keys act on); absent before the first frame.
    std::optional<term::Rect> size;

    // The popups' own state: the order dialog, the symbol prompt, the locate desk, the settings
    // editor, the open question, the account picker's row and how many lines the message log is
    // scrolled up from its end.
    OrderEntry order_entry;
    SymbolSearch symbol_search;
    LocateDesk locate_desk;
    ConfigEditor editor;
    std::optional<Confirmation> confirmation;
    std::size_t account_picker_index = 0;
    std::size_t message_log_scroll = 0;
    // How many lines the app had said when a popup opened: a popup that closes having said
    // nothing clears the line from before it.
    std::uint64_t said_at_popup = 0;

    // Another account became current: the rows and the symbol followed go.
    void forget_rows() {
        selected_order_key.reset();
        selected_position_key.reset();
        selected_watch_symbol.reset();
        orders_top_key.reset();
        selected_position_symbol.reset();
        position_gone.reset();
        active_symbol.reset();
        cursor_seen.reset();
    }
};

}  // namespace kesmarin::tui
