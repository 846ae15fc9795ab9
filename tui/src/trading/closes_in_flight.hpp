#pragma once

// One close per position at a time: a close sent is "in flight" until its outcome is known: the
// position goes; or the close failed or was not sent; or its order, once the broker lists it,
// ended or the position's quantity changed (a second close then cancels the first one's order
// before it sends, as it does every working order against the position). Before the broker
// answered, or lists the order it named, a change of the quantity proves nothing (another order
// of the position may have filled): a second close meanwhile would sell (or buy) the position
// twice, however long the first one takes. Nor is an answer of unknown outcome an answer: the
// close may be working at the broker, so it is looked for by its client reference, as an order
// of unknown outcome is, and stays in flight until it shows up or that wait ends.

#include <chrono>
#include <string>

#include "app/app.hpp"

namespace kesmarin::tui {

// Why `p` must not be closed now ("a close of AAPL is already in flight", or an order that would
// reduce it is still on its way to the broker); empty when it may.
std::string close_refusal(const App& app, const Position& p);

// The newest order of the session that carries `client_ref`; none for an empty one.
const PackedOrder* carrying(const App& app, const std::string& client_ref);

// Records the close of `p` as sent.
void note_close_sent(TradingState& trading, const Position& p);

// The broker answered the close of the position `identity` with the order `order_id`.
void note_close_order(TradingState& trading, const std::string& identity, const std::string& order_id);

// The broker answered the close of the position `identity` without naming an order: a change of
// the position's quantity is then all there is to go by.
void note_close_answered(TradingState& trading, const std::string& identity);

// The close of the position `identity` has no answer and may have reached the broker: until
// `until` it is in flight unless the position goes, and once its order (by `client_ref`) shows
// up it is followed as an order the broker named.
void note_close_unknown(TradingState& trading, const std::string& identity, const std::string& client_ref,
                        std::chrono::steady_clock::time_point until);

// Forgets the closes that are seen through; runs as the positions and orders change.
void forget_settled_closes(App& app);

}  // namespace kesmarin::tui
