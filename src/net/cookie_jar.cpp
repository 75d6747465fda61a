/*
 * Holds a session's cookies in one vector and picks those that belong in a request. Changes go
 * through put_locked, which gives each stored cookie a rising stamp; created orders the sending,
 * updated decides which cookie of a name is newest. Answers are parsed outside the lock and then
 * applied in one locked step. Methods ending in _locked expect mutex_ to be held already, since it
 * is not recursive. Expired cookies are skipped by lookups and removed when the next answer is
 * stored.
 */
#include "net/cookie_jar.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "net/cookie_control.h"
#include "net/cookie_date.h"

namespace sh::net {

namespace {

// Changes ASCII letters alone and ignores the locale, so other bytes stay as they are.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim_wsp(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Both ".Example.com" and "example.com" give "example.com", so they lead to the same stored
// cookie.
std::string normal_domain(std::string_view domain) {
    while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    return lower_ascii(domain);
}

bool is_ip_address(std::string_view host) {
    if (host.find(':') != std::string_view::npos) return true;  // IPv6
    // Digits and dots alone are enough; whether they form a valid address is not checked.
    return !host.empty() &&
           std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The directory of the request path, the path a cookie without Path gets.
std::string default_path(std::string_view request_path) {
    if (request_path.empty() || request_path.front() != '/') return "/";
    // For "/a/b/c" the result is "/a/b"; for "/a" the last slash is the first, so it is "/".
    const size_t last = request_path.rfind('/');
    if (last == 0) return "/";
    return std::string(request_path.substr(0, last));
}

bool path_matches(std::string_view request_path, std::string_view cookie_path) {
    if (request_path == cookie_path) return true;
    if (request_path.size() > cookie_path.size() && request_path.substr(0, cookie_path.size()) == cookie_path) {
        // The prefix must end at a path boundary: "/foo" covers "/foo/bar" but not "/foobar".
        // Calling back() needs a non-empty cookie path, which set, replace_all and
        // parse_set_cookie all provide.
        return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
    }
    return false;
}

// A cookie whose expiry equals now is already dead, in step with parse_set_cookie, which treats
// such an Expires as a deletion.
bool live(const Cookie& c, std::int64_t now) { return !c.expires || *c.expires > now; }

bool goes_to(const Cookie& c, const UrlParts& url, std::int64_t now) {
    if (!live(c, now)) return false;
    if (c.secure && url.scheme != "https") return false;
    // A host-only cookie needs the exact host. Others also go to hosts below their domain, and an
    // empty domain matches everywhere.
    if (c.host_only) {
        if (url.host != c.domain) return false;
    } else if (!c.domain.empty() && !domain_matches(url.host, c.domain)) {
        return false;
    }
    return path_matches(url.path, c.path);
}

struct ParsedSetCookie {
    Cookie cookie;
    bool deletes = false;
};

// One Set-Cookie value (RFC 6265, 5.2); nullopt when it is to be ignored.
std::optional<ParsedSetCookie> parse_set_cookie(std::string_view header, const UrlParts& url, std::int64_t now) {
    const size_t semi = header.find(';');
    const std::string_view pair = header.substr(0, semi);
    // Searched in the part before the first semicolon, so the "=" of an attribute cannot turn
    // "foo; Path=/" into a cookie. Splitting at the first "=" leaves later ones in the value.
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    ParsedSetCookie out;
    Cookie& c = out.cookie;
    c.name = std::string(trim_wsp(pair.substr(0, eq)));
    c.value = std::string(trim_wsp(pair.substr(eq + 1)));
    if (c.name.empty()) return std::nullopt;

    std::optional<std::int64_t> max_age, expires;
    std::optional<std::string> domain_attr, path_attr;
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!rest.empty()) {
        const size_t next = rest.find(';');
        const std::string_view av = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        const size_t aeq = av.find('=');
        const std::string key = lower_ascii(trim_wsp(av.substr(0, aeq)));
        const std::string_view val = aeq == std::string_view::npos ? std::string_view() : trim_wsp(av.substr(aeq + 1));
        if (key == "expires") {
            // An unreadable date is ignored, so the cookie keeps an earlier readable Expires or
            // has none.
            if (auto t = parse_cookie_date(val)) expires = t;
        } else if (key == "max-age") {
            std::string_view digits = val;
            bool negative = false;
            if (!digits.empty() && digits.front() == '-') {
                negative = true;
                digits.remove_prefix(1);
            }
            // Anything but digits after an optional minus is ignored, which leaves a valid Expires
            // in force.
            if (!digits.empty() &&
                std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
                // Saturate: a huge age means "for ever", never an overflow.
                std::int64_t v = 0;
                for (char ch : digits) {
                    // Stopping above 100000000000 leaves v at no more than 1000000000009, so
                    // adding now to it cannot overflow for any real clock time.
                    if (v > 100000000000LL) break;
                    v = v * 10 + (ch - '0');
                }
                max_age = negative ? -v : v;
            }
        } else if (key == "domain") {
            // An empty Domain is passed over here, and one made of dots alone becomes empty in
            // normal_domain; either way the cookie ends up host-only unless another Domain is
            // given.
            if (!val.empty()) domain_attr = normal_domain(val);
        } else if (key == "path") {
            if (!val.empty() && val.front() == '/') path_attr = std::string(val);
        } else if (key == "secure") {
            c.secure = true;
        }
    }

    // Max-Age wins over Expires, whichever comes first in the header. With now at 1000, Max-Age=60
    // expires at 1060, while 0 or -5 deletes.
    if (max_age) {
        if (*max_age <= 0) out.deletes = true;
        else c.expires = now + *max_age;
    } else if (expires) {
        if (*expires <= now) out.deletes = true;
        else c.expires = expires;
    }

    if (domain_attr && !domain_attr->empty()) {
        // A server may set cookies for its own domain and the domains above
        // it, never for a stranger's.
        if (!domain_matches(url.host, *domain_attr)) return std::nullopt;
        c.domain = *domain_attr;
        c.host_only = false;
    } else {
        c.domain = url.host;
        c.host_only = true;
    }
    // Domain and path are settled for deletions too, because erase_locked finds its cookie by
    // exactly these and the name.
    c.path = path_attr ? *path_attr : default_path(url.path);
    return out;
}

}  // namespace

std::int64_t cookie_clock_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool domain_matches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    if (is_ip_address(host)) return false;
    // The length test comes first so the subtractions cannot wrap. "a.example.com" has a dot
    // before "example.com" and matches; "badexample.com" has a "d" there and does not.
    return host.size() > domain.size() + 1 && host.substr(host.size() - domain.size()) == domain &&
           host[host.size() - domain.size() - 1] == '.';
}

