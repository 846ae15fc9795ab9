/*
 * Checks the parts of the DXtrade login and request path that work on text alone: cookies, the
 * CSRF token, host and URL handling, header lists, and the reading of login, order and cancel
 * replies. Most tests run a table of inputs through one function. No network is involved, so a
 * change in the wire format these functions expect has to be made in the tables too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kesmarin/dxtrade/auth.hpp"
#include "kesmarin/dxtrade/replies.hpp"
#include "kesmarin/dxtrade/ws.hpp"

namespace kesmarin::dxtrade {
namespace {

using ::testing::AnyOf;

TEST(CookieJar, SetCookieHeadersAndTheCookieHeader) {
    CookieJar jar;
    EXPECT_EQ(jar.to_header_string(), "");
    struct Case {
        const char* set_cookie;
        const char* name;
        const char* value;  // nullptr: nothing stored
    };
    // The jar is shared by the rows, so the second one overwrites SID with an empty value;
    // Max-Age=0 does not remove the cookie. The first '=' separates name from value, which is why
    // " a = b=c ;x" gives "a" and "b=c" with outer spaces trimmed. Text without '=' stores
    // nothing.
    const Case cases[] = {
        {"SID=abc; Path=/; HttpOnly", "SID", "abc"},
        {"SID=; Max-Age=0", "SID", ""},
        {"flag; Secure", "flag", nullptr},
        {" a = b=c ;x", "a", "b=c"},
        {"=anon", "", "anon"},
    };
    for (const auto& c : cases) {
        jar.merge_set_cookie(c.set_cookie);
        auto it = jar.cookies().find(c.name);
        if (c.value) {
            ASSERT_NE(it, jar.cookies().end()) << c.set_cookie;
            EXPECT_EQ(it->second, c.value) << c.set_cookie;
        } else {
            EXPECT_EQ(it, jar.cookies().end()) << c.set_cookie;
        }
    }
    CookieJar two;
    HttpResponse r;
    // Header names are matched without regard to case, and other headers are passed over.
    r.headers = {{"set-cookie", "A=1"}, {"Content-Type", "x"}, {"Set-Cookie", "B=2; Path=/"}};
    two.merge_from_response(r);
    // Either order is accepted, because the order of cookies in the header is not part of what the
    // jar guarantees.
    EXPECT_THAT(two.to_header_string(), AnyOf("A=1; B=2", "B=2; A=1"));
}

TEST(Session, CsrfTokenHostsAndUrls) {
    struct Case {
        const char* html;
        const char* token;
    };
    // The token is the first double-quoted content found after name="csrf", even when it sits in a
    // later tag, as in the second row. Content placed before the name, an unterminated value or
    // single quotes give an empty token, not an error.
    const Case cases[] = {
        {R"(<meta name="csrf" content="tok-1">)", "tok-1"},
        {R"(<meta content="early" name="csrf"><meta name="x" content="later">)", "later"},
        {R"(<meta content="early" name="csrf">)", ""},
        {R"(<meta name="csrf" content="unterminated)", ""},
        {R"(<meta name='csrf' content='single'>)", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_csrf_token(c.html), c.token) << c.html;

    EXPECT_EQ(trim_base_url("https://x.example//"), "https://x.example");
    EXPECT_EQ(upgrade_host("https://h.example:8443/app"), "h.example:8443");
    EXPECT_EQ(upgrade_host("h.example/app"), "h.example");
    EXPECT_EQ(upgrade_host("https://a://b/c"), "a");
    struct Authority {
        std::string_view text;
        std::optional<std::string> host, port;
    };
    // The second argument below supplies the port when the text has none. Brackets around an IPv6
    // address are removed from the host. An empty host, an empty or non-numeric port, an unclosed
    // bracket or text right after the bracket refuses the whole authority, so host and port are
    // both unset.
    const Authority authorities[] = {
        {"h.example", "h.example", "443"}, {"h.example:8443", "h.example", "8443"}, {"[::1]:8443", "::1", "8443"},
        {"[::1]", "::1", "443"},           {"[::1", std::nullopt, std::nullopt},   {"h:", std::nullopt, std::nullopt},
        {"h:x", std::nullopt, std::nullopt}, {"[::1]x", std::nullopt, std::nullopt}, {":80", std::nullopt, std::nullopt},
    };
    for (const Authority& a : authorities) {
        const auto got = split_authority(a.text, "443");
        EXPECT_EQ(got ? std::optional(got->host) : std::nullopt, a.host) << a.text;
        EXPECT_EQ(got ? std::optional(got->port) : std::nullopt, a.port) << a.text;
    }
    EXPECT_EQ(encode_query_value("AAPL-1.b_~"), "AAPL-1.b_~");
    // Escaping works on bytes: é is C3 A9 in UTF-8 and becomes two escapes. A space becomes %20,
    // not '+'.
    EXPECT_EQ(encode_query_value("a b&c/é"), "a%20b%26c%2F%C3%A9");

    // The scheme follows the base URL, https to wss and http to ws, while port and path are kept.
    // StartsWith leaves room for further parameters after the pinned ones.
    EXPECT_THAT(ws::channel_url("https://h:1/app"),
                ::testing::StartsWith("wss://h:1/app/client/connector?X-Atmosphere-tracking-id=0&"
                                      "X-Atmosphere-Framework=2.3.2-javascript&X-Atmosphere-Transport=websocket&"
                                      "X-Atmosphere-TrackMessageSize=true&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&"
                                      "X-atmo-protocol=true&sessionState=dx-new&guest-mode=false"));
    EXPECT_THAT(ws::channel_url("http://h"), ::testing::StartsWith("ws://h/client/connector?"));

    const auto api = api_headers("https://b", "", "", "");
    // Counts and positions are pinned, so adding or moving a header fails here. An empty CSRF
    // token still sends its header, with an empty value.
    ASSERT_EQ(api.size(), 16u);
    EXPECT_EQ(api[5], (std::pair<std::string, std::string>{"X-CSRF-Token", ""}));
    EXPECT_EQ(api[6].first, "X-Atmosphere-tracking-id");
    EXPECT_EQ(api[14], (std::pair<std::string, std::string>{"Referer", "https://b/"}));
    EXPECT_EQ(login_headers("https://b", "c").size(), 14u);
    EXPECT_EQ(switch_headers("https://b", "t", "c").size(), 15u);
    EXPECT_EQ(page_headers().size(), 11u);
}

TEST(LoginReply, RefusalsNeverShowTheSecretsEvenAsKeys) {
    EXPECT_TRUE(read_login_reply(R"({"loginInfoTO":{"successful":true}})", "u", "p"));

    // Success must be the JSON boolean: the string "true" counts as a refusal. The reply is then
    // shown to the user with both secrets masked, and here the password is an object key, so
    // masking values alone would not be enough.
    auto refused = read_login_reply(R"({"loginInfoTO":{"successful":"true"},"echo":{"s3cret":["trader7",1]}})",
                                    "trader7", "s3cret");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Error::Kind::LoginFailed);
    EXPECT_THAT(refused.error().message(), ::testing::StartsWith("Login failed: {\n"));
    EXPECT_THAT(refused.error().message(), ::testing::HasSubstr(R"("***": [)"));
    EXPECT_THAT(refused.error().message(), ::testing::Not(::testing::HasSubstr("s3cret")));
    EXPECT_THAT(refused.error().message(), ::testing::Not(::testing::HasSubstr("trader7")));

    // A reply that is not JSON says nothing about the credentials, so it is an IoError and not
    // LoginFailed.
    auto unreadable = read_login_reply("<html>", "u", "p");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), Error::Kind::IoError);
    EXPECT_THAT(unreadable.error().message(), ::testing::StartsWith("Failed to read JSON: "));
}

// The order and cancel replies as the trader reads them: an id to follow, and plain words.
TEST(OrderReplies, TheOrderIdAndTheCancelInWords) {
    // Whole numbers and non-empty strings make an id. Null, an empty string, a fraction, a missing
    // key, a reply that is not an object or not JSON all give no id, without an error.
    const std::pair<std::string_view, std::optional<std::string>> ids[] = {
        {R"({"orderId":9001,"status":"COMPLETED"})", "9001"},
        {R"({"orderId":"A-7"})", "A-7"},
        {R"({"orderId":""})", std::nullopt},
        {R"({"orderId":null})", std::nullopt},
        {R"({"orderId":1.5})", std::nullopt},
        {R"({"status":"WORKING"})", std::nullopt},
        {"[9001]", std::nullopt},
        {"<html>", std::nullopt},
    };
    for (const auto& [reply, id] : ids) EXPECT_EQ(read_order_reply_id(reply), id) << reply;
    // Just the status CANCELLED is reported as done; a different status or an empty reply claims
    // no more than that the cancel was requested. The order number in the text is the one passed
    // in, so it is there even when the reply is empty.
    EXPECT_EQ(cancel_reply_line(R"({"orderChainId":902,"status":"CANCELLED"})", "902"), "Order 902 cancelled");
    EXPECT_EQ(cancel_reply_line(R"({"orderChainId":902,"status":"COMPLETED"})", "902"), "Cancel of order 902 requested");
    EXPECT_EQ(cancel_reply_line("", "902"), "Cancel of order 902 requested");
}

}  // namespace
}  // namespace kesmarin::dxtrade
