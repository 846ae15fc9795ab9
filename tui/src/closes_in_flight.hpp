#pragma once

// One close per position at a time: a close sent is "in flight" until the position's quantity
// changes, the position goes, or `SafetyTimings::close_in_flight` passes (a close the broker took
// but never carried out must not lock the position for good). A second close meanwhile would
// sell (or buy) the position twice.

#include <string>

#include "app.hpp"

namespace kesmarin::tui {

// Why `p` must not be closed now ("a close of AAPL is already in flight"); empty when it may.
std::string close_refusal(const App& app, const Position& p);

// Records the close of `p` as sent.
void note_close_sent(App& app, const Position& p);

// Forgets the closes that are seen through or too old; runs as the positions change.
void forget_settled_closes(App& app);

}  // namespace kesmarin::tui
