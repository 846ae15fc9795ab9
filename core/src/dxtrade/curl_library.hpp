#pragma once

// libcurl, loaded on the first HTTP request instead of at start: with the thirty-odd libraries it
// needs it is most of what the dynamic linker would otherwise load before the first screen, and
// an IB session never uses it.

#include <curl/curl.h>

#include <string>

namespace kesmarin::dxtrade {

#define KESMARIN_CURL_FUNCTIONS(X)                                                                          \
    X(global_init) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_perform) X(easy_getinfo) \
    X(easy_strerror) X(share_init) X(share_setopt) X(share_cleanup) X(slist_append) X(slist_free_all)

// The functions this program calls, each named without its "curl_" prefix.
struct CurlLibrary {
#define KESMARIN_CURL_POINTER(name) decltype(&::curl_##name) name = nullptr;
    KESMARIN_CURL_FUNCTIONS(KESMARIN_CURL_POINTER)
#undef KESMARIN_CURL_POINTER
};

// The library, loaded and globally initialised once for the process; nullptr when it cannot be
// loaded, with the reason in `curl_library_error()`.
const CurlLibrary* curl_library();
const std::string& curl_library_error();

}  // namespace kesmarin::dxtrade
