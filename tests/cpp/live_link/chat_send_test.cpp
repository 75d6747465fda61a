// Text and picture messages into a buyer's conversation, against a real
// loopback IM server and a real loopback upload gateway.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "base/json.h"
#include "host/base_dir.h"
#include "live_link/chat_peers.h"
#include "live_link/chat_send.h"
#include "market_apis/market_apis.h"
#include "support/memory_config_store.h"

using namespace sh;
using namespace sh::live;
using sh::testing::MemoryConfigStore;
namespace fs = std::filesystem;

namespace {

// A base directory of its own, installed as the host's for one test.
struct TempBase {
    fs::path dir;
    TempBase() {
        // The process id and the object's address keep parallel test runs, and several objects in
        // one process, out of each other's directories.
        dir = fs::temp_directory_path() /
              ("h8-chat-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(dir);
        // The service is global to the process, so only one TempBase should be alive at a time.
        host::set_base_dir_service(std::make_shared<host::FixedBaseDir>(dir.string()));
    }
    ~TempBase() {
        // The host lets go of the directory before it is deleted. Removal reports through an error
        // code because a destructor must not throw.
        host::set_base_dir_service(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path images() const { return dir / "data" / "images"; }
    // Creates missing parent folders. The stream is a temporary that closes at the end of its
    // statement, so the file is complete when the path is returned.
    std::string write(const fs::path& p, const std::string& bytes) const {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
};

// Only the API host is redirected to the local gateway; the web origin is pinned because the
// upload test compares the Origin and Referer headers with it.
market::MarketEndpoints endpoints_at(const std::string& gateway) {
    market::MarketEndpoints e = market::MarketEndpoints::from_settings();
    e.mtop_host = gateway;
    e.web_origin = "https://www.goofish.com";
    return e;
}

// A ChatSender with everything it needs, starting without a connection. Its link captures this
// object and reads socket and seller whenever it is called, so a test can connect or change the
// seller after construction; for the same reason the object must stay where it was built.
struct Sender {
    std::shared_ptr<MemoryConfigStore> store = std::make_shared<MemoryConfigStore>();
    std::shared_ptr<net::WebSocket> socket;
    // Starts equal to the unb value in the cookies below.
    std::string seller = "2200";  // whose connection the socket is
    std::shared_ptr<market::MarketApis> apis;
    std::unique_ptr<ChatSender> chat;
    // The default gateway serves tests that never get as far as an upload.
    explicit Sender(const std::string& gateway = "http://127.0.0.1:9")
        : apis(std::make_shared<market::MarketApis>("unb=2200; cookie2=abc; _m_h5_tk=tok_1", endpoints_at(gateway))) {
        chat = std::make_unique<ChatSender>(store, apis, ChatLink{[this] { return OpenSocket{socket, seller}; }, {}});
    }
};

}  // namespace

TEST(ChatFrames, SendFrameLayoutIsExactAndAscii) {
    const std::string content = text_content("你好 😀");
    EXPECT_EQ(content, R"({"contentType": 1, "text": {"text": "\u4f60\u597d \ud83d\ude00"}})");
    EXPECT_EQ(
        image_content("https://img/x.png"),
        R"({"contentType": 2, "image": {"pics": [{"type": 0, "url": "https://img/x.png", "width": 0, "height": 0}]}})");
    // The suffix is added without looking whether it is there already, so c1@goofish turns into
    // c1@goofish@goofish.
    EXPECT_EQ(send_frame("12 0", "-17", "c1@goofish", "UEFZ", "buyer", "me"),
              R"({"lwp": "/r/MessageSend/sendByReceiverScope", "headers": {"mid": "12 0"}, "body": [)"
              R"({"uuid": "-17", "cid": "c1@goofish@goofish", "conversationType": 1, "content": {"contentType": 101, )"
              R"("custom": {"type": 1, "data": "UEFZ"}}, "redPointPolicy": 0, "extension": {"extJson": "{}"}, )"
              R"("ctx": {"appVersion": "1.0", "platform": "web"}, "mtags": {}, "msgReadStatusSetting": 1}, )"
              R"({"actualReceivers": ["buyer@goofish", "me@goofish"]}]})");
}

// The name becomes a segment of the upload URL, as in /h5/mtop.idle.chat.upload/1.0/, so anything
// that could alter the path, query or fragment is refused. Dots are fine inside a name but not in
// front or doubled, and the last bad case covers a trailing newline.
TEST(ChatFrames, UploadApiMustBeAPlainName) {
    for (const char* ok : {"mtop.taobao.idle.chat.upload", "mtop_x-1.y"}) EXPECT_TRUE(is_plain_api_name(ok)) << ok;
    for (const char* bad : {"", "../../x", "a/b", "a?b=1", "a#x", "a%2F", ".hidden", "a..b", "a b", "名字", "x\n"})
        EXPECT_FALSE(is_plain_api_name(bad)) << bad;
}

TEST(ChatSend, TextAndLinkPictureReachTheServerInTheSendFrame) {
    chatpeers::ImPeer im;
    Sender s;
    // EXPECT_THROW checks only the type, so the inner catch compares the text and throws again for
    // the outer check.
    EXPECT_THROW(
        {
            try {
                s.chat->send_text("c1", "buyer", "x");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "连接尚未建立，无法发送消息");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW(s.chat->send_image("c1", "buyer", "https://img.example/a.png"), std::runtime_error);

    // The link hands out this socket from the next send on; the ChatSender is not rebuilt.
    s.socket = im.ws;
    s.chat->send_text("c1", "buyer", "亲，在的");
    // A link goes out unchanged, without an upload and without any API configured.
    EXPECT_TRUE(s.chat->send_image("c2@goofish", "buyer", "https://img.example/a.png"));
    // Waiting for both frames also fixes their order: the text was sent first and is frame 0.
    const auto frames = im.frames(2);
    ASSERT_EQ(frames.size(), 2u);
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // the comparison.
    for (const auto& f : frames)
        for (unsigned char c : f) ASSERT_LT(c, 0x80);
    const Json text = parse_json(frames[0]);
    EXPECT_EQ(text["lwp"], "/r/MessageSend/sendByReceiverScope");
    EXPECT_EQ(text["body"][0]["cid"], "c1@goofish");
    // The second receiver is the seller that the link reported along with the socket.
    EXPECT_EQ(text["body"][1]["actualReceivers"], Json::array({"buyer@goofish", "2200@goofish"}));
    EXPECT_EQ(chatpeers::frame_content(frames[0]), (Json{{"contentType", 1}, {"text", {{"text", "亲，在的"}}}}));
    const Json image = parse_json(frames[1]);
    EXPECT_EQ(image["body"][0]["cid"], "c2@goofish@goofish");
    EXPECT_EQ(chatpeers::frame_content(frames[1])["image"]["pics"][0]["url"], "https://img.example/a.png");

    // A closed connection: the socket's own error, and the lock is free again.
    im.close_and_wait();
    EXPECT_THROW(s.chat->send_text("c1", "buyer", "late"), net::WebSocketError);
    EXPECT_TRUE(s.chat->send_lock().try_lock());
    s.chat->send_lock().unlock();
}

// The optional last argument names the seller a message was made for, and it is compared with the
// seller of the connection at the moment of sending.
TEST(ChatSend, AMessageMadeForOneSellerGoesOutOnlyOnThatSellersConnection) {
    chatpeers::ImPeer im;
    Sender s;
    s.socket = im.ws;
    s.chat->send_text("c1", "buyer", "同一个卖家", std::string("2200"));
    // The new id begins with the old one, so a comparison by prefix would let the old messages
    // through.
    s.seller = "2200456";  // the socket now belongs to another seller's login
    const std::string refused = "这个账号的登录已从闲鱼号 2200 换成闲鱼号 2200456，这条消息没有发出";
    // Text and picture sends must both refuse; the picture is a link, so no upload can fail before
    // the seller check.
    for (const auto& send : std::vector<std::function<void()>>{
             [&] { s.chat->send_text("c2", "buyer", "晚到的回复", std::string("2200")); },
             [&] { s.chat->send_image("c2", "buyer", "https://img.example/a.png", std::string("2200")); }}) {
        try {
            send();
            ADD_FAILURE() << "a message made for the old seller went out";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), refused);
        }
    }
    s.chat->send_text("c3", "buyer", "现在发的");  // made for no seller in particular
    const auto frames = im.frames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(chatpeers::frame_content(frames[0])["text"]["text"], "同一个卖家");
    EXPECT_EQ(chatpeers::frame_content(frames[1])["text"]["text"], "现在发的");
    // The refused ones never reached the socket (they came before this one);
    // the frame names the seller whose connection carries it.
    EXPECT_EQ(parse_json(frames[1])["body"][1]["actualReceivers"], Json::array({"buyer@goofish", "2200456@goofish"}));
}

// A link passes through, an existing absolute path is used as it is, and otherwise only the last
// path component counts, looked up in the image folder. An empty result means no picture was
// found.
TEST(ChatPictures, ResolvesReferencesAndNeverLeavesTheImageFolder) {
    TempBase base;
    const std::string abs_file = base.write(base.dir / "elsewhere" / "abs.png", "A");
    base.write(base.images() / "cat.png", "C");
    const std::string in_folder = (base.images() / "cat.png").string();
    // Backslashes must be read as separators, so this spelling has to lead to the same file.
    std::string backslashed = abs_file;
    for (char& c : backslashed)
        if (c == '/') c = '\\';

    EXPECT_EQ(ChatSender::resolve_image(""), "");
    EXPECT_EQ(ChatSender::resolve_image("https://x/y.png"), "https://x/y.png");
    EXPECT_EQ(ChatSender::resolve_image("HTTPS://x/cat.png"), in_folder);  // capitals: a path, by its file name
    EXPECT_EQ(ChatSender::resolve_image(abs_file), abs_file);
    EXPECT_EQ(ChatSender::resolve_image(backslashed), abs_file);
    // The directories in front are dropped: some/sub/cat.png is looked up as cat.png.
    EXPECT_EQ(ChatSender::resolve_image("some/sub/cat.png"), in_folder);
    EXPECT_EQ(ChatSender::resolve_image("/no/such/dir/cat.png"), in_folder);
    EXPECT_EQ(ChatSender::resolve_image("missing.png"), "");
    // The last component of each is "..", "." or nothing, none of which names a file in the
    // folder.
    for (const char* escape : {"..", "sub/..", "sub\\..", ".", "images/"})
        EXPECT_EQ(ChatSender::resolve_image(escape), "") << escape;

    fs::remove_all(base.images());
    EXPECT_EQ(ChatSender::images_dir(), base.images().string());  // made again when missing
    EXPECT_TRUE(fs::is_directory(base.images()));
}

// The gateway hands out its answers in order, one per upload, so each upload below belongs to the
// answer at the same position and cannot be moved alone.
TEST(ChatPictures, UploadsLocalFilesThroughTheConfiguredGatewayApi) {
    TempBase base;
    base.write(base.images() / "cat.png", std::string("\x89PNG\r\n", 6) + "body");
    std::vector<chatpeers::HttpPeer::Answer> answers = {
        {200,
         R"({"ret": ["SUCCESS::调用成功"], "data": {"cdnUrl": "https://cdn/cat.png"}})",
         {{"Set-Cookie", "evil=1; Path=/"}}},
        {200, R"({"ret": ["SUCCESS::ok"], "data": {"url": "", "picUrl": "https://cdn/pic.png"}})", {}},
        {200, R"({"ret": ["SUCCESS::ok"], "data": {"url": 12345}})", {}},
        {200, R"({"ret": ["FAIL_SYS::busy"], "data": {"url": "https://cdn/no.png"}})", {}},
        {200, R"({"ret": ["SUCCESS::ok"], "data": {"width": 3}})", {}},
        {200, R"({"ret": ["SUCCESS::ok"], "data": "oops"})", {}},
        {500, "<html>busy</html>", {}},
    };
    size_t next = 0;
    // Past the end the last answer repeats instead of indexing beyond the list. The gateway is
    // declared before the sender so that it is destroyed after it, since its destructor waits for
    // an open client connection to end.
    chatpeers::HttpPeer gateway(
        [&](const chatpeers::HttpSeen&) { return answers[std::min(next++, answers.size() - 1)]; });
    chatpeers::ImPeer im;
    Sender s(gateway.base());
    s.socket = im.ws;

    // Not configured, blank, or not a plain name: nothing is uploaded.
    for (const Json& api : {Json(), Json("   "), Json(false), Json("../../evil?x=")}) {
        // The API name is read from the store at upload time, so an update takes effect on the
        // same sender.
        s.store->update(Json{{"advanced", {{"image_upload_api", api}}}});
        EXPECT_EQ(s.chat->upload_image("cat.png"), "") << api.dump();
    }
    EXPECT_TRUE(gateway.seen().empty());
    try {
        // The API name is still the refused one here, so the upload yields no link and nothing is
        // sent. The error quotes the reference as it was given, backslash included.
        s.chat->send_image("c1", "buyer", "dir\\cat.png");
        FAIL() << "expected the picture-preparation error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "图片准备失败（dir\\cat.png），请检查图片是否存在及上传接口配置");
    }

    // The blanks around the name are trimmed, as the request target checked below shows.
    s.store->update(Json{{"advanced", {{"image_upload_api", "  mtop.idle.chat.upload  "}}}});
    EXPECT_TRUE(s.chat->send_image("c1", "buyer", "cat.png"));
    // The failed send above left no frame, so this picture is frame 0, carrying the link from
    // cdnUrl.
    EXPECT_EQ(chatpeers::frame_content(im.frames(1)[0])["image"]["pics"][0]["url"], "https://cdn/cat.png");
    // An empty url is passed over in favour of picUrl.
    EXPECT_EQ(s.chat->upload_image("cat.png"), "https://cdn/pic.png");
    // A numeric link is accepted and turned into text.
    EXPECT_EQ(s.chat->upload_image("cat.png"), "12345");
    EXPECT_EQ(s.chat->upload_image("cat.png"), "");  // ret without SUCCESS
    EXPECT_EQ(s.chat->upload_image("cat.png"), "");  // no link in data
    EXPECT_EQ(s.chat->upload_image("cat.png"), "");  // data of the wrong shape
    EXPECT_EQ(s.chat->upload_image("cat.png"), "");  // not JSON

    const auto seen = gateway.seen();
    // One request from send_image and six from the direct uploads: a failed answer is not tried
    // again, and the refused API names added none.
    ASSERT_EQ(seen.size(), 7u);
    const auto& first = seen[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/h5/mtop.idle.chat.upload/1.0/");
    EXPECT_EQ(first.header("origin"), "https://www.goofish.com");
    EXPECT_EQ(first.header("referer"), "https://www.goofish.com/im");
    EXPECT_EQ(first.header("user-agent"), s.apis->session()->default_header("user-agent"));
    EXPECT_EQ(first.header("cookie"), "unb=2200; cookie2=abc; _m_h5_tk=tok_1");
    EXPECT_FALSE(first.has_header("accept-language"));  // the session's other defaults stay home
    // Searched rather than compared, because the multipart boundary follows the type.
    EXPECT_NE(first.header("content-type").find("multipart/form-data"), std::string::npos);
    EXPECT_NE(first.body.find("name=\"file\""), std::string::npos);
    // The bytes outside ASCII and the line break must arrive in the form body unchanged.
    EXPECT_NE(first.body.find(std::string("\x89PNG\r\n", 6) + "body"), std::string::npos);
    EXPECT_FALSE(s.apis->session()->cookies().get("evil"));  // the answer's cookies are not kept
}
