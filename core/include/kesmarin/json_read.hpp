#pragma once

// Reading parsed JSON into records. Heavy header (simdjson): include it only where documents are
// read.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "kesmarin/error.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin {

using JsonElement = simdjson::dom::element;

// One parsed JSON text. Its elements stay valid while the document lives.
class JsonDocument {
public:
    static Result<JsonDocument> parse(std::string_view text);
    JsonElement root() const { return root_; }

private:
    std::unique_ptr<simdjson::dom::parser> parser_;
    JsonElement root_;
};

// Field readers that never fail; absent (nullptr) and null give nothing.
std::optional<std::string> string_or_number(const JsonElement* value);
std::optional<double> nan_as_none(const JsonElement* value);

// The element as a nlohmann value (for raw fields kept as parsed).
Json to_nlohmann(JsonElement value);

template <class T>
Result<T> read_record(JsonElement value);
template <class T>
Result<std::vector<T>> read_list(JsonElement value);

}  // namespace kesmarin
