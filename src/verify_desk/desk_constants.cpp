#include "verify_desk/desk_constants.h"

#include "base/market_settings.h"
#include "base/settings.h"

namespace sh::desk {

int first_port() {
    const std::string text = setting("STALLHAND_DEVTOOLS_PORT", "");
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return kFirstPort;
    const int port = std::stoi(text);
    return port >= 1 && port + kPortWindow <= 65536 ? port : kFirstPort;
}

std::string goofish_im() { return market_settings::web_origin() + "/im"; }

const std::vector<std::string>& login_url_hints() {
    static const std::vector<std::string> hints = {"login.taobao.com", "passport.", "passport.goofish.com",
                                                   "/login",           "havana",    "login_"};
    return hints;
}

const char* const ERR_NO_EDGE =
    "未找到本机 Edge 浏览器。可从 https://www.microsoft.com/edge 安装后重试，或在闲鱼网页版完成验证后手动更新 Cookie。";
const char* const MSG_NEED_LOGIN =
    "浏览器当前停在登录页：请先在这个窗口**扫码登录闲鱼**，登录后如果弹出滑块/二次验证，把它过掉即可 —— "
    "程序会自动读取新凭证并恢复账号。（这一步只需你操作浏览器，界面这边什么都不用点）";
const char* const MSG_WAIT = "请在那个浏览器窗口里完成滑块验证…（本窗口请勿关闭）";
const char* const kBusyText = "已有一个验证窗口在处理中，请先等它结束或取消";
const char* const kNoAccountText = "账号不存在";

const std::vector<std::pair<std::string, std::string>>& stages() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"idle", "未开始"},
        {"launching", "正在启动浏览器…"},
        {"waiting", "请在浏览器窗口完成滑块验证…"},
        {"need_login", "浏览器里还没登录，请先扫码登录"},
        {"captured", "已获取新凭证，正在重启连接…"},
        {"done", "处理成功，账号已恢复"},
        {"timeout", "等待超时，请重试"},
        {"error", "处理失败"},
        {"cancelled", "已取消"},
    };
    return table;
}

std::string stage_default(std::string_view stage) {
    for (const auto& [name, message] : stages())
        if (name == stage) return message;
    return std::string(stage);
}

std::vector<std::string> cookie_domains() {
    return {market_settings::cookie_domain(), market_settings::parent_cookie_domain()};
}

}  // namespace sh::desk
