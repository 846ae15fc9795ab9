// DxTradeHandle: symbol search, instrument data, push subscriptions and short locates.

#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/dxtrade.hpp"
#include "kesmarin/dxtrade/replies.hpp"

namespace kesmarin::dxtrade {

namespace {

using OJson = nlohmann::ordered_json;

// A PUT whose outcome only reaches the debug lines.
void subscribe(const DxTradeHandle& handle, const HttpAgent& agent, std::string_view area, std::string_view what,
               const std::string& path, const OJson& body) {
    const std::string url = handle.base_url() + path;
    // Compact output, with the replace handler turning invalid UTF-8 in a symbol into U+FFFD; the
    // default strict handler would throw out of a function that otherwise only logs.
    const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    diag::debug("[{}] PUT {} body={}", area, url, text);
    auto response = agent.request_ok("PUT", url, handle.auth_headers(), text);
    if (response) {
        diag::debug("[{}] {} response: {}", area, what, diag::cut(response->body, 500));
        return;
    }
    diag::debug("[{}] {} failed: {}", area, what, response.error().message());
}

// Each symbol becomes two entries, one per model filter, in the order given: {"SPY"} yields an
// ORDER entry and then a COMPOSITE_REGIONAL entry, both for SPY. Starting from an explicit array
// matters for an empty list, which must serialize as [] and not as null.
OJson depth_entries(const std::vector<std::string>& symbols) {
    OJson out = OJson::array();
    for (const std::string& s : symbols) {
        out.push_back({{"modelFilter", "ORDER"}, {"symbol", s}});
        out.push_back({{"modelFilter", "COMPOSITE_REGIONAL"}, {"symbol", s}});
    }
    return out;
}

}  // namespace

// Only the query text varies; the repeated instrumentTypes parameter asks for both stocks and
// ETFs. A failed request passes its error on unchanged, a body that does not fit comes back as a
// read error, and a reply without suggestions is a success with an empty vector.
Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(const std::string& query) {
    auto body = reply_text(
        "GET", fmt::format("/api/suggest/multiasset?text={}&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE",
                           encode_query_value(query)));
    if (!body) return fail(body.error());
    return read_search_reply(*body);
}

// The timezone offset and the ex-dividend switch are fixed for every caller. The body is read as
// the Instrument itself, with no wrapper object around it.
Result<Instrument> DxTradeHandle::get_instrument_info(const std::string& symbol) {
    auto body = reply_text("GET", fmt::format("/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                                              encode_query_value(symbol)));
    if (!body) return fail(body.error());
    return read_instrument_reply(*body);
}

// Sends two PUTs in sequence, and a failure of the first does not hold back the second. The
// returned success only means that both were tried, so a caller cannot take it as proof that
// quotes will arrive.
Result<> DxTradeHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
    subscribe(*this, agent_, "instruments", "subscribe", "/api/instruments/subscribeInstrumentSymbols",
              OJson{{"instruments", symbols}});
    // The side that does not change is sent as an explicit empty array, because a
    // default-constructed JSON value would go out as null.
    subscribe(*this, agent_, "quotes", "marketdata subscribe", "/api/marketdata",
              OJson{{"symbolsToAdd", symbols}, {"symbolsToRemove", OJson::array()}});
    return {};
}

// The mirror of the market data half of subscribe_quotes, with the two lists swapped. The separate
// instruments PUT has no counterpart here.
Result<> DxTradeHandle::unsubscribe_quotes(const std::vector<std::string>& symbols) {
    subscribe(*this, agent_, "quotes", "marketdata unsubscribe", "/api/marketdata",
              OJson{{"symbolsToAdd", OJson::array()}, {"symbolsToRemove", symbols}});
    return {};
}

// One call carries both changes. Removals are expanded by depth_entries just as additions are, so
// both filters of a symbol are named again when it is dropped: adding one symbol and removing two
// sends two entries and four entries.
Result<> DxTradeHandle::subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    subscribe(*this, agent_, "depth", "marketdepth subscribe", "/api/marketdepth",
              OJson{{"symbolsToAdd", depth_entries(add)}, {"symbolsToRemove", depth_entries(remove)}});
    return {};
}

// Unlike depth, this endpoint gets plain symbol strings without a filter. An empty vector on
// either side serializes as [].
Result<> DxTradeHandle::subscribe_timeandsale(const std::vector<std::string>& add,
                                              const std::vector<std::string>& remove) {
    subscribe(*this, agent_, "tas", "timeandsale subscribe", "/api/timeandsale",
              OJson{{"symbolsToAdd", add}, {"symbolsToRemove", remove}});
    return {};
}

namespace {

// The body of a response with a status below 400; else the error that status or the transport gave.
Result<std::string> body_if_ok(Result<HttpResponse> response) {
    // The transport error has to be handled first, since there is no response to take a status
    // from. The response is held by value so that its body can be moved out at the end.
    if (!response) return fail(response.error());
    auto ok = std::move(*response).or_status_error();
    if (!ok) return fail(ok.error());
    return std::move(ok->body);
}

}  // namespace

Result<std::string> DxTradeHandle::short_locate_post(std::string_view step, const std::string& path) const {
    // Sent once at most, as an order is: a locate asked twice may be offered and charged twice.
    RequestLimits limits;
    // The flag is passed by address, so a stop set while the request is under way can still be
    // seen.
    limits.stop = &stopped_;
    limits.once = true;
    auto reply = body_if_ok(agent_.request("POST", base_url_ + path, auth_headers(), std::string(), limits));
    if (!reply) {
        diag::debug("[sls] {} failed: {}", step, reply.error().message());
        // The new error puts the step into the text, so a "timeout" in the issue step reads "Short
        // locate issue failed: timeout". Building it afresh drops the outcome-unknown mark of the
        // original, which is why that mark is tested and put back below.
        Error e = Error::http(fmt::format("Short locate {} failed: {}", step, reply.error().message()));
        // Whether the request may have reached the server is the caller's to say.
        return fail(reply.error().outcome_unknown() ? Error::outcome_unknown(std::move(e)) : std::move(e));
    }
    return reply;
}

// The parameters travel in the query string and the POST body stays empty. Success means a status
// below 400 and nothing more: the reply text goes only to the debug line, so no locate id or offer
// is returned from here.
Result<> DxTradeHandle::request_short_locate(const std::string& symbol, std::int64_t quantity) {
    const std::string path = fmt::format("/api/shortlocate/issue?accountId={}&symbol={}&quantity={}",
                                         encode_query_value(account_or_empty()), encode_query_value(symbol), quantity);
    diag::debug("[sls] POST {}", base_url_ + path);
    auto reply = short_locate_post("issue", path);
    if (!reply) return fail(reply.error());
    diag::debug("[sls] issue response: {}", diag::cut(*reply, 500));
    return {};
}

// The id goes out as shortLocateOrderId here but as locateId in decline_short_locate. The two
// endpoints use different parameter names for the same argument, so the paths should not be merged
// without keeping that difference.
Result<> DxTradeHandle::accept_short_locate(const std::string& locate_id) {
    const std::string path = fmt::format("/api/shortlocate/accept?accountId={}&shortLocateOrderId={}",
                                         encode_query_value(account_or_empty()), encode_query_value(locate_id));
    diag::debug("[sls] POST {} (accept)", base_url_ + path);
    if (auto reply = short_locate_post("accept", path); !reply) return fail(reply.error());
    return {};
}

// As with accepting, an error marked outcome-unknown means the decline may already have taken
// effect, and the caller has to tell it apart from a plain failure.
Result<> DxTradeHandle::decline_short_locate(const std::string& locate_id) {
    const std::string path = fmt::format("/api/shortlocate/decline?accountId={}&locateId={}",
                                         encode_query_value(account_or_empty()), encode_query_value(locate_id));
    diag::debug("[sls] POST {} (decline)", base_url_ + path);
    if (auto reply = short_locate_post("decline", path); !reply) return fail(reply.error());
    return {};
}

}  // namespace kesmarin::dxtrade
