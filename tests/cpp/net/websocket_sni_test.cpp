// The TLS handshake names the server (SNI) for a host name, as shared and
// name-routed front ends require; an address is never sent as a name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <openssl/ssl.h>

#include "net/loopback_tls.h"
#include "net/websocket.h"
#include "net/ws_test_server.h"

using namespace sh::net;
using namespace std::chrono_literals;

namespace {

std::mutex g_names_mutex;
std::vector<std::string> g_names;  // the server name of each handshake ("" when none)

int record_server_name(SSL* ssl, int*, void*) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    std::lock_guard lk(g_names_mutex);
    g_names.emplace_back(name ? name : "");
    return SSL_TLSEXT_ERR_OK;
}

struct EnvVar {
    std::string name;
    EnvVar(std::string n, const std::string& v) : name(std::move(n)) { setenv(name.c_str(), v.c_str(), 1); }
    ~EnvVar() { unsetenv(name.c_str()); }
};

// Opens one connection and waits for it to end; true when it opened.
bool connect_once(const std::string& url) {
    std::mutex m;
    std::condition_variable cv;
    bool opened = false, closed = false;
    WebSocketOptions o;
    o.url = url;
    WebSocketHandlers h;
    h.on_open = [&] {
        std::lock_guard lk(m);
        opened = true;
    };
    h.on_message = [](const std::string&) {};
    h.on_error = [](const std::string&) {};
    h.on_close = [&](std::optional<int>, std::optional<std::string>) {
        std::lock_guard lk(m);
        closed = true;
        cv.notify_all();
    };
    auto ws = WebSocket::create(o, h);
    std::thread t([&] { ws->run(); });
    {
        std::unique_lock lk(m);
        cv.wait_for(lk, 10s, [&] { return closed; });
    }
    ws->close();
    t.join();
    return opened;
}

}  // namespace

TEST(WebSocketTls, SendsTheHostNameButNeverAnAddress) {
    wstest::LoopbackTls tls("ws_sni_");
    SSL_CTX_set_tlsext_servername_callback(tls.server.native_handle(), record_server_name);
    wstest::Server server([](wstest::Conn& c) { c.close(1000); }, &tls.server);
    const std::string port = std::to_string(server.port());
    EnvVar resolve("STALLHAND_RESOLVE", "im.test.local:" + port + ":127.0.0.1");
    EnvVar ca("STALLHAND_EXTRA_CA_FILE", tls.ca_file);

    EXPECT_TRUE(connect_once("wss://im.test.local:" + port + "/"));
    EXPECT_TRUE(connect_once("wss://127.0.0.1:" + port + "/"));
    {
        std::lock_guard lk(g_names_mutex);
        EXPECT_EQ(g_names, (std::vector<std::string>{"im.test.local", ""}));
    }
}
