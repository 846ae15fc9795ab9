#include <gtest/gtest.h>

#include "kesmarin/broker.hpp"

namespace kesmarin {
namespace {

// A connector that offers only the operations every connector must provide.
class MinimalHandle final : public BrokerHandle {
public:
    Result<std::string> place_order(const OrderRequest&) override {
        return "1";
    }
    Result<std::string> cancel_order(const std::string&, const std::string&) override { return "ok"; }
    Result<CloseSent> close_position(const CloseRequest&) override { return CloseSent{}; }
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override { return {}; }
    Result<Instrument> get_instrument_info(const std::string&) override { return Instrument{}; }
    Result<> switch_account(const std::string&) override { return {}; }
    std::string broker_name() const override { return "ibkr"; }
};

TEST(BrokerHandle, DefaultsSucceedQuietlyExceptShortLocatesAndSnapshots) {
    MinimalHandle h;
    EXPECT_TRUE(h.subscribe_quotes({"AAPL"}));
    EXPECT_TRUE(h.subscribe_depth({"AAPL"}, {}));
    EXPECT_TRUE(h.subscribe_timeandsale({}, {"AAPL"}));
    // A connector that pushes its lists never hands back empty ones that would stand for them.
    EXPECT_FALSE(h.fetches_snapshots());
    EXPECT_FALSE(h.get_positions());
    EXPECT_FALSE(h.get_orders());
    EXPECT_TRUE(h.request_order_history(0, 1));
    h.disconnect();
    for (const Result<>& r : {h.request_short_locate("AAPL", 100), h.accept_short_locate("L1"),
                              h.decline_short_locate("L1")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "HTTP error: Short locate not supported");
    }
}

}  // namespace
}  // namespace kesmarin
