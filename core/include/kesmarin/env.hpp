#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kesmarin {

// Read access to environment variables. Logic that depends on HOME or KESMARIN_DEBUG takes one of
// these so that tests can supply their own values.
class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value; absent when it is unset or not valid UTF-8.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The real process environment.
const Environment& process_environment();

// A fixed set of variables.
class MapEnvironment final : public Environment {
public:
    MapEnvironment() = default;
    MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}
    std::optional<std::string> get(std::string_view name) const override;

private:
    std::map<std::string, std::string, std::less<>> vars_;
};

bool is_valid_utf8(std::string_view text);

}  // namespace kesmarin
