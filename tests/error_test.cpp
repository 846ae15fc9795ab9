#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kesmarin/error.hpp"

namespace kesmarin {
namespace {

TEST(Error, DisplayTextOfEveryKind) {
    struct Case {
        Error error;
        std::string text;
    };
    const Case cases[] = {
        {Error::config("Cannot determine home directory"), "config error: Cannot determine home directory"},
        {Error::login_failed("bad password"), "login failed: bad password"},
        {Error::http("Short locate not supported"), "HTTP error: Short locate not supported"},
        {Error::websocket("closed"), "WebSocket error: closed"},
        {Error::json("expected value at line 1 column 1"), "JSON error: expected value at line 1 column 1"},
        {Error::io(std::make_error_code(std::errc::permission_denied)), "IO error: Permission denied"},
        {Error::live_account_guard("U1", std::nullopt),
         "live account guard: account U1 is not a paper account (paperMoney=None). "
         "Set allow_live = true to trade on live accounts."},
        {Error::live_account_guard("U2", false),
         "live account guard: account U2 is not a paper account (paperMoney=Some(false)). "
         "Set allow_live = true to trade on live accounts."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

TEST(Error, HttpStatusCarriesCodeUrlAndBody) {
    EXPECT_EQ(Error::http_status(500, "https://x/api", std::string("boom")).to_string(),
              "HTTP error: HTTP 500 from https://x/api: boom");
    // An unreadable body leaves nothing after the colon.
    const Error unreadable = Error::http_status(404, "https://x/missing", std::nullopt);
    EXPECT_EQ(unreadable.kind(), Error::Kind::HttpError);
    EXPECT_TRUE(unreadable.to_string().ends_with("https://x/missing: "));
}

TEST(Error, JsonReaderMessageIsKept) {
    try {
        auto unused = nlohmann::json::parse("{");
        FAIL() << unused.dump();
    } catch (const nlohmann::json::exception& e) {
        EXPECT_EQ(Error::json(e.what()).to_string(), std::string("JSON error: ") + e.what());
    }
}

}  // namespace
}  // namespace kesmarin
