// Readers of the platform's REST replies: login, symbol search, instrument info, order pre-check.

#include "kesmarin/dxtrade/replies.hpp"

#include "kesmarin/diag.hpp"
#include "wire.hpp"

namespace kesmarin::dxtrade {

namespace {

// The JSON shape of one suggestion, kept apart from the public SymbolSuggest. Every member is
// optional, so a missing value stays distinct from an empty string or a zero when it is moved
// across.
struct SuggestionWire {
    std::optional<std::string> id, name, description, type, exchange;
    std::optional<double> tickSize;
};
struct SearchRoot {
    std::optional<std::vector<SuggestionWire>> suggests;
};
// The list sits two levels down, at root.suggests. Both levels are optional, and read_search_reply
// tests them in turn before it touches the list.
struct SearchReply {
    std::optional<SearchRoot> root;
};

}  // namespace
}  // namespace kesmarin::dxtrade

namespace kesmarin::json {
using kesmarin::dxtrade::SearchReply;
using kesmarin::dxtrade::SearchRoot;
using kesmarin::dxtrade::SuggestionWire;

// The wire types live in an unnamed namespace, so these tables serve this source file alone. The
// id goes through value_to_string, unlike the other strings, which use text.
template <>
struct RecordTraits<SuggestionWire> {
    using Record = SuggestionWire;
    static constexpr std::string_view name = "Suggestion";
    static constexpr std::array fields = {
        KESMARIN_FIELD(id, kesmarin::dxtrade::value_to_string), KESMARIN_FIELD(name, text),
        KESMARIN_FIELD(description, text), KESMARIN_FIELD(type, text),
        KESMARIN_FIELD(exchange, text),    KESMARIN_FIELD(tickSize, real),
    };
};
// Has to follow the SuggestionWire table it reaches through list, just as the SearchReply table
// has to follow this one.
template <>
struct RecordTraits<SearchRoot> {
    using Record = SearchRoot;
    static constexpr std::string_view name = "SearchRoot";
    static constexpr std::array fields = {KESMARIN_FIELD(suggests, list<SuggestionWire>)};
};
template <>
struct RecordTraits<SearchReply> {
    using Record = SearchReply;
    static constexpr std::string_view name = "SearchReply";
    static constexpr std::array fields = {KESMARIN_FIELD(root, record<SearchRoot>)};
};
}  // namespace kesmarin::json