void CookieJar::put_locked(Cookie cookie) {
    // A refused cookie leaves a stored one with the same key untouched.
    if (!cookie_fits_header(cookie.name, cookie.value)) return;
    cookie.updated = ++counter_;
    for (Cookie& existing : cookies_) {
        // host_only and secure are not part of the key, so a replacement brings its own flags and
        // expiry along.
        if (existing.domain == cookie.domain && existing.path == cookie.path && existing.name == cookie.name) {
            // Keeps the cookie's place in the send order; its new updated stamp still makes it the
            // newest for lookups by name.
            cookie.created = existing.created;
            existing = std::move(cookie);
            return;
        }
    }
    cookie.created = cookie.updated;
    cookies_.push_back(std::move(cookie));
}

void CookieJar::erase_locked(std::string_view domain, std::string_view path, std::string_view name) {
    std::erase_if(cookies_, [&](const Cookie& c) { return c.domain == domain && c.path == path && c.name == name; });
}

void CookieJar::set(std::string_view name, std::string_view value, std::string_view domain, std::string_view path) {
    Cookie c;
    c.name = std::string(name);
    c.value = std::string(value);
    c.domain = normal_domain(domain);
    c.path = path.empty() ? std::string("/") : std::string(path);
    std::lock_guard lk(mutex_);
    put_locked(std::move(c));
}

// The pointer leads into cookies_, so it must be used before the lock is released or the vector
// changes. Domain and path play no part: the highest updated stamp wins.
const Cookie* CookieJar::latest_locked(std::string_view name, std::int64_t now) const {
    const Cookie* best = nullptr;
    for (const Cookie& c : cookies_)
        if (c.name == name && live(c, now) && (!best || c.updated > best->updated)) best = &c;
    return best;
}

std::optional<std::string> CookieJar::get(std::string_view name) const {
    const std::int64_t now = cookie_clock_now();
    std::lock_guard lk(mutex_);
    const Cookie* best = latest_locked(name, now);
    if (!best) return std::nullopt;
    return best->value;
}

void CookieJar::clear() {
    std::lock_guard lk(mutex_);
    cookies_.clear();
}

void CookieJar::replace_all(const Fields& pairs, std::string_view domain, std::string_view path) {
    const std::string d = normal_domain(domain);
    const std::string p = path.empty() ? std::string("/") : std::string(path);
    std::lock_guard lk(mutex_);
    // The lock is held from here through the last insertion. counter_ is not reset, so new stamps
    // stay above old ones, and a name repeated in pairs ends with its last value.
    cookies_.clear();
    for (const auto& [name, value] : pairs) {
        Cookie c;
        c.name = name;
        c.value = value;
        c.domain = d;
        c.path = p;
        put_locked(std::move(c));
    }
}

