#include "net/curl_transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "net/header_text.h"
#include "net/http_session.h"
#include "net/url_parts.h"

namespace sh::net {

namespace {

using Steady = std::chrono::steady_clock;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// DNS answers and TLS sessions are shared by every handle of a session; each
// kind of data has its own lock, as libcurl asks.
struct Share {
    CURLSH* handle = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Share*>(self)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Share*>(self)->locks[static_cast<size_t>(data)].unlock();
    }

    Share() {
        handle = curl_share_init();
        if (!handle) return;
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Share() {
        if (handle) curl_share_cleanup(handle);
    }
};

// One easy handle driven by its own multi handle. The multi handle owns the
// connection cache, so a slot that goes back to the pool keeps its live
// connections for the next request. (libcurl does not support sharing one
// connection cache between threads, hence a pool of slots.)
struct Slot {
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    ~Slot() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }
};

constexpr size_t kMaxIdleSlots = 16;

// The answer body as it comes in, in blocks: a body near the bound never
// needs a second copy while it grows (one string doubling its capacity would
// hold up to three times the bound at the moment it moves).
class BodyBlocks {
public:
    explicit BodyBlocks(size_t limit) : limit_(limit) {}

    // False, keeping nothing of `data`, once the body would pass the bound.
    bool append(const char* data, size_t n) {
        if (n > limit_ - total_) return false;
        if (blocks_.empty() || blocks_.back().size() + n > kBlock) {
            blocks_.emplace_back();
            // the first block grows as small answers need; later ones are whole
            if (blocks_.size() > 1) blocks_.back().reserve(std::max(kBlock, n));
        }
        blocks_.back().append(data, n);
        total_ += n;
        return true;
    }

    std::string take() {
        if (blocks_.size() == 1) return std::move(blocks_.front());
        std::string out;
        out.reserve(total_);
        for (std::string& b : blocks_) {
            out += b;
            std::string().swap(b);
        }
        return out;
    }

private:
    static constexpr size_t kBlock = size_t{1} << 20;
    size_t limit_;
    size_t total_ = 0;
    std::vector<std::string> blocks_;
};

struct Progress {
    ExchangeResult* result = nullptr;
    BodyBlocks* body = nullptr;
    bool body_too_large = false;
    curl_off_t last_up = 0;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Progress*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
        p->result->headers.clear();  // a new block (after 1xx, or the next hop)
        return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    p->result->headers.emplace_back(header_text(name), header_text(value));
    if (iequals(name, "set-cookie")) p->result->set_cookies.push_back(header_text(value));
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Progress*>(user);
    const size_t n = size * count;
    if (!p->body->append(data, n)) {
        p->body_too_large = true;
        return 0;  // short: libcurl stops reading and fails the transfer
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t up) {
    static_cast<Progress*>(user)->last_up = up;
    return 0;
}

// Adds the extra CA on top of the system store libcurl has already loaded.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
    const auto* path = static_cast<const std::string*>(user);
    if (SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(ssl_ctx), path->c_str(), nullptr) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

long to_ms(double seconds) {
    if (!(seconds > 0)) return 1;
    const double ms = seconds * 1000.0;
    return ms > 2e9 ? 2000000000L : std::max(1L, static_cast<long>(ms));
}

std::string deadline_text(const Exchange& ex) {
    return fmt::format("{} {}: no whole answer before the deadline", ex.method, url_for_log(ex.url));
}

HttpFailure failure_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return HttpFailure::timeout;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SEND_ERROR:
        case CURLE_FAILED_INIT: return HttpFailure::connect;
        default: return HttpFailure::read;
    }
}

struct MimeGuard {
    curl_mime* mime = nullptr;
    ~MimeGuard() {
        if (mime) curl_mime_free(mime);
    }
};

struct SlistGuard {
    curl_slist* list = nullptr;
    ~SlistGuard() {
        if (list) curl_slist_free_all(list);
    }
};

}  // namespace

