#include "kesmarin/dxtrade/http.hpp"

#include "curl_library.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

namespace kesmarin::dxtrade {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// The loaded library; only called once `curl_library()` has given it.
const CurlLibrary& api() { return *curl_library(); }

struct Exchange {
    HttpResponse response;
    const RequestLimits* limits = nullptr;
    // The body's size, and how much of the request is on the socket so far (for the turn).
    std::size_t body_size = 0;
    bool headers_out = false;
    std::size_t body_out = 0;
    // How often the request was about to go out, and why it was held back, if it was.
    int attempts = 0;
    std::optional<std::string> held_back;
};

// Runs right before the request's bytes go out, once per attempt. Only the first attempt can be
// held back as not sent: a later one follows an attempt that went out.
int before_sending(void* user, char*, char*, int, int) {
    auto& x = *static_cast<Exchange*>(user);
    if (++x.attempts > 1) return x.limits->once ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
    if (x.limits->stop != nullptr && x.limits->stop->load()) {
        x.held_back = "the session ended first";
    } else if (x.limits->send_by && std::chrono::steady_clock::now() > *x.limits->send_by) {
        x.held_back = "its time to reach the server passed";
    } else if (x.limits->turn != nullptr && !x.limits->turn->start()) {
        x.held_back = std::string(kNotSentBehindEarlierOrder);
    }
    return x.held_back ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// libcurl's word for what it wrote to the socket, as it wrote it: once the whole request is out,
// the next order may follow a moment later. Only sizes are read: the headers carry the session's
// secrets.
int on_sent(CURL*, curl_infotype type, char*, std::size_t size, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    if (type == CURLINFO_HEADER_OUT) x.headers_out = true;
    if (type == CURLINFO_DATA_OUT) x.body_out += size;
    if ((type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) && x.headers_out && x.body_out >= x.body_size) {
        x.limits->turn->on_socket(kTurnSettle);
    }
    return 0;
}

// Called while the exchange runs: a stop abandons it.
int while_running(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& x = *static_cast<Exchange*>(user);
    return x.limits->stop != nullptr && x.limits->stop->load() ? 1 : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<Exchange*>(user)->response.body.append(data, size * n);
    return size * n;
}

// Headers of every response in a redirect chain arrive here; a status line starts a new response,
// so only the final response's headers are kept.
// The first final status line is also where an order's turn passes to the next at once: the
// server has read the order (a 100 Continue is no answer: the body may not be out yet).
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    auto& headers = x.response.headers;
    const std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        headers.clear();
        const std::size_t code = line.find(' ');
        if (x.limits->turn != nullptr && code != std::string_view::npos && line.substr(code + 1, 1) != "1") x.limits->turn->written();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return size * n;
}

using CurlList = std::unique_ptr<curl_slist, decltype(CurlLibrary::slist_free_all)>;

// The header lines for curl, with the headers curl would add on its own switched off.
CurlList header_lines(const HeaderList& headers) {
    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) { list = api().slist_append(list, line.c_str()); };
    for (const auto& [name, value] : headers) {
        // "Name;" is curl's way to send a header whose value is empty.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    auto named = [&](std::string_view n) {
        return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, n); });
    };
    if (!named("Accept")) add("Accept:");
    if (!named("Content-Type")) add("Content-Type:");
    add("Expect:");
    return CurlList(list, api().slist_free_all);
}

}  // namespace

// Idle curl handles with their open connections, and the share of TLS sessions and DNS answers.
// libcurl cannot share a connection cache between threads that run at once, so each handle keeps
// its own and serves one thread at a time.
class HttpAgent::Pool {
public:
    Pool() : share_(api().share_init()) {
        if (share_ == nullptr) return;
        api().share_setopt(share_, CURLSHOPT_LOCKFUNC, &Pool::lock);
        api().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
        api().share_setopt(share_, CURLSHOPT_USERDATA, this);
        api().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        api().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~Pool() {
        for (CURL* h : idle_) api().easy_cleanup(h);
        if (share_ != nullptr) api().share_cleanup(share_);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // A handle with no options set; null when curl cannot make one.
    CURL* take() {
        CURL* h = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                h = idle_.back();
                idle_.pop_back();
            }
        }
        if (h == nullptr) return api().easy_init();
        api().easy_reset(h);
        return h;
    }
    void give(CURL* h) {
        std::lock_guard lock(mutex_);
        if (idle_.size() < kKept) {
            idle_.push_back(h);
            return;
        }
        api().easy_cleanup(h);
    }
    CURLSH* share() const { return share_; }

private:
    // As many as the lanes and the connect may use at once.
    static constexpr std::size_t kKept = 10;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->locks_[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Pool*>(user)->locks_[data].unlock(); }

    std::mutex mutex_;
    std::vector<CURL*> idle_;
    CURLSH* share_;
    std::mutex locks_[CURL_LOCK_DATA_LAST];
};

