#pragma once

// Connect the broker this configuration names. The one door from the application to the
// connectors: nothing above the core needs to know how either broker is reached.

#include "kesmarin/config.hpp"
#include "kesmarin/state.hpp"

namespace kesmarin {

// Logs in with `broker_type`'s connector (blocking) and hands over its first state, handle and
// streamer; `progress` hears each step as it starts ("Logging in…").
Result<BrokerSession> connect_configured_broker(Config config, const ConnectProgress& progress = {});

}  // namespace kesmarin
