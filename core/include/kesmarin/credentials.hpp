#pragma once

// The DXtrade login lives in the Linux kernel key retention service, never in a file. Entries are
// "user" keys named "<entry>@kesmarin" in the store's keyring, which is chosen once per process by
// KESMARIN_KEYRING: "persistent" (the default: the user's persistent keyring, which outlives
// log-outs and expires after the kernel's persistent_keyring_expiry without access, three days by
// default), "user" (lives while any process of the user runs) or "session" (dies with the session).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "kesmarin/error.hpp"

namespace kesmarin {

inline constexpr std::string_view kCredentialService = "kesmarin";

// One named secret of the store.
class SecretEntry {
public:
    SecretEntry(std::int32_t keyring, std::string service, std::string name);

    std::expected<std::string, std::string> get_password() const;
    // Creates the entry when missing; an empty secret is refused.
    std::expected<void, std::string> set_password(std::string_view secret) const;

private:
    std::int32_t keyring_;
    std::string description_;
};

// The entry `name` of service "kesmarin" in the process-wide default store.
std::expected<SecretEntry, std::string> get_entry(std::string_view name);

// (user name, password).
Result<std::pair<std::string, std::string>> load_credentials();
Result<> save_credentials(std::string_view username, std::string_view password);

}  // namespace kesmarin
