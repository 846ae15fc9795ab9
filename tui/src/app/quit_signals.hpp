#pragma once

// SIGTERM and SIGHUP end the program the way "q" does: the handler notes the signal and wakes
// the main loop, which then quits through its normal path (disconnect, journal stop, terminal
// restored).

#include <memory>

#include "kesmarin/wakeup.hpp"

namespace kesmarin::tui {

class QuitSignals {
public:
    // Installs the handlers, which notify `wakeup`; the previous ones come back with the object.
    explicit QuitSignals(std::shared_ptr<Wakeup> wakeup);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
};

// Whether SIGTERM or SIGHUP came while the handlers are installed.
bool quit_signal_received();
// Whether it was SIGHUP: the terminal is gone.
bool hang_up_received();

}  // namespace kesmarin::tui
