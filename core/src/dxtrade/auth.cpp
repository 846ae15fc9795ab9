/*
 * Builds what HTTP requests to a DXtrade server need: cookies, CSRF token, header sets, and host
 * and query text. Cookies from each response are merged into a CookieJar, whose header string goes
 * into the next request beside the token read from a page. `switch_account` shows the full round:
 * headers from the jar, the request, then the new cookies back into the same jar. The header
 * builders keep no state, so callers must pass the current cookie string and token each time.
 */
#include "kesmarin/dxtrade/auth.hpp"

#include <algorithm>

#include "kesmarin/diag.hpp"

namespace kesmarin::dxtrade {

namespace {

constexpr const char* kSecChUa = "\"Not(A:Brand\";v=\"99\", \"Google Chrome\";v=\"133\", \"Chromium\";v=\"133\"";
constexpr const char* kJson = "application/json; charset=UTF-8";
constexpr const char* kLanguage = "en-US,en;q=0.9";
// The server may answer in any coding listed here, so whatever reads the bodies has to decode them
// all.
constexpr const char* kEncoding = "gzip, deflate, br, zstd";

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

void CookieJar::merge_set_cookie(std::string_view value) {
    // Attributes such as Path or Expires follow the first semicolon and are dropped. The split is
    // at the first equals sign, so "sid=a=b; Path=/" stores `sid` with the value "a=b".
    const std::string_view pair = value.substr(0, value.find(';'));
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return;
    // A cookie sent again replaces the stored value.
    cookies_.insert_or_assign(std::string(trim(pair.substr(0, eq))), std::string(trim(pair.substr(eq + 1))));
}

void CookieJar::merge_from_response(const HttpResponse& response) {
    // Each Set-Cookie header is merged by itself, in the order received, so the last one wins for
    // a repeated name.
    for (const std::string& value : response.header_values("Set-Cookie")) merge_set_cookie(value);
}

std::string CookieJar::to_header_string() const {
    std::string out;
    for (const auto& [name, value] : cookies_) {
        if (!out.empty()) out += "; ";
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

// Finds the name attribute, then the next content attribute after it: `name="csrf" content="abc"`
// gives "abc". Every miss returns an empty string, so callers must take empty as "no token".
std::string extract_csrf_token(std::string_view html) {
    const auto name = html.find("name=\"csrf\"");
    if (name == std::string_view::npos) return {};
    const auto content = html.find("content=\"", name);
    if (content == std::string_view::npos) return {};
    // 9 is the length of `content="`, so this is the first character of the value.
    const auto start = content + 9;
    const auto end = html.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(html.substr(start, end - start));
}

// Other functions append "/" or "/api/..." to the base, so a slash left here would be doubled.
std::string trim_base_url(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url);
}

// The set for opening a page as a browser navigation. Unlike `xhr_headers` it takes no cookie or
// token and names no origin.
HeaderList page_headers() {
    return {
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
        {"Accept-Language", kLanguage},
        {"Accept-Encoding", kEncoding},
        {"Sec-CH-UA", kSecChUa},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", "\"Linux\""},
        {"Sec-Fetch-Dest", "document"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Site", "none"},
        {"Sec-Fetch-User", "?1"},
        {"Upgrade-Insecure-Requests", "1"},
    };
}

namespace {

// The XMLHttpRequest family: login, switch and API sets differ only in the token headers.
HeaderList xhr_headers(const std::string& base, const std::string& cookie, const HeaderList& tokens) {
    HeaderList h = {
        {"Content-Type", kJson},
        {"Accept", "*/*"},
        {"Accept-Language", kLanguage},
        {"Accept-Encoding", kEncoding},
        {"X-Requested-With", "XMLHttpRequest"},
    };
    // Tokens go between the two fixed parts, so the other headers keep the same order whether
    // there are none, one or two.
    h.insert(h.end(), tokens.begin(), tokens.end());
    const HeaderList tail = {
        {"Sec-CH-UA", kSecChUa},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", "\"Linux\""},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "same-origin"},
        {"Origin", base},
        {"Referer", base + "/"},
        {"Cookie", cookie},
    };
    h.insert(h.end(), tail.begin(), tail.end());
    return h;
}

}  // namespace

HeaderList login_headers(const std::string& base, const std::string& cookie) { return xhr_headers(base, cookie, {}); }

HeaderList switch_headers(const std::string& base, const std::string& csrf, const std::string& cookie) {
    return xhr_headers(base, cookie, {{"X-CSRF-Token", csrf}});
}

HeaderList api_headers(const std::string& base, const std::string& csrf, const std::string& tracking_id,
                       const std::string& cookie) {
    return xhr_headers(base, cookie, {{"X-CSRF-Token", csrf}, {"X-Atmosphere-tracking-id", tracking_id}});
}

// A short set without the browser headers, for requests that need only the token and the cookies.
HeaderList settings_headers(const std::string& csrf, const std::string& cookie) {
    return {{"Content-Type", kJson}, {"X-CSRF-Token", csrf}, {"Cookie", cookie}};
}

std::string upgrade_host(std::string_view base) {
    std::string_view rest = base;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest = rest.substr(scheme + 3);
        if (auto again = rest.find("://"); again != std::string_view::npos) rest = rest.substr(0, again);
    }
    return std::string(rest.substr(0, rest.find('/')));
}

// Splits "h:8443" into host and port, and "h" alone takes the default port. "[::1]:8443" gives the
// host "::1" without its brackets. An empty host, a colon with no digits after it, a port with
// other characters or an unclosed bracket gives nullopt.
std::optional<HostPort> split_authority(std::string_view authority, std::string_view default_port) {
    auto port_of = [&](std::string_view rest) -> std::optional<std::string> {
        if (rest.empty()) return std::string(default_port);
        if (rest.front() != ':' || rest.size() == 1) return std::nullopt;
        rest.remove_prefix(1);
        if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
        return std::string(rest);
    };
    std::string_view host = authority;
    std::string_view rest;
    // Brackets are looked at first because the address inside them has colons of its own.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        rest = authority.substr(colon);
    }
    auto port = port_of(rest);
    if (host.empty() || !port) return std::nullopt;
    return HostPort{std::string(host), std::move(*port)};
}

std::string encode_query_value(std::string_view value) {
    std::string out;
    // Works byte by byte, so "A B" becomes "A%20B" and "é" in UTF-8 becomes "%C3%A9". The unsigned
    // type matters: a signed char would format bytes above 0x7F as negative numbers.
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

namespace auth {

Result<HttpResponse> switch_account(const HttpAgent& agent, const std::string& base, const std::string& csrf,
                                    const std::string& account_id, CookieJar& jar) {
    const std::string url = base + "/api/accounts/switch?accountId=" + encode_query_value(account_id);
    auto response = agent.request("POST", url, switch_headers(base, csrf, jar.to_header_string()));
    // Only a request that got no response is an error here. An HTTP status of 400 or more is
    // logged and returned as a normal response, so callers must check `status` themselves.
    if (!response) return fail(response.error());
    // Merged before the status is looked at, so cookies sent with a refusal are kept too.
    jar.merge_from_response(*response);
    if (response->status >= 400) {
        diag::always("[auth] switch_account got {} for account {}: {}", response->status, account_id, response->body);
    }
    return response;
}

}  // namespace auth

}  // namespace kesmarin::dxtrade
