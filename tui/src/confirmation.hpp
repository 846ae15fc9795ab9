#pragma once

// The one question popup: "y" or Enter confirms, "n" or Esc cancels, other keys are ignored.
// A confirmation binds what it showed: at the answer, `still_valid` is asked again and the action
// is refused when what it named changed meanwhile (a fill moved the position, the account
// switched).

#include "app.hpp"
#include "term/buffer.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

// Shows the question; the app stays in this popup until it is answered.
void ask(App& app, Confirmation confirmation);

// The popup's keys.
void confirmation_key(App& app, const term::KeyEvent& key);

void render_confirmation(const App& app, term::Rect area, term::Buffer& buf);

// "q" or Ctrl+C: quits at once, or asks first while orders of this session are working. True
// when the program shall quit now.
bool quit_or_ask(App& app);

// Closing `p` (the close request, or half of it with `half`) after a yes, bound to the account,
// symbol and quantity shown.
void ask_to_close(App& app, const Position& p, bool half);

}  // namespace kesmarin::tui
