#pragma once

// The browser-like parts of the DXtrade session: the cookie jar, the CSRF token of the login page,
// the header sets each request kind sends, and the account switch request.

#include <string>
#include <string_view>
#include <unordered_map>

#include "kesmarin/dxtrade/http.hpp"

namespace kesmarin::dxtrade {

// Cookie name -> value, nothing else: no domain, path or expiry.
class CookieJar {
public:
    // Stores the cookie of every Set-Cookie header of `response`, in order.
    void merge_from_response(const HttpResponse& response);
    void merge_set_cookie(std::string_view header_value);
    // "a=1; b=2" in the jar's (unspecified) order; empty for an empty jar.
    std::string to_header_string() const;

    const std::unordered_map<std::string, std::string>& cookies() const { return cookies_; }

private:
    std::unordered_map<std::string, std::string> cookies_;
};

// The content of the first meta tag named "csrf" (name before content), or empty.
std::string extract_csrf_token(std::string_view html);

// `base_url` without its trailing "/" characters.
std::string trim_base_url(std::string_view base_url);

// The header sets, in the order the server expects them.
HeaderList page_headers();
HeaderList login_headers(const std::string& base, const std::string& cookie);
HeaderList switch_headers(const std::string& base, const std::string& csrf, const std::string& cookie);
HeaderList api_headers(const std::string& base, const std::string& csrf, const std::string& tracking_id,
                       const std::string& cookie);
HeaderList settings_headers(const std::string& csrf, const std::string& cookie);

// Host of the push channel's upgrade: the authority of `base` (with its port, without a path).
std::string upgrade_host(std::string_view base);

// An authority's host (an IPv6 literal without its brackets) and port (`default_port` when it
// names none); absent when it is malformed ("[::1", "h:", "h:x").
struct HostPort {
    std::string host;
    std::string port;
};
std::optional<HostPort> split_authority(std::string_view authority, std::string_view default_port);

// Percent-encoding of a query value (unreserved characters stay as they are).
std::string encode_query_value(std::string_view value);

namespace auth {

// POST /api/accounts/switch for `account_id`. The response's cookies go into `jar` whatever its
// status; a status of 400 or above is written to standard error and handed back in the response,
// not as an error: each caller decides what a refusal means for it.
Result<HttpResponse> switch_account(const HttpAgent& agent, const std::string& base, const std::string& csrf,
                                    const std::string& account_id, CookieJar& jar);

}  // namespace auth

}  // namespace kesmarin::dxtrade