namespace {

// A handle for one request: from the pool and back to it, or of its own and cleaned up.
class Lease {
public:
    explicit Lease(HttpAgent::Pool* pool) : pool_(pool), h_(pool ? pool->take() : api().easy_init()) {
        if (pool_ != nullptr && h_ != nullptr && pool_->share() != nullptr) api().easy_setopt(h_, CURLOPT_SHARE, pool_->share());
    }
    ~Lease() {
        if (h_ == nullptr) return;
        if (pool_ != nullptr) {
            pool_->give(h_);
        } else {
            api().easy_cleanup(h_);
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return h_; }

private:
    HttpAgent::Pool* pool_;
    CURL* h_;
};

}  // namespace

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) out.push_back(v);
    }
    return out;
}

Result<HttpResponse> HttpResponse::or_status_error() && {
    if (status >= 400) return fail(Error::http_status(status, url, body));
    return std::move(*this);
}

Result<HttpResponse> HttpAgent::request_ok(std::string_view method, const std::string& url,
                                           const HeaderList& headers, const std::optional<std::string>& body) const {
    auto response = request(method, url, headers, body);
    if (!response) return response;
    return std::move(*response).or_status_error();
}

HttpAgent::HttpAgent(const Environment& env)
    : ca_file_(env.get("SSL_CERT_FILE")), ca_dir_(env.get("SSL_CERT_DIR")) {
    if (curl_library() != nullptr) pool_ = std::make_shared<Pool>();
}

Result<HttpResponse> HttpAgent::request(std::string_view method, const std::string& url, const HeaderList& headers,
                                        const std::optional<std::string>& body, const RequestLimits& limits) const {
    if (curl_library() == nullptr) return fail(Error::http(curl_library_error()));
    const Lease curl(keep_alive_ ? pool_.get() : nullptr);
    if (curl.get() == nullptr) return fail(Error::http("cannot create an HTTP request"));
    CURL* h = curl.get();
    Exchange exchange;
    exchange.limits = &limits;
    char error[CURL_ERROR_SIZE] = {};
    const std::string method_text(method);
    const CurlList lines = header_lines(headers);

    api().easy_setopt(h, CURLOPT_URL, url.c_str());
    api().easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    api().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    api().easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // At least a millisecond: 0 would mean no limit at all.
    const long timeout_ms = std::max<long>(1, static_cast<long>(limits.timeout.value_or(timeout_).count()));
    api().easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    api().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    api().easy_setopt(h, CURLOPT_PREREQFUNCTION, before_sending);
    api().easy_setopt(h, CURLOPT_PREREQDATA, &exchange);
    if (limits.turn != nullptr) {
        exchange.body_size = body ? body->size() : 0;
        // The debug callback is libcurl's only word for bytes as they are written; it is called
        // only when verbose, and replaces the verbose output.
        api().easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_sent);
        api().easy_setopt(h, CURLOPT_DEBUGDATA, &exchange);
        api().easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }
    if (limits.stop != nullptr) {
        api().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, while_running);
        api().easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
        api().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    api().easy_setopt(h, CURLOPT_PROXY, "");
    api().easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Decode what the server compresses when the header set advertises encodings; the
    // Accept-Encoding sent is the set's own.
    if (std::any_of(headers.begin(), headers.end(), [](const auto& hd) { return iequals(hd.first, "Accept-Encoding"); })) {
        api().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    }
    api().easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    api().easy_setopt(h, CURLOPT_HTTPHEADER, lines.get());
    api().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    api().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_file_) api().easy_setopt(h, CURLOPT_CAINFO, ca_file_->c_str());
    if (ca_dir_) api().easy_setopt(h, CURLOPT_CAPATH, ca_dir_->c_str());
    api().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    api().easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    api().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    api().easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    if (method == "POST" || body) {
        api().easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->c_str() : "");
        api().easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body ? body->size() : 0));
    }
    if (method != "GET" && method != "POST") api().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_text.c_str());

    const CURLcode rc = api().easy_perform(h);
    if (limits.turn != nullptr) limits.turn->end();
    if (exchange.attempts > 1 && limits.once) {
        // The first attempt went out and its connection closed before any answer.
        return fail(Error::http_no_answer("the connection closed before the server answered"));
    }
    if (exchange.held_back) return fail(Error::not_sent(*exchange.held_back));
    if (rc != CURLE_OK) {
        std::string text = error[0] != '\0' ? std::string(error) : std::string(api().easy_strerror(rc));
        // Once any of the request went out, the server may have acted on it.
        long request_bytes = 0;
        api().easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
        return fail(request_bytes > 0 ? Error::http_no_answer(std::move(text)) : Error::http(std::move(text)));
    }
    api().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &exchange.response.status);
    exchange.response.url = url;
    return std::move(exchange.response);
}

}  // namespace kesmarin::dxtrade
