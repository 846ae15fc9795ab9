#pragma once

// The live-account guard: the one rule that decides whether an account may be traded.

#include <optional>

#include "kesmarin/error.hpp"
#include "kesmarin/types.hpp"

namespace kesmarin {

// Only an account that says it is a paper account may be traded unless live trading is allowed;
// an unknown account counts as live.
inline bool guard_allows(const std::optional<Account>& account, bool allow_live) {
    return allow_live || (account && account->paper_money == true);
}

// The guard as an error: "live account guard: account …" for an account it refuses.
inline Result<> guard_account(const std::optional<Account>& account, bool allow_live) {
    if (guard_allows(account, allow_live)) return {};
    return fail(account ? Error::live_account_guard(account->id, account->paper_money)
                        : Error::live_account_guard("unknown", std::nullopt));
}

}  // namespace kesmarin
