/*
 * Builds the JSON frames that carry a text or a picture into a conversation and hands them to the
 * account's open socket. A send first takes the socket with its seller, then makes a content,
 * wraps it as base64 inside a frame and writes that under the send lock. A picture is first
 * resolved to a web link or a local path, and a local file is uploaded to get a link. No link
 * comes back as an empty string, which send_image turns into an exception.
 */
#include "live_link/chat_send.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "base/base64.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "host/base_dir.h"
#include "live_link/notice_texts.h"
#include "market_apis/upload_answer.h"
#include "net/http_session.h"
#include "proto_utils/identifiers.h"

namespace sh::live {

namespace {

namespace fs = std::filesystem;

// Callers pass bare ids; send_frame appends this to the conversation id and to both receivers, so
// 123 goes out as 123@goofish.
constexpr std::string_view kSuffix = "@goofish";

// Paths arrive as UTF-8; on Windows they must become wide paths to name
// files with non-ASCII names at all.
fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }
std::string path_text(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

bool is_web_link(std::string_view ref) { return ref.starts_with("http://") || ref.starts_with("https://"); }

// A file name that stays inside the folder it is joined to.
bool is_plain_file_name(std::string_view name) {
    // The two dot names are refused by name because each equals its own filename() and would pass
    // the comparison below.
    if (name.empty() || name == "." || name == "..") return false;
    const fs::path p = utf8_path(name);
    // A drive prefix such as C:x counts as a root on Windows, where joining it could replace the
    // folder; a/b fails because its filename() is just b.
    return !p.has_root_path() && p == p.filename();
}

std::string read_file_bytes(const std::string& path) {
    const fs::path p = utf8_path(path);
    std::error_code ec;
    // Asked first because some platforms let a directory be opened as a stream and fail only on
    // reading. With the error code, a missing path merely answers false here and is reported by
    // the failed open.
    if (fs::is_directory(p, ec)) throw std::runtime_error("[Errno 21] Is a directory: " + py_repr_str(path));
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("[Errno 2] No such file or directory: " + py_repr_str(path));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("读取失败: " + py_repr_str(path));
    return bytes;
}

// Gives a=1; b=2 for two cookies and an empty string for an empty jar, which upload_file takes as
// the sign to send no Cookie header.
std::string cookie_header(const net::CookieJar& jar) {
    std::string out;
    for (const auto& [name, value] : jar.flatten()) {
        if (!out.empty()) out += "; ";
        out += name + "=" + value;
    }
    return out;
}

std::string picture_error(std::string_view image) {
    return "图片准备失败（" + std::string(image) + "），请检查图片是否存在及上传接口配置";
}

}  // namespace

// ---- frames

std::string frame_json(const Json& value) { return dump_json(value, kHostDefault); }

std::string text_content(std::string_view text) {
    Json content = Json::object();
    content["contentType"] = 1;
    content["text"] = Json{{"text", std::string(text)}};
    return frame_json(content);
}

std::string image_content(std::string_view url) {
    Json pic = Json::object();
    pic["type"] = 0;
    pic["url"] = std::string(url);
    pic["width"] = 0;
    pic["height"] = 0;
    Json content = Json::object();
    content["contentType"] = 2;
    content["image"] = Json{{"pics", Json::array({pic})}};
    return frame_json(content);
}

// The payload ends up at content.custom.data of the message. The body holds the message first and
// the receivers second, and the receivers name the sender as well as the buyer.
std::string send_frame(std::string_view mid, std::string_view uuid, std::string_view cid, std::string_view payload,
                       std::string_view to_user_id, std::string_view my_id) {
    Json custom = Json::object();
    custom["type"] = 1;
    custom["data"] = std::string(payload);
    Json content = Json::object();
    content["contentType"] = 101;
    content["custom"] = std::move(custom);
    Json ctx = Json::object();
    ctx["appVersion"] = "1.0";
    ctx["platform"] = "web";

    Json message = Json::object();
    message["uuid"] = std::string(uuid);
    message["cid"] = std::string(cid) + std::string(kSuffix);
    message["conversationType"] = 1;
    message["content"] = std::move(content);
    message["redPointPolicy"] = 0;
    message["extension"] = Json{{"extJson", "{}"}};
    message["ctx"] = std::move(ctx);
    message["mtags"] = Json::object();
    message["msgReadStatusSetting"] = 1;

    Json receivers = Json::object();
    receivers["actualReceivers"] =
        Json::array({std::string(to_user_id) + std::string(kSuffix), std::string(my_id) + std::string(kSuffix)});

    Json frame = Json::object();
    frame["lwp"] = "/r/MessageSend/sendByReceiverScope";
    frame["headers"] = Json{{"mid", std::string(mid)}};
    frame["body"] = Json::array({std::move(message), std::move(receivers)});
    return frame_json(frame);
}

bool is_plain_api_name(std::string_view name) {
    if (name.empty() || name.size() > 200) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(name.front())) return false;
    for (char c : name)
        if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
    // Single dots are allowed, so a.b passes while a..b does not.
    return name.find("..") == std::string_view::npos;
}

