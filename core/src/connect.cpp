#include "kesmarin/connect.hpp"

#include "kesmarin/dxtrade/dxtrade.hpp"
#include "kesmarin/ibkr/ibkr.hpp"

namespace kesmarin {

Result<BrokerSession> connect_configured_broker(Config config) {
    if (config.broker.broker_type == BrokerType::Ibkr) return ibkr::connect(config);
    return dxtrade::connect(config);
}

}  // namespace kesmarin