struct CurlTransport::Impl {
    std::string extra_ca;
    curl_slist* resolve = nullptr;
    Share share;
    std::mutex pool_mutex;
    std::vector<std::unique_ptr<Slot>> idle;

    ~Impl() {
        idle.clear();  // handles go before the share they use
        if (resolve) curl_slist_free_all(resolve);
    }

    std::unique_ptr<Slot> acquire() {
        {
            std::lock_guard lk(pool_mutex);
            if (!idle.empty()) {
                auto slot = std::move(idle.back());
                idle.pop_back();
                return slot;
            }
        }
        auto slot = std::make_unique<Slot>();
        if (!slot->multi || !slot->easy) throw HttpError("cannot create an HTTP handle");
        return slot;
    }

    void release(std::unique_ptr<Slot> slot) {
        std::lock_guard lk(pool_mutex);
        if (idle.size() < kMaxIdleSlots) idle.push_back(std::move(slot));
    }

    void set_connection(CURL* easy, const Exchange& ex, char* errbuf) const;
};

CurlTransport::CurlTransport(const SessionOptions& options) : impl_(std::make_unique<Impl>()) {
    global_init();
    impl_->extra_ca = options.extra_ca_file;
    for (const std::string& entry : options.resolve) impl_->resolve = curl_slist_append(impl_->resolve, entry.c_str());
}

CurlTransport::~CurlTransport() = default;

// The options that say where to connect and how: address, time, TLS, proxy
// and connection reuse.
void CurlTransport::Impl::set_connection(CURL* easy, const Exchange& ex, char* errbuf) const {
    curl_easy_setopt(easy, CURLOPT_URL, ex.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    if (share.handle) curl_easy_setopt(easy, CURLOPT_SHARE, share.handle);
    if (resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
    const double left = std::chrono::duration<double>(ex.deadline - Steady::now()).count();
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, to_ms(std::min(ex.connect_timeout, left)));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!extra_ca.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &extra_ca);
    }
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    if (ex.direct) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    if (ex.fresh_connection) {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
}

namespace {

// The request's header lines and where the answer's headers, body and
// progress go.
void set_answer_callbacks(CURL* easy, const Exchange& ex, curl_slist* headers, Progress& progress) {
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &progress);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &progress);
    // A declared length past the bound is refused before any of the body is
    // read; bodies of unknown length meet the bound in on_body.
    if (ex.method != "HEAD") {
        const size_t most = std::min<size_t>(ex.max_body, std::numeric_limits<curl_off_t>::max());
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(most));
    }
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &progress);
}

// The method and what the request carries: multipart parts, a raw body or none.
void set_request_body(CURL* easy, const Exchange& ex, MimeGuard& mime) {
    const bool has_body = ex.body != nullptr;
    const bool has_mime = ex.multipart != nullptr && !ex.multipart->empty();
    if (has_mime) {
        mime.mime = curl_mime_init(easy);
        for (const MultipartPart& p : *ex.multipart) {
            curl_mimepart* part = curl_mime_addpart(mime.mime);
            curl_mime_name(part, p.name.c_str());
            if (!p.file_path.empty()) curl_mime_filedata(part, p.file_path.c_str());
            else curl_mime_data(part, p.data.data(), p.data.size());
            if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
            if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime.mime);
        if (ex.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
    } else if (ex.method == "POST" || has_body) {
        static const std::string kEmpty;
        const std::string& body = has_body ? *ex.body : kEmpty;
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        if (ex.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
    } else if (ex.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (ex.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
    }
}

// How a transfer ended: libcurl's code, or the deadline.
struct TransferEnd {
    CURLcode code = CURLE_OK;
    bool timed_out = false;
};

// Drives the slot's transfer until it ends or the deadline passes; false when
// it could not be started.
bool run_transfer(Slot& slot, const Exchange& ex, TransferEnd& end) {
    CURL* easy = slot.easy;
    if (curl_multi_add_handle(slot.multi, easy) != CURLM_OK) return false;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(slot.multi, &running) != CURLM_OK) {
            end.code = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(slot.multi, &queued))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) end.code = msg->data.result;
            break;
        }
        // One deadline for the whole exchange: a peer that sends a byte now
        // and then must not hold the caller past it.
        const auto left = ex.deadline - Steady::now();
        if (left <= Steady::duration::zero()) {
            end.timed_out = true;
            break;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left);
        curl_multi_poll(slot.multi, nullptr, 0, static_cast<int>(std::min<long long>(50, wait.count())), nullptr);
    }
    return true;
}

