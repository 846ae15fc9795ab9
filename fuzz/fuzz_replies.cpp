// What the DXtrade server answers over HTTP: the login page's CSRF token, Set-Cookie headers, the
// login, symbol search, instrument, order pre-check, order and cancel replies. None may crash or leak, a token
// or cookie is read whole from its text, and a refused login never shows the submitted secrets.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "kesmarin/dxtrade/auth.hpp"
#include "kesmarin/dxtrade/replies.hpp"

namespace {

using namespace kesmarin;
using namespace kesmarin::dxtrade;

// Aborting is what makes the fuzzer record the input as a failure; a plain return would pass
// unnoticed.
void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void check_csrf(std::string_view html) {
    const std::string token = extract_csrf_token(html);
    require(token.find('"') == std::string::npos, "token runs past its closing quote");
    // An empty token means none was found. Any other must appear in the page letter for letter.
    require(token.empty() || html.find(token) != std::string_view::npos, "token not taken from the page");
}

void check_cookies(std::string_view headers) {
    CookieJar jar;
    // Feeds the jar one line at a time. For "a=1\nb=2" the lines end at 3 and 7, and start then
    // becomes 8, past the size, which ends the loop. Empty input still gives one empty line.
    for (std::size_t start = 0; start <= headers.size();) {
        const auto end = std::min(headers.find('\n', start), headers.size());
        jar.merge_set_cookie(headers.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& [name, value] : jar.cookies()) {
        require(name.find('=') == std::string::npos, "cookie name holds '='");
        require(value.find(';') == std::string::npos, "cookie value runs past ';'");
    }
    // Both must be empty or both filled, so no stored cookie goes missing from the header.
    require(jar.cookies().empty() == jar.to_header_string().empty(), "Cookie header and jar disagree");
}

// Searches keys and values at every depth. Only a string equal to a whole secret counts, not one
// that merely contains it.
bool shows_secret(const Json& value) {
    const auto secret = [](const std::string& s) { return s == "fuzz-user" || s == "fuzz-pass"; };
    if (value.is_string()) return secret(value.get_ref<const std::string&>());
    if (value.is_array()) return std::ranges::any_of(value, shows_secret);
    if (!value.is_object()) return false;
    for (const auto& [key, item] : value.items()) {
        if (secret(key) || shows_secret(item)) return true;
    }
    return false;
}

void check_login(std::string_view text) {
    // These two values must stay the same as those in shows_secret, or the check would find
    // nothing.
    auto read = read_login_reply(text, "fuzz-user", "fuzz-pass");
    // Only a refused login is checked further; a success or another kind of error just has to
    // return.
    if (read || read.error().kind() != Error::Kind::LoginFailed) return;
    constexpr std::string_view prefix = "Login failed: ";
    const std::string& message = read.error().message();
    require(message.starts_with(prefix), "refusal without its prefix");
    // What follows the prefix has to be JSON itself, as it is parsed again to be searched.
    require(!shows_secret(Json::parse(message.substr(prefix.size()))), "refusal shows a secret");
}

}  // namespace

// The first byte picks the reply; the rest is its text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no reply to pick, and size - 1 would wrap round.
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The remainder makes every byte valid: 15 gives 7, which lands in the default branch.
    switch (data[0] % 8) {
        case 0: check_csrf(text); break;
        case 1: check_cookies(text); break;
        case 2: check_login(text); break;
        case 3: (void)read_search_reply(text); break;
        case 4: (void)read_instrument_reply(text); break;
        case 5: require(pre_check_line(text).starts_with("[order] pre-check"), "pre-check line"); break;
        case 6:
            // A reply without an id is fine, but an id that is present must not be empty.
            if (const auto id = read_order_reply_id(text)) require(!id->empty(), "an empty order id");
            break;
        default: {
            // The order id is fixed, so the line can be compared whole: whatever the reply says,
            // only these two wordings may come out.
            const std::string line = cancel_reply_line(text, "902");
            require(line == "Order 902 cancelled" || line == "Cancel of order 902 requested", "cancel line");
            break;
        }
    }
    return 0;
}
