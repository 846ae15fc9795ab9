/*
 * Pins the exact text an Error shows to the user, so a change of wording in its factories must be
 * matched here. Two tests walk a table, build each error through its factory and compare the whole
 * string. The third takes its message from a real parse failure instead of a literal.
 */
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
    // Broker and live-account texts carry no prefix. For the guard, nullopt means the account type
    // is unknown and false means known to be live, hence two sentences.
    const Case cases[] = {
        {Error::config("Cannot determine home directory"), "config error: Cannot determine home directory"},
        {Error::login_failed("bad password"), "login failed: bad password"},
        {Error::http("Short locate not supported"), "HTTP error: Short locate not supported"},
        {Error::websocket("closed"), "WebSocket error: closed"},
        {Error::json("expected value at line 1 column 1"), "JSON error: expected value at line 1 column 1"},
        {Error::io(std::make_error_code(std::errc::permission_denied)), "IO error: Permission denied"},
        {Error::live_account_guard("U1", std::nullopt),
         "U1 does not say it is a paper account (enable allow_live to trade it)"},
        {Error::live_account_guard("U2", false), "U2 is a live account (enable allow_live to trade live)"},
        {Error::broker("No position in NVDA to close"), "No position in NVDA to close"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

// The screen gets the status and what the server said, never the address (a body that only
// repeats the status is left out; a long one is cut with "…").
TEST(Error, HttpStatusSaysTheStatusAndTheReasonWithoutTheAddress) {
    // A multi-line body keeps its first line only, and 300 characters become 200 plus the
    // ellipsis. 418 expects the bare number, with no reason phrase.
    const struct {
        long status;
        std::optional<std::string> body;
        std::string text;
    } cases[] = {
        {500, "boom", "HTTP error: 500 Internal Server Error: boom"},
        {404, "Not Found", "HTTP error: 404 Not Found"},
        {404, std::nullopt, "HTTP error: 404 Not Found"},
        {418, "", "HTTP error: 418"},
        {400, "first line\nsecond line", "HTTP error: 400 Bad Request: first line"},
        {400, std::string(300, 'x'), "HTTP error: 400 Bad Request: " + std::string(200, 'x') + "…"},
    };
    for (const auto& c : cases) {
        const Error e = Error::http_status(c.status, "https://x/api?accountId=1", c.body);
        EXPECT_EQ(e.kind(), Error::Kind::HttpError);
        EXPECT_EQ(e.to_string(), c.text);
    }
}

TEST(Error, JsonReaderMessageIsKept) {
    try {
        // An unclosed object makes parse throw, so FAIL runs only if it was accepted.
        auto unused = nlohmann::json::parse("{");
        FAIL() << unused.dump();
    } catch (const nlohmann::json::exception& e) {
        // Comparing with e.what() keeps the test independent of the library's wording.
        EXPECT_EQ(Error::json(e.what()).to_string(), std::string("JSON error: ") + e.what());
    }
}

}  // namespace
}  // namespace kesmarin
