#include "lifecycle.hpp"
#include "main_loop.hpp"
#include "quit_signals.hpp"
#include "stderr_redirect.hpp"
#include "term/ncurses_backend.hpp"

namespace kesmarin::tui {

Result<> run_tui(App& app) {
    StderrRedirect diagnostics;
    auto terminal = term::NcursesBackend::open();
    if (!terminal) return fail(terminal.error());
    // On an error the backend's destructor still restores the terminal, so the shell is usable.
    const QuitSignals quit_signals(app.wakeup);  // SIGTERM, SIGHUP: the quit below, as for "q"
    if (auto r = run_loop(app, **terminal); !r) return r;
    do_disconnect(app);
    return (*terminal)->close();
}

}  // namespace kesmarin::tui
