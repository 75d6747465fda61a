#pragma once
// The DevTools client of the verification run: the debugging port, the wait
// for the browser's page target, the command channel and one command on it,
// and the login-page test. Stateless; every operation blocks its caller.
//
// DevTools stays on this machine: every request goes to 127.0.0.1, the
// channel sends no Origin header, and a command-channel address whose host is
// not loopback or whose port is not the debugging port counts as missing.
// Every wait here is a network wait in real seconds.
//
// Threads: any thread; a channel is used by the thread that opened it.
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "net/websocket_channel.h"

namespace sh::desk {

using Channel = net::WebSocketChannel;

// The first port of [start, start + 39] on which nothing accepts a loopback
// connection; `start` when all are taken. Throws when no socket can be made.
int pick_port(int start = 9333);
// GET http://127.0.0.1:port + path within `timeout` real seconds, the body
// read as JSON whatever the status; throws on any failure.
Json devtools_json(int port, const std::string& path, double timeout);
// The address of the first page target with a usable command channel, or ""
// when none appeared within `timeout` (or once `stop` is set). Throws for a
// list element that is not an object.
std::string wait_page_target(int port, double timeout = 20.0, const Event* stop = nullptr);
// Opens a command channel (no Origin header); `timeout` bounds the handshake
// and every later receive. Failures reach the caller.
std::unique_ptr<Channel> cdp_connect(const std::string& ws_url, double timeout = 8.0);
// The command frame {"id", "method", "params"} in the host's default JSON form.
std::string command_frame(long long msg_id, const std::string& method, const Json& params);
// Sends one command and waits for the answer with its id; msg_id + 1 in
// every case. Throws only for a frame that is JSON but not an object.
long long cdp(Channel& ws, long long msg_id, const std::string& method, const Json& params = Json(),
              double timeout = 8.0);
// The same, handing out the answer (an error answer included); none when it
// could not be sent or no answer came in time.
std::optional<Json> cdp_answer(Channel& ws, long long msg_id, const std::string& method, const Json& params = Json(),
                               double timeout = 8.0);
// True when a page target's address holds a login hint.
bool looks_like_login(int port);
// Whether a command-channel address is usable for this port: ws:// to a
// loopback host at exactly that port.
bool local_debugger_url(const std::string& url, int port);

}  // namespace sh::desk
