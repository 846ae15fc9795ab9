#pragma once

// The one question popup: "y" or Enter confirms (only "y" where the question says so), "n" or Esc
// cancels, other keys are ignored.
// A confirmation binds what it showed: at the answer, `still_valid` is asked again and the action
// is refused when what it named changed meanwhile (a fill moved the position, the account
// switched).

#include "app/app.hpp"
#include "term/buffer.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

// Shows the question; the app stays in this popup until it is answered.
void ask(App& app, Confirmation confirmation);

// The popup's keys.
void confirmation_key(App& app, const term::KeyEvent& key);

void render_confirmation(const App& app, term::Rect area, term::Buffer& buf);

// The orders of this session still working.
std::size_t working_order_count(const App& app);

// "q" or Ctrl+C: quits at once, or asks first while orders of this session are working. True
// when the program shall quit now.
bool quit_or_ask(App& app);

// Whether the current account is anything but a paper account (tradable only with allow_live).
bool is_live_account(const App& app);

// The current account as the header names it (its code, else its id), for questions and reports.
std::string account_label(const App& app);
// An account as the header and the picker name it: its code, else its id.
std::string account_label(const Account& account);

// The refusal of a question bound to `account` once the current account is another; else empty.
std::string account_changed(const App& app, const std::optional<std::string>& account);

// Closing `p` (the close request, or half of it with `half`) after a yes, bound to the account,
// symbol and quantity shown; refused at once while a close of `p` is in flight.
void ask_to_close(App& app, const Position& p, bool half);

}  // namespace kesmarin::tui
