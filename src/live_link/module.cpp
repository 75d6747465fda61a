// app.live_link: the live messaging client of one seller account.
#include <pybind11/pybind11.h>

#include "live_link/bindings.h"
#include "live_link/im_protocol.h"
#include "py/api_table.h"
#include "py/base_dir_py.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/notifier_py.h"

namespace pb = pybind11;

PYBIND11_MODULE(live_link, m) {
    const sh::py::ModuleApi module_api(m);
    m.doc() = "The live messaging client: IM connection, pushes, trade reminders and automatic replies.";

    // Types this module hands out (ReplyRules, MarketApis) come from their own
    // modules, and so do the translations of the errors of the cores it runs
    // (proto_utils, reply_rules, item_plans): loaded first, whatever the host
    // imported before.
    pb::module_::import("app.proto_utils");
    pb::module_::import("app.market_apis");
    pb::module_::import("app.reply_rules");
    pb::module_::import("app.item_plans");
    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::install_py_notifier();
    sh::py::install_py_base_dir();

    m.attr("WS_URL") = sh::live::ws_url();
    m.attr("UA") = sh::live::kImUserAgent;
    m.attr("NON_TEXT_MARKERS") = pb::make_tuple("[图片]", "[文件]", "[视频]", "[语音]", "[商品]", "[卡片]", "[订单]");

    // The chat port, registered once here beside the one class that
    // implements it (the client has other C++ bases, hence the annotation).
    pb::class_<sh::ports::ChatPort, std::shared_ptr<sh::ports::ChatPort>>(
        m, "_ChatPort", "What other deliverables use of an account's live chat.");
    sh::live::ClientClass cls(m, "DivuziDidova", pb::multiple_inheritance());
    sh::live::bind_client(m, cls);
    sh::live::bind_operations(cls);
    sh::live::bind_buyers(cls);
    sh::live::bind_sending(cls);
    sh::live::bind_replies(cls);

    // The live clients' loops end with the interpreter, until the clients
    // stop through the registry of background work (py/exit_hook.h) too.
    pb::module_::import("atexit").attr("register")(
        pb::cpp_function([] { sh::py::without_gil([] { sh::live::stop_all_clients(1.0); }); }));
}
