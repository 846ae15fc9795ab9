// When a short sale needs a locate, as the server says it, and what the trader holds of them.

#include <gtest/gtest.h>

#include "kesmarin/short_locates.hpp"

namespace kesmarin {
namespace {

// The answer has three states. Missing fields and an unreadable word such as "maybe" give no
// answer, which callers must keep apart from false. Letter case does not matter, and easyToBorrow
// counts in reverse: "false" there means a locate is needed.
TEST(ShortLocates, TheInstrumentSaysWhetherALocateIsNeeded) {
    using Fields = std::map<std::string, std::string>;
    const struct {
        std::optional<Fields> fields;
        std::optional<bool> needs;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {Fields{}, std::nullopt},
        {Fields{{"shortLocateRequired", "true"}}, true},
        {Fields{{"shortLocateRequired", "FALSE"}}, false},
        {Fields{{"easyToBorrow", "false"}}, true},
        {Fields{{"easyToBorrow", "True"}}, false},
        {Fields{{"shortLocateRequired", "false"}, {"easyToBorrow", "false"}}, false},  // the plain word wins
        {Fields{{"shortLocateRequired", "maybe"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        Instrument i;
        i.additionalFields = c.fields;
        EXPECT_EQ(needs_locate(i), c.needs) << (c.fields ? c.fields->size() : 0);
    }
}

TEST(ShortLocates, OnlyAcceptedLocatesOfTheSymbolCount) {
    const auto request = [](std::string symbol, ShortLocateStatus s, std::int64_t asked, std::int64_t offered) {
        ShortLocateRequest r;
        // The id is built before the symbol is moved from on the next line; the other way round it
        // would read a moved-from string.
        r.id = symbol + std::to_string(asked);
        r.symbol = std::move(symbol);
        r.status = s;
        r.quantity = asked;
        // Zero offered leaves the quote unset, which is how a case asks for the fallback to the
        // requested quantity.
        if (offered > 0) r.quote = ShortLocateQuote{"", offered, 0.01, 0.01 * static_cast<double>(offered)};
        return r;
    };
    const std::vector<ShortLocateRequest> locates{
        request("TSLA", ShortLocateStatus::Accepted, 100, 80),  // the offer's shares
        request("TSLA", ShortLocateStatus::Accepted, 50, 0),    // no offer kept: the request's
        request("TSLA", ShortLocateStatus::Quoted, 500, 500),  request("TSLA", ShortLocateStatus::Declined, 300, 300),
        request("GME", ShortLocateStatus::Accepted, 1000, 1000),
    };
    // 80 from the offer plus 50 from the request without one. TSLA's quoted 500 and declined 300
    // stay out by status, GME's 1000 by symbol.
    EXPECT_EQ(accepted_locate_shares(locates, "TSLA"), 130);
    EXPECT_EQ(accepted_locate_shares(locates, "NVDA"), 0);
}

}  // namespace
}  // namespace kesmarin
