#include "session/lifecycle.hpp"
#include "app/main_loop.hpp"
#include "app/quit_signals.hpp"
#include "app/stderr_redirect.hpp"
#include "term/ncurses_backend.hpp"

namespace kesmarin::tui {

Result<> run_tui(App& app) {
    StderrRedirect diagnostics;
    auto terminal = term::NcursesBackend::open();
    if (!terminal) return fail(terminal.error());
    // On an error the backend's destructor still restores the terminal, so the shell is usable.
    const QuitSignals quit_signals(app.wakeup);  // SIGTERM, SIGHUP: the quit below, as for "q"
    auto looped = run_loop(app, **terminal);
    // The shell comes back at once; calls still in flight, the stream's close and the journal's
    // last rows share one moment after that.
    auto closed = (*terminal)->close();
    const auto until = std::chrono::steady_clock::now() + app.trading.safety.quit_grace;
    do_disconnect(app, app.trading.safety.quit_grace);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (auto lost = finish_journal(app, left)) app.line.warnings["journal"] = *lost;
    if (!looped) return looped;
    // A terminal that is gone cannot be restored, and nobody is left to read that it was not.
    if (app.terminal_gone) return {};
    return closed;
}

}  // namespace kesmarin::tui
