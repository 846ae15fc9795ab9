#pragma once

// The panic keys, both for the current account only and both asked first: cancel every working
// order, and flatten (cancel the working orders, wait a bounded time for the cancels to be
// confirmed, then close each position as it then stands). A symbol whose cancel is not confirmed
// is not closed: a resting sell plus a close would sell twice.

#include <chrono>

#include "app/app.hpp"

namespace kesmarin::tui {

// "K" and "F": ask, then act on the answer.
void ask_cancel_all(App& app);
void ask_flatten(App& app);

// The working orders of the current account that would reduce `p` alongside its close (a resting
// sell or a stop of a long, a buy of a short): a close sent beside them may sell twice.
std::size_t orders_against_close(const App& app, const Position& p);
// The close of `p` (or of half of it) once those orders are gone: their cancels are sent, and as
// in a flatten, once each is confirmed (or the wait is over) the position is closed as it then
// stands, unless a cancel was not confirmed.
void close_after_cancels(App& app, const std::string& account, const Position& p, bool half);

// Moves a flatten on: closes once every cancel is confirmed or the wait is over; stops if the
// account changed. True when it did anything the screen shows.
bool advance_flatten(App& app, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// When the loop must wake to move a flatten on, if one waits.
std::optional<std::chrono::steady_clock::time_point> flatten_deadline(const TradingState& trading);

}  // namespace kesmarin::tui
