/*
 * Keeps the user name and password in the Linux kernel keyring. The keyring is chosen once per
 * process, and each load or save builds a SecretEntry on it, which finds its key by type "user"
 * and a description made of name and service. Low-level calls return plain error texts; the two
 * public credential functions wrap them as configuration errors that say which half failed.
 */
#include "kesmarin/credentials.hpp"

#include <keyutils.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kesmarin/env.hpp"

namespace kesmarin {

namespace {

std::string os_failure(int err) {
    return fmt::format("Platform secure storage failure: {}", std::error_code(err, std::system_category()).message());
}

// When `error` is set, `keyring` is 0 and must not be used, so `get_entry` tests the error first.
struct DefaultStore {
    key_serial_t keyring = 0;
    std::string error;  // set when no keyring could be reached
};

DefaultStore open_default_store() {
    const std::string kind = process_environment().get("KESMARIN_KEYRING").value_or("persistent");
    if (kind == "session") return {KEY_SPEC_SESSION_KEYRING, {}};
    if (kind == "user") return {KEY_SPEC_USER_KEYRING, {}};
    if (kind != "persistent") {
        return {0, fmt::format("Unknown keyring `{}` in KESMARIN_KEYRING (persistent, user or session)", kind)};
    }
    // The persistent keyring has to be linked into a keyring this process holds to be usable.
    long id = keyctl_get_persistent(-1, KEY_SPEC_PROCESS_KEYRING);
    if (id >= 0) return {static_cast<key_serial_t>(id), {}};
    // Kernels without persistent keyrings: fall back to the user keyring.
    if (errno == EOPNOTSUPP) return {KEY_SPEC_USER_KEYRING, {}};
    return {0, os_failure(errno)};
}

const DefaultStore& default_store() {
    // Initialised on first use, once even with several threads. The outcome is kept, errors
    // included, so a later change of KESMARIN_KEYRING has no effect in this process.
    static const DefaultStore store = open_default_store();
    return store;
}

}  // namespace

SecretEntry::SecretEntry(std::int32_t keyring, std::string service, std::string name)
    : keyring_(keyring), description_(fmt::format("{}@{}", name, service)) {}

std::expected<std::string, std::string> SecretEntry::get_password() const {
    // The type and description must equal those given to `add_key` below, or stored secrets are
    // not found. The final 0 means the key found is not linked into another keyring.
    long key = keyctl_search(keyring_, "user", description_.c_str(), 0);
    if (key < 0) {
        // An expired or revoked key is reported like one that was never stored.
        if (errno == ENOKEY || errno == EKEYEXPIRED || errno == EKEYREVOKED) {
            return std::unexpected("No matching entry found in secure storage");
        }
        return std::unexpected(os_failure(errno));
    }
    void* buffer = nullptr;
    long len = keyctl_read_alloc(static_cast<key_serial_t>(key), &buffer);
    if (len < 0) return std::unexpected(os_failure(errno));
    std::string secret(static_cast<const char*>(buffer), static_cast<std::size_t>(len));
    // Wiped before it is freed, so the secret does not stay in released heap memory.
    // `explicit_bzero` is used because a plain memset just before `free` may be optimised away.
    // The returned string is a separate copy that the caller holds.
    explicit_bzero(buffer, static_cast<std::size_t>(len));
    std::free(buffer);
    return secret;
}

std::expected<void, std::string> SecretEntry::set_password(std::string_view secret) const {
    if (secret.empty()) return std::unexpected("Invalid secret: an empty secret cannot be stored");
    // add_key replaces the payload of an existing key with the same type and description.
    key_serial_t key = add_key("user", description_.c_str(), secret.data(), secret.size(), keyring_);
    if (key < 0) return std::unexpected(os_failure(errno));
    return {};
}

std::expected<SecretEntry, std::string> get_entry(std::string_view name) {
    const DefaultStore& store = default_store();
    if (!store.error.empty()) return std::unexpected(store.error);
    return SecretEntry(store.keyring, std::string(kCredentialService), std::string(name));
}

namespace {

std::expected<std::string, std::string> read_entry(std::string_view name) {
    auto entry = get_entry(name);
    if (!entry) return std::unexpected(entry.error());
    return entry->get_password();
}

std::expected<void, std::string> write_entry(std::string_view name, std::string_view secret) {
    auto entry = get_entry(name);
    if (!entry) return std::unexpected(entry.error());
    return entry->set_password(secret);
}

}  // namespace

Result<std::pair<std::string, std::string>> load_credentials() {
    auto username = read_entry("username");
    if (!username) return fail(Error::config(fmt::format("Failed to load username from keyring: {}", username.error())));
    auto password = read_entry("password");
    if (!password) return fail(Error::config(fmt::format("Failed to load password from keyring: {}", password.error())));
    return std::pair{std::move(*username), std::move(*password)};
}

// The user name is written first. If the password then fails, the new user name stays in the
// keyring.
Result<> save_credentials(std::string_view username, std::string_view password) {
    if (auto r = write_entry("username", username); !r) {
        return fail(Error::config(fmt::format("Failed to save username to keyring: {}", r.error())));
    }
    if (auto r = write_entry("password", password); !r) {
        return fail(Error::config(fmt::format("Failed to save password to keyring: {}", r.error())));
    }
    return {};
}

}  // namespace kesmarin
