#pragma once

// One close per position at a time: a close sent is "in flight" until its outcome is known: the
// position's quantity changes or the position goes, or the close failed, was not sent, or its
// order ended without a fill (cancelled, rejected, expired). A second close meanwhile would sell
// (or buy) the position twice, however long the first one takes.

#include <string>

#include "app/app.hpp"

namespace kesmarin::tui {

// Why `p` must not be closed now ("a close of AAPL is already in flight"); empty when it may.
std::string close_refusal(const App& app, const Position& p);

// Records the close of `p` as sent.
void note_close_sent(TradingState& trading, const Position& p);

// The close of the position `identity` became the order `order_id`: when that order ends
// unfilled, the close is over.
void note_close_order(TradingState& trading, const std::string& identity, const std::string& order_id);

// Forgets the closes that are seen through; runs as the positions and orders change.
void forget_settled_closes(App& app);

}  // namespace kesmarin::tui
