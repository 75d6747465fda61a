#pragma once
// The client's outgoing chat messages: text and pictures into a buyer's
// conversation, one send frame each over the account's IM connection, and the
// picture references behind them (web links, local files, files of the chat
// image folder), local pictures uploaded through the gateway API that the
// seller configures (advanced.image_upload_api).
//
// Sends of one account come from the connection thread and the AI workers at
// once; they serialise on the send lock, which is held only while the frame
// is handed to the socket: the ids, the payload and any upload are done
// before it is taken, so a slow upload never holds up another send.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "host/config_store.h"
#include "market_apis/market_apis.h"
#include "net/websocket.h"

namespace sh::live {

inline constexpr const char* kNotConnected = "连接尚未建立，无法发送消息";
// After the client's stop() its last socket is closed: the send says why.
inline constexpr const char* kStoppedReason = "（客户端已停止）";
inline constexpr double kChatUploadTimeout = 30;  // seconds

// The message contents (JSON text in the frame's form) and the send frame.
std::string text_content(std::string_view text);
std::string image_content(std::string_view url);
// mid and uuid: fresh identifiers; payload: base64 of the content's UTF-8.
std::string send_frame(std::string_view mid, std::string_view uuid, std::string_view cid, std::string_view payload,
                       std::string_view to_user_id, std::string_view my_id);
// The frame's layout: ", " and ": ", every non-ASCII character escaped, so
// the frame is pure ASCII.
std::string frame_json(const Json& value);

// Whether a configured upload API name may go into the URL path: letters,
// digits, ".", "_" and "-", starting with a letter or digit; nothing that
// could add a path segment, a query or an escape.
bool is_plain_api_name(std::string_view name);

// The socket a send goes out on, and the seller whose connection it is.
struct OpenSocket {
    std::shared_ptr<net::WebSocket> ws;  // null before the first connection attempt
    std::string seller;                  // the user id the connection was opened as ("" for none)
};

// What the sender needs of the client.
struct ChatLink {
    // The socket of the latest connection attempt with its seller, read
    // together once per send.
    std::function<OpenSocket()> socket;
    // True between the client's stop() and its next start.
    std::function<bool()> stopped;
};

class ChatSender {
public:
    ChatSender(std::shared_ptr<host::ConfigStore> store, std::shared_ptr<market::MarketApis> apis, ChatLink link);

    // Return once the frame has been handed to the socket; the frame names
    // the socket's seller as the sender. RuntimeError (std::runtime_error)
    // kNotConnected before the first connection attempt, kNotConnected +
    // kStoppedReason while the client is stopped; the socket's own
    // WebSocketError when it refuses the write.
    // `seller`: the seller (user id) the message was made for; it goes out
    // only on a connection of that seller, else RuntimeError "<the switch
    // (seller_switch_text)>，这条消息没有发出". None: on whichever is open.
    void send_text(std::string_view cid, std::string_view to_user_id, std::string_view text,
                   const std::optional<std::string>& seller = std::nullopt);
    // Also "图片准备失败（<image>），请检查图片是否存在及上传接口配置" when
    // no link can be had for the picture. Returns true.
    bool send_image(std::string_view cid, std::string_view to_user_id, std::string_view image,
                    const std::optional<std::string>& seller = std::nullopt);

    // The picture's link: a web link as it is, a local file uploaded; "" when
    // none can be had (logged as a warning).
    std::string upload_image(std::string_view image);
    // A web link unchanged; an existing absolute path (backslashes made
    // slashes); else the file of that name in the chat image folder; else "".
    static std::string resolve_image(std::string_view image);
    // base directory / data / images, created when missing.
    static std::string images_dir();

    std::mutex& send_lock() { return send_lock_; }

private:
    // The socket a send for `seller` goes out on, or the RuntimeError that
    // says why none.
    OpenSocket open_socket(const std::optional<std::string>& seller) const;
    void send_payload(const OpenSocket& socket, std::string_view cid, std::string_view to_user_id,
                      const std::string& content);
    std::string upload_file(const std::string& path, const std::string& api);

    std::shared_ptr<host::ConfigStore> store_;
    std::shared_ptr<market::MarketApis> apis_;
    ChatLink link_;
    std::mutex send_lock_;
};

}  // namespace sh::live
