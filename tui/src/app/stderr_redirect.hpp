#pragma once

#include <filesystem>

#include "kesmarin/env.hpp"

namespace kesmarin::tui {

// While the full-screen session is open, the core's diagnostic lines would be written over the
// screen. When standard error is a terminal, this sends it to
// $HOME/.local/state/kesmarin/diagnostics.log (appended; "." for an unset HOME) until destroyed.
// A standard error the user redirected is left alone.
class StderrRedirect {
public:
    explicit StderrRedirect(const Environment& env = process_environment());
    ~StderrRedirect();
    StderrRedirect(const StderrRedirect&) = delete;
    StderrRedirect& operator=(const StderrRedirect&) = delete;

    bool active() const { return saved_fd_ >= 0; }

    static std::filesystem::path log_path(const Environment& env);

private:
    int saved_fd_ = -1;
};

}  // namespace kesmarin::tui
