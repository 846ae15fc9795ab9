#include "curl_library.hpp"

#include <dlfcn.h>

#include <memory>

#include <fmt/format.h>

namespace kesmarin::dxtrade {

namespace {

// The soname the development package links against: the same library the linker would load.
constexpr const char* kSoname = "libcurl.so.4";

struct Loaded {
    const CurlLibrary* library = nullptr;
    std::string error;
};

Loaded load() {
    // Never closed: handles and TLS state live until the process ends.
    void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return {nullptr, fmt::format("cannot load {}: {}", kSoname, dlerror())};
    auto library = std::make_unique<CurlLibrary>();
#define KESMARIN_CURL_RESOLVE(name)                                                              \
    library->name = reinterpret_cast<decltype(library->name)>(dlsym(handle, "curl_" #name));     \
    if (library->name == nullptr) return {nullptr, fmt::format("{} has no curl_" #name, kSoname)};
    KESMARIN_CURL_FUNCTIONS(KESMARIN_CURL_RESOLVE)
#undef KESMARIN_CURL_RESOLVE
    if (library->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return {nullptr, fmt::format("{} cannot start", kSoname)};
    return {library.release(), {}};
}

const Loaded& loaded() {
    static const Loaded once = load();
    return once;
}

}  // namespace

const CurlLibrary* curl_library() { return loaded().library; }
const std::string& curl_library_error() { return loaded().error; }

}  // namespace kesmarin::dxtrade