// ---- sending

ChatSender::ChatSender(std::shared_ptr<host::ConfigStore> store, std::shared_ptr<market::MarketApis> apis,
                       ChatLink link)
    : store_(std::move(store)), apis_(std::move(apis)), link_(std::move(link)) {}

// Needs a socket that open_socket has passed, since ws is used without a null test. The sender
// named in the frame is the seller kept with that socket, so the two agree even if the client
// reconnects meanwhile.
void ChatSender::send_payload(const OpenSocket& socket, std::string_view cid, std::string_view to_user_id,
                              const std::string& content) {
    const std::string payload = base64_encode(content);
    const std::string mid = proto::generate_mid();
    const std::string uuid = proto::generate_uuid();
    const std::string frame = send_frame(mid, uuid, cid, payload, to_user_id, socket.seller);
    std::lock_guard lk(send_lock_);
    socket.ws->send(frame);
}

OpenSocket ChatSender::open_socket(const std::optional<std::string>& seller) const {
    // Asked before the socket because a stopped client still holds its last, closed one; the null
    // test below would not catch that.
    if (link_.stopped && link_.stopped()) throw std::runtime_error(std::string(kNotConnected) + kStoppedReason);
    OpenSocket socket = link_.socket ? link_.socket() : OpenSocket{};
    if (!socket.ws) throw std::runtime_error(kNotConnected);
    // Made for another login's buyer: on this connection it would reach a
    // conversation this seller does not have, in this seller's name.
    if (seller && *seller != socket.seller)
        throw std::runtime_error(seller_switch_text(*seller, socket.seller) + "，这条消息没有发出");
    return socket;
}

void ChatSender::send_text(std::string_view cid, std::string_view to_user_id, std::string_view text,
                           const std::optional<std::string>& seller) {
    const OpenSocket socket = open_socket(seller);
    send_payload(socket, cid, to_user_id, text_content(text));
    log_info("已发送消息 -> 会话 {}", cid);
}

bool ChatSender::send_image(std::string_view cid, std::string_view to_user_id, std::string_view image,
                            const std::optional<std::string>& seller) {
    // Taken before the upload, so a missing connection or a wrong seller fails before any file is
    // sent. The shared pointer keeps this socket alive through the upload, and the frame goes to
    // it even if a newer connection has opened by then.
    const OpenSocket socket = open_socket(seller);
    const std::string url = upload_image(image);
    if (url.empty()) throw std::runtime_error(picture_error(image));
    send_payload(socket, cid, to_user_id, image_content(url));
    log_info("已发送图片消息 -> 会话 {}", cid);
    return true;
}

// ---- pictures

std::string ChatSender::images_dir() {
    const fs::path dir = utf8_path(host::base_dir_or_cwd()) / "data" / "images";
    std::error_code ec;
    fs::create_directories(dir, ec);  // a folder that cannot be made just finds nothing
    return path_text(dir);
}

std::string ChatSender::resolve_image(std::string_view image) {
    if (image.empty()) return "";
    if (is_web_link(image)) return std::string(image);
    std::string norm(image);
    for (char& c : norm)
        if (c == '\\') c = '/';
    std::error_code ec;
    const fs::path direct = utf8_path(norm);
    // A folder passes this test too; read_file_bytes refuses it later.
    if (direct.is_absolute() && fs::exists(direct, ec)) return norm;
    // From here just the last part counts: old/place/cat.png is looked up as cat.png in the image
    // folder, and a reference ending in a slash leaves an empty name, which is refused.
    const size_t cut = norm.rfind('/');
    const std::string name = cut == std::string::npos ? norm : norm.substr(cut + 1);
    if (!is_plain_file_name(name)) return "";
    const fs::path candidate = utf8_path(images_dir()) / utf8_path(name);
    return fs::exists(candidate, ec) ? path_text(candidate) : std::string();
}