Fields CookieJar::flatten() const {
    const std::int64_t now = cookie_clock_now();
    std::vector<Cookie> live_cookies;
    {
        // Copies are taken so that sorting and merging can run after the lock is released.
        std::lock_guard lk(mutex_);
        for (const Cookie& c : cookies_)
            if (live(c, now)) live_cookies.push_back(c);
    }
    std::sort(live_cookies.begin(), live_cookies.end(),
              [](const Cookie& a, const Cookie& b) { return a.created < b.created; });
    Fields out;
    // Runs parallel to out. If a name has one cookie with created 1 and updated 5 and another with
    // created 2 and updated 2, it stands at the first one's place with the first one's value; were
    // the second updated at 6, its value would take over in that same place.
    std::vector<std::uint64_t> stamp;  // `updated` of the value held for each name
    for (const Cookie& c : live_cookies) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& kv) { return kv.first == c.name; });
        if (it == out.end()) {
            out.emplace_back(c.name, c.value);
            stamp.push_back(c.updated);
        } else if (const size_t i = static_cast<size_t>(it - out.begin()); c.updated > stamp[i]) {
            it->second = c.value;
            stamp[i] = c.updated;
        }
    }
    return out;
}

std::vector<Cookie> CookieJar::snapshot() const {
    std::lock_guard lk(mutex_);
    // Expired cookies that have not been removed yet are included, unlike in size and flatten.
    return cookies_;
}

size_t CookieJar::size() const {
    const std::int64_t now = cookie_clock_now();
    std::lock_guard lk(mutex_);
    return static_cast<size_t>(
        std::count_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) { return live(c, now); }));
}

void CookieJar::store_from_response(const UrlParts& url, const std::vector<std::string>& set_cookie_values) {
    store_from_response(url, set_cookie_values, cookie_clock_now());
}

void CookieJar::store_from_response(const UrlParts& url, const std::vector<std::string>& set_cookie_values,
                                    std::int64_t now) {
    std::vector<ParsedSetCookie> parsed;
    // Parsing needs no jar state, so it is done before locking; ignored headers add nothing to the
    // list.
    for (const std::string& header : set_cookie_values)
        if (auto p = parse_set_cookie(header, url, now)) parsed.push_back(std::move(*p));
    std::lock_guard lk(mutex_);
    // Removed before the new cookies go in, so one that replaces an expired cookie counts as new
    // and does not inherit its created stamp.
    std::erase_if(cookies_, [&](const Cookie& c) { return !live(c, now); });
    // Applied in header order: when one answer sets and then deletes the same cookie, the deletion
    // stands.
    for (ParsedSetCookie& p : parsed) {
        if (p.deletes) erase_locked(p.cookie.domain, p.cookie.path, p.cookie.name);
        else put_locked(std::move(p.cookie));
    }
}

std::string CookieJar::header_for(const UrlParts& url) const { return header_for(url, cookie_clock_now()); }

std::string CookieJar::header_for(const UrlParts& url, std::int64_t now) const {
    std::lock_guard lk(mutex_);
    return header_locked(url, now);
}

CookieJar::HeaderWithValue CookieJar::header_with_value(const UrlParts& url, std::string_view name) const {
    const std::int64_t now = cookie_clock_now();
    std::lock_guard lk(mutex_);
    HeaderWithValue out;
    // Calls header_locked rather than header_for, which would lock mutex_ a second time and hang.
    // One now serves both lookups, so a cookie cannot expire between them.
    out.header = header_locked(url, now);
    if (const Cookie* c = latest_locked(name, now)) out.value = c->value;
    return out;
}

std::string CookieJar::header_locked(const UrlParts& url, std::int64_t now) const {
    // Pointers avoid copying cookies and stay valid because the caller holds the lock until the
    // text is built.
    std::vector<const Cookie*> chosen;
    for (const Cookie& c : cookies_)
        if (goes_to(c, url, now)) chosen.push_back(&c);
    // Longer paths first, then the older cookie (RFC 6265, 5.4).
    std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->created < b->created;
    });
    std::string out;
    // Cookies that share a name but differ in path or domain are all sent; with "/a/b" and "/"
    // both matching, the one for "/a/b" comes first.
    for (const Cookie* c : chosen) {
        if (!out.empty()) out += "; ";
        out += c->name;
        out += '=';
        out += c->value;
    }
    return out;
}

}  // namespace sh::net