namespace kesmarin::dxtrade {

namespace {

// Replaces every string (value or key) equal to one of the secrets, so a server that echoes the
// login cannot carry it into an error text.
void redact(Json& value, const std::string& username, const std::string& password) {
    // Empty strings never count as secret. Without that test, an empty username or password would
    // turn every empty string of the reply into stars.
    const auto secret = [&](const std::string& s) { return !s.empty() && (s == username || s == password); };
    if (value.is_string()) {
        if (secret(value.get_ref<const std::string&>())) value = "***";
    } else if (value.is_array()) {
        for (auto& item : value) redact(item, username, password);
    } else if (value.is_object()) {
        // Keys cannot be changed in place, so the object is rebuilt. With username "bob",
        // {"bob":{"name":"bob"}} becomes {"***":{"name":"***"}}. If two keys of one object are
        // both secret, they share the replacement key and the later value stays.
        Json out = Json::object();
        for (auto& [key, item] : value.items()) {
            redact(item, username, password);
            out[secret(key) ? std::string("***") : key] = std::move(item);
        }
        value = std::move(out);
    }
}

// Reads `text` as JSON with `read`; a misfit is the IoError "Failed to read JSON: {}".
template <class T, class Read>
Result<T> read_reply(std::string_view text, Read read) {
    // Broken syntax and a well-formed document of the wrong shape fail at different steps but get
    // the same prefix, so callers see one kind of error. The read runs inside json::catching,
    // which hands a misfit back as an error value.
    auto doc = JsonDocument::parse(text);
    if (!doc) return fail(Error::io(fmt::format("Failed to read JSON: {}", doc.error().message())));
    auto value = json::catching([&] { return read(doc->root()); });
    if (!value) return fail(Error::io(fmt::format("Failed to read JSON: {}", value.error().message())));
    return std::move(*value);
}

// Strict about type: a missing key, null or the string "12" all give nullopt, while an integer
// such as 12 is widened to 12.0.
std::optional<double> number_at(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

}  // namespace

// Parses by itself instead of through read_reply because a refused login reports the whole
// document, not one record.
Result<> read_login_reply(std::string_view text, const std::string& username, const std::string& password) {
    Json value;
    try {
        value = Json::parse(text);
    } catch (const Json::exception& e) {
        return fail(Error::io(fmt::format("Failed to read JSON: {}", e.what())));
    }
    const Json::json_pointer successful("/loginInfoTO/successful");
    // contains is false if any level of the path is missing, so at cannot throw here. Only the
    // JSON boolean true counts as success; the string "true" or the number 1 falls through to the
    // failure below.
    if (value.contains(successful) && value.at(successful) == true) return {};
    // Has to happen before the dump below, which puts the entire reply into the error text.
    redact(value, username, password);
    return fail(Error::login_failed(fmt::format("Login failed: {}", value.dump(2, ' ', false, Json::error_handler_t::replace))));
}

Result<std::vector<SymbolSuggest>> read_search_reply(std::string_view text) {
    auto reply = read_reply<SearchReply>(text, json::record<SearchReply>);
    if (!reply) return fail(reply.error());
    std::vector<SymbolSuggest> out;
    if (reply->root && reply->root->suggests) {
        for (SuggestionWire& s : *reply->root->suggests) {
            // Filled by position, and the first five members are all optional strings: a swapped
            // pair would still compile and put, say, the exchange into the type.
            out.push_back({std::move(s.id), std::move(s.name), std::move(s.description), std::move(s.type),
                           std::move(s.exchange), s.tickSize});
        }
    }
    return out;
}

Result<Instrument> read_instrument_reply(std::string_view text) {
    return read_reply<Instrument>(text, json::record<Instrument>);
}

namespace {

// The reply as a JSON object; absent when it is not one.
std::optional<Json> object_reply(std::string_view text) {
    // Invalid JSON and valid JSON of another kind, such as an array or a bare number, end the same
    // way, so the callers have a single absent case to handle.
    try {
        Json value = Json::parse(text);
        if (value.is_object()) return value;
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

}  // namespace

// Accepts 42 as "42" and "A7" as it stands; an empty string, null or 42.5 gives nullopt. The
// absent case carries weight: place_order_for reports it as an unknown outcome, whereas
// close_position still succeeds without an id.
std::optional<std::string> read_order_reply_id(std::string_view text) {
    const auto reply = object_reply(text);
    if (!reply) return std::nullopt;
    const auto id = reply->find("orderId");
    if (id == reply->end()) return std::nullopt;
    if (id->is_number_integer()) return std::to_string(id->get<std::int64_t>());
    if (id->is_number_unsigned()) return std::to_string(id->get<std::uint64_t>());
    if (id->is_string() && !id->get<std::string>().empty()) return id->get<std::string>();
    return std::nullopt;
}

// Says "cancelled" only when the status is exactly "CANCELLED". Any other reply, even an
// unreadable one, yields the weaker "requested" and is not an error, since the request itself had
// already succeeded.
std::string cancel_reply_line(std::string_view text, std::string_view order_id) {
    const auto reply = object_reply(text);
    if (reply) {
        const auto status = reply->find("status");
        if (status != reply->end() && status->is_string() && status->get<std::string>() == "CANCELLED") {
            return fmt::format("Order {} cancelled", order_id);
        }
    }
    return fmt::format("Cancel of order {} requested", order_id);
}

// Cannot report failure: a reply that is not an object or has no numeric resultingBP is shown raw,
// cut by the 500 limit. A reply with resultingBP 1500 and estimatedBPEffect -20.5 prints 1500.00,
// -20.5000 and PDT=false.
std::string pre_check_line(std::string_view text) {
    const auto as_is = [&] { return fmt::format("[order] pre-check response: {}", diag::cut(text, 500)); };
    Json value;
    try {
        value = Json::parse(text);
    } catch (const Json::exception&) {
        return as_is();
    }
    if (!value.is_object()) return as_is();
    const auto bp = number_at(value, "resultingBP");
    if (!bp) return as_is();
    // Only resultingBP is required. A missing effect prints as 0.0000, and the day trader flag
    // stays false unless metrics holds a real boolean true.
    const double effect = number_at(value, "estimatedBPEffect").value_or(0.0);
    bool pdt = false;
    if (const auto metrics = value.find("metrics"); metrics != value.end() && metrics->is_object()) {
        const auto flag = metrics->find("potentialDayTrader");
        pdt = flag != metrics->end() && flag->is_boolean() && flag->get<bool>();
    }
    return fmt::format("[order] pre-check: resultingBP={:.2f}, estimatedBPEffect={:.4f}, PDT={}", *bp, effect, pdt);
}

}  // namespace kesmarin::dxtrade
