/*
 * Turns a session's cookie jar into one cookie text and a user id. jar_cookies drops expired
 * entries, then serialize_cookies sorts the rest into two groups, merges them and joins the
 * result. The order of the input decides which duplicate counts.
 */
#include "scan_login/login_cookies.h"

#include <algorithm>

namespace sh::scan {

namespace {

using Group = std::vector<std::pair<std::string, std::string>>;

Group::iterator find(Group& group, const std::string& name) {
    return std::find_if(group.begin(), group.end(), [&](const auto& p) { return p.first == name; });
}

std::string nonempty_unb(Group& group) {
    auto it = find(group, "unb");
    return it != group.end() ? it->second : std::string();
}

}  // namespace

LoginCookies serialize_cookies(const std::vector<JarCookie>& jar) {
    Group market, other;
    for (const JarCookie& c : jar) {
        Group& group = (!c.domain.empty() && c.domain.find("goofish") != std::string::npos) ? market : other;
        // A cookie without a value is skipped before it takes the name, so a later one can still
        // supply it; an empty string does count as a value.
        if (find(group, c.name) != group.end() || !c.value) continue;
        group.emplace_back(c.name, *c.value);
    }
    Group merged = other;
    for (const auto& [name, value] : market) {
        // With a=1, b=2 in other and b=3, c=4 in market the text becomes "a=1; b=3; c=4".
        if (auto it = find(merged, name); it != merged.end()) it->second = value;
        else merged.emplace_back(name, value);
    }
    LoginCookies out;
    for (const auto& [name, value] : merged) {
        if (!out.cookie_text.empty()) out.cookie_text += "; ";
        out.cookie_text.append(name).append("=").append(value);
    }
    out.user_id = nonempty_unb(market);
    if (out.user_id.empty()) out.user_id = nonempty_unb(other);
    return out;
}

std::vector<JarCookie> jar_cookies(const net::CookieJar& jar) {
    const std::int64_t now = net::cookie_clock_now();
    std::vector<JarCookie> out;
    for (const net::Cookie& c : jar.snapshot())
        if (!c.expires || *c.expires > now) out.push_back({c.name, c.value, c.domain});
    return out;
}

}  // namespace sh::scan
