#include "verify_desk/devtools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "net/http_session.h"
#include "net/websocket_url.h"
#include "verify_desk/desk_constants.h"

namespace sh::desk {

namespace {

net::HttpSession& session() {
    static net::HttpSession s;
    return s;
}

using steady = std::chrono::steady_clock;

steady::time_point after(double seconds) {
    return steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(seconds));
}

const Json& object_or_throw(const Json& element) {
    if (!element.is_object())
        throw std::runtime_error(std::string("DevTools target is not an object: ") + py_type_name(element));
    return element;
}

}  // namespace

int pick_port(int start) {
    // A number outside the TCP range would wrap to another port (0 among them).
    if (start < 1 || start > 65535)
        throw std::invalid_argument("port " + std::to_string(start) + " is outside 1-65535");
    for (int port = start; port < start + kPortWindow && port <= 65535; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(fd);
        if (rc != 0) {
            if (port != start)
                log_warning("[风控处理] 首选端口 {} 被占用（通常是上次残留的验证浏览器），改用 {}", start, port);
            return port;
        }
    }
    return start;
}

Json devtools_json(int port, const std::string& path, double timeout) {
    net::HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + path;
    // The request's limits are clock time; these are network waits in real seconds.
    req.read_timeout = timeout * clock::time_scale();
    req.connect_timeout = req.read_timeout;
    req.follow_redirects = false;
    req.direct = true;
    req.max_body_bytes = std::size_t{8} << 20;
    return session().send(req).json();
}

bool local_debugger_url(const std::string& url, int port) {
    const auto parsed = net::parse_websocket_url(url);
    return parsed && !parsed->secure && parsed->port == port && net::is_loopback_host(parsed->host) &&
           parsed->host != "localhost";
}

std::string wait_page_target(int port, double timeout, const Event* stop) {
    const auto deadline = after(timeout);
    while (steady::now() < deadline && !(stop && stop->is_set())) {
        Json list;
        bool got = false;
        try {
            list = devtools_json(port, "/json/list", 2.0);
            got = true;
        } catch (const std::exception&) {
            // the browser is still starting, or the answer is no JSON: no list yet
        }
        if (got && list.is_array()) {
            for (const auto& element : list) {
                const Json& target = object_or_throw(element);
                if (lenient::member_text_if_not_null(target, "type") != "page") continue;
                const std::string ws = lenient::member_text_if_not_null(target, "webSocketDebuggerUrl");
                if (!ws.empty() && local_debugger_url(ws, port)) return ws;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    return "";
}

std::unique_ptr<Channel> cdp_connect(const std::string& ws_url, double timeout) {
    // No headers of our own: the handshake carries no Origin.
    return Channel::open(ws_url, {}, timeout);
}

std::string command_frame(long long msg_id, const std::string& method, const Json& params) {
    Json frame = Json::object();
    frame["id"] = msg_id;
    frame["method"] = method;
    frame["params"] = params.is_object() ? params : Json::object();
    return dump_json(frame, kHostDefault);
}

std::optional<Json> cdp_answer(Channel& ws, long long msg_id, const std::string& method, const Json& params,
                               double timeout) {
    try {
        ws.send(command_frame(msg_id, method, params));
    } catch (const std::exception&) {
        return std::nullopt;  // a command that cannot go out is not waited for
    }
    const auto deadline = after(timeout);
    while (steady::now() < deadline) {
        std::string frame;
        try {
            frame = ws.receive();
        } catch (const std::exception&) {
            break;
        }
        if (frame.empty()) break;
        Json msg;
        try {
            msg = parse_json(frame);
        } catch (const JsonError&) {
            continue;
        }
        if (!msg.is_object())
            throw std::runtime_error(std::string("DevTools frame is not an object: ") + py_type_name(msg));
        const auto id = msg.find("id");
        if (id != msg.end() && id->is_number() && !id->is_boolean() && id->get<double>() == static_cast<double>(msg_id))
            return msg;
    }
    return std::nullopt;
}

long long cdp(Channel& ws, long long msg_id, const std::string& method, const Json& params, double timeout) {
    cdp_answer(ws, msg_id, method, params, timeout);
    return msg_id + 1;
}

bool looks_like_login(int port) {
    Json list;
    try {
        list = devtools_json(port, "/json/list", 2.0);
    } catch (const std::exception&) {
        return false;
    }
    if (!list.is_array()) return false;
    for (const auto& element : list) {
        const Json& target = object_or_throw(element);
        if (lenient::member_text_if_not_null(target, "type") != "page") continue;
        const std::string url = py_lower(lenient::member_text_if_not_null(target, "url"));
        if (url.empty()) continue;
        for (const auto& hint : login_url_hints())
            if (url.find(hint) != std::string::npos) return true;
    }
    return false;
}

}  // namespace sh::desk
