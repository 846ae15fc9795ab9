/*
 * Builds the version text, with "unknown" where the build defines no revision.
 */
#include "app/version.hpp"

#include <fmt/format.h>

#ifndef KESMARIN_REVISION
#define KESMARIN_REVISION "unknown"
#endif

namespace kesmarin::tui {

std::string version_text() { return fmt::format("0.9.144 ({})", KESMARIN_REVISION); }

}  // namespace kesmarin::tui