// What the handle knows once the transfer ended: status, whether the request
// left, where a redirect points.
void read_transfer_info(CURL* easy, const Progress& progress, ExchangeResult& result) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // The bytes of the request written to the socket (headers included).
    long request_size = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_size);
    result.request_sent = request_size > 0 || progress.last_up > 0;
    result.status = status;
    if (char* location = nullptr; curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        result.redirect_url = location;
}

// Words a transfer that brought no whole answer into result; false when it did.
bool record_failure(const Exchange& ex, const TransferEnd& end, const Progress& progress, const char* errbuf,
                    ExchangeResult& result) {
    if (end.timed_out) {
        result.error = deadline_text(ex);
        result.failure = HttpFailure::timeout;
        return true;
    }
    if (progress.body_too_large || end.code == CURLE_FILESIZE_EXCEEDED) {
        result.error = fmt::format("{} {}: the answer is larger than the bound of {} bytes", ex.method,
                                   url_for_log(ex.url), ex.max_body);
        result.failure = HttpFailure::too_large;
        result.body.clear();
        return true;
    }
    if (end.code != CURLE_OK) {
        result.failure = failure_of(end.code);
        result.error =
            fmt::format("{} {}: {}", ex.method, url_for_log(ex.url), errbuf[0] ? errbuf : curl_easy_strerror(end.code));
        // errbuf ends with a newline in some libcurl versions
        while (!result.error.empty() && (result.error.back() == '\n' || result.error.back() == '\r'))
            result.error.pop_back();
        return true;
    }
    return false;
}

}  // namespace

ExchangeResult CurlTransport::perform(const Exchange& ex) {
    ExchangeResult result;
    if (Steady::now() >= ex.deadline) {  // an earlier hop used the time up
        result.error = deadline_text(ex);
        return result;
    }
    std::unique_ptr<Slot> slot = impl_->acquire();
    CURL* easy = slot->easy;
    curl_easy_reset(easy);

    BodyBlocks answer(ex.max_body);
    Progress progress;
    progress.result = &result;
    progress.body = &answer;
    char errbuf[CURL_ERROR_SIZE] = {0};
    SlistGuard headers;
    MimeGuard mime;
    for (const std::string& line : ex.header_lines) headers.list = curl_slist_append(headers.list, line.c_str());
    impl_->set_connection(easy, ex, errbuf);
    set_answer_callbacks(easy, ex, headers.list, progress);
    set_request_body(easy, ex, mime);

    TransferEnd end;
    if (!run_transfer(*slot, ex, end)) {
        result.error = fmt::format("{} {}: cannot start the request", ex.method, url_for_log(ex.url));
        result.failure = HttpFailure::connect;
        return result;
    }
    read_transfer_info(easy, progress, result);
    curl_multi_remove_handle(slot->multi, easy);
    // A failed transfer drops the slot: a half-read answer leaves its
    // connection unusable.
    if (record_failure(ex, end, progress, errbuf, result)) return result;
    result.body = answer.take();
    curl_easy_reset(easy);  // no pointer into this frame stays behind in the pooled handle
    impl_->release(std::move(slot));
    return result;
}

}  // namespace sh::net
