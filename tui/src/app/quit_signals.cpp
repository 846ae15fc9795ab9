#include "app/quit_signals.hpp"

#include <atomic>
#include <csignal>

namespace kesmarin::tui {

namespace {

std::atomic<bool> g_received{false};
std::atomic<bool> g_hang_up{false};
std::shared_ptr<Wakeup> g_wakeup;       // kept alive while the handlers are installed
std::atomic<Wakeup*> g_notify{nullptr};  // what the handler touches: lock-free
struct sigaction g_old_term {}, g_old_hup {};

void on_quit_signal(int signal) {
    if (signal == SIGHUP) g_hang_up.store(true);
    g_received.store(true);
    if (Wakeup* w = g_notify.load()) w->notify();  // an atomic exchange and a write: signal-safe
}

}  // namespace

QuitSignals::QuitSignals(std::shared_ptr<Wakeup> wakeup) {
    g_received.store(false);
    g_hang_up.store(false);
    g_wakeup = std::move(wakeup);
    g_notify.store(g_wakeup.get());
    struct sigaction on {};
    on.sa_handler = on_quit_signal;
    sigemptyset(&on.sa_mask);
    sigaction(SIGTERM, &on, &g_old_term);
    sigaction(SIGHUP, &on, &g_old_hup);
}

QuitSignals::~QuitSignals() {
    sigaction(SIGTERM, &g_old_term, nullptr);
    sigaction(SIGHUP, &g_old_hup, nullptr);
    g_notify.store(nullptr);
    g_wakeup.reset();
    // What came belongs to these handlers' time: the next owner starts clean.
    g_received.store(false);
    g_hang_up.store(false);
}

bool quit_signal_received() { return g_received.load(); }

bool hang_up_received() { return g_hang_up.load(); }

}  // namespace kesmarin::tui