std::string ChatSender::upload_image(std::string_view image) {
    const std::string resolved = resolve_image(image);
    if (resolved.empty()) {
        log_warning("图片不存在或无法解析: {}", image);
        return "";
    }
    // Returned before the settings are read, so web links work with no upload API configured.
    if (is_web_link(resolved)) return resolved;

    Json advanced;
    try {
        advanced = store_->section("advanced");
    } catch (const std::exception&) {
        advanced = Json::object();
    }
    std::string api;
    if (advanced.is_object()) {
        const auto it = advanced.find("image_upload_api");
        if (it != advanced.end() && lenient::is_present(*it)) api = std::string(py_strip(lenient::host_text(*it)));
    }
    if (api.empty()) {
        log_warning(
            "未配置图片上传接口（advanced.image_upload_api），图片消息暂不可用；请先在真机抓包确认上传接口后填入");
        return "";
    }
    if (!is_plain_api_name(api)) {
        log_warning("图片上传接口名称无效（advanced.image_upload_api 只能是接口名）: {}", py_repr_str(api));
        return "";
    }
    // Failed reads, network errors and malformed answers end here as an empty string; send_image
    // then throws its own picture error.
    try {
        return upload_file(resolved, api);
    } catch (const std::exception& e) {
        log_warning("图片上传异常: {}", e.what());
    }
    return "";
}

// Throws when the file cannot be read or the answer has the wrong shape, but returns an empty
// string when the gateway reports no success or names no link.
std::string ChatSender::upload_file(const std::string& path, const std::string& api) {
    const market::MarketEndpoints& endpoints = apis_->endpoints();
    net::HttpRequest req;
    req.method = "POST";
    req.url = endpoints.mtop_host + "/h5/" + api + "/1.0/";
    const std::shared_ptr<net::HttpSession>& account = apis_->session();
    req.headers = {{"origin", endpoints.web_origin},
                   {"referer", endpoints.web_origin + "/im"},
                   {"user-agent", account->default_header("user-agent")}};
    const std::string cookies = cookie_header(account->cookies());
    if (!cookies.empty()) req.headers.emplace_back("Cookie", cookies);
    net::MultipartPart part;
    part.name = "file";
    part.filename = market::upload_file_name(path);
    part.content_type = market::upload_content_type(market::upload_extension(part.filename));
    part.data = read_file_bytes(path);
    req.multipart.push_back(std::move(part));
    req.connect_timeout = kChatUploadTimeout;
    req.read_timeout = kChatUploadTimeout;

    // A request of its own: none of the session's other headers, and what the
    // answer sets does not reach the account's cookie jar.
    net::HttpSession one_off;
    const Json answer = one_off.send(req).json();
    if (!answer.is_object())
        throw std::runtime_error("上传返回不是 JSON 对象: " +
                                 std::string(utf8_prefix(lenient::host_text(answer), 200)));

    const auto ret_it = answer.find("ret");
    // A missing ret reads as an empty list, whose text lacks SUCCESS, so such an answer counts as
    // a failed upload.
    const std::string ret_text = lenient::host_text(ret_it == answer.end() ? Json::array() : *ret_it);
    if (ret_text.find("SUCCESS") == std::string::npos) {
        log_warning("图片上传失败: {}", utf8_prefix(ret_text, 200));
        return "";
    }
    const auto data_it = answer.find("data");
    // Absent data becomes an empty object and ends in the warning after the loop; data that is
    // present but no object throws.
    const Json data = data_it == answer.end() || !lenient::is_present(*data_it) ? Json::object() : *data_it;
    if (!data.is_object())
        throw std::runtime_error("上传返回的 data 不是对象: " +
                                 std::string(utf8_prefix(lenient::host_text(data), 200)));
    // The order decides: with both url and picUrl present, url is returned.
    for (const char* key : {"url", "picUrl", "imageUrl", "fileUrl", "cdnUrl"}) {
        const auto it = data.find(key);
        if (it != data.end() && lenient::is_present(*it)) return lenient::host_text(*it);
    }
    log_warning("图片上传返回中未找到 URL 字段: {}", utf8_prefix(lenient::host_text(data), 200));
    return "";
}

}  // namespace sh::live
