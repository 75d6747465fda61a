// app.live_link: the live messaging client of one seller account.
#include <pybind11/pybind11.h>

#include "live_link/bindings.h"
#include "live_link/im_protocol.h"
#include "py/base_dir_py.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/module_docs.h"
#include "py/notifier_py.h"
#include "py/repr_py.h"

namespace pb = pybind11;

PYBIND11_MODULE(live_link, m) {
    sh::py::ModuleDocs docs(m,
                            "The live messaging client of one account: the IM WebSocket connection with its token, "
                            "sync and keep-alive, the dispatch of pushes (chat messages, trade reminders), buyer and "
                            "item tracking, the automatic reply pipeline and the sending of texts and pictures.");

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

    docs.value(m, "WS_URL", "str", "The address of the IM WebSocket gateway.") = sh::live::ws_url();
    docs.value(m, "UA", "str", "The browser User-Agent the connection presents.") = sh::live::kImUserAgent;
    docs.value(m, "NON_TEXT_MARKERS", "tuple[str, ...]",
               "Message texts that stand for a non-text message (picture, file, ...).") =
        pb::make_tuple("[图片]", "[文件]", "[视频]", "[语音]", "[商品]", "[卡片]", "[订单]");

    // The chat port, registered once here beside the one class that
    // implements it (the client has other C++ bases, hence the annotation).
    pb::class_<sh::ports::ChatPort, std::shared_ptr<sh::ports::ChatPort>>(
        m, "_ChatPort", "What other deliverables use of an account's live chat.");
    sh::live::ClientClass cls(
        m, "DivuziDidova", pb::multiple_inheritance(),
        docs.cls("The live messaging client of one account, built without connecting. Its connection runs on the "
                 "thread \"xianyu-ws\"; every method may be called from any thread."));
    sh::live::bind_client(m, cls, docs);
    sh::live::bind_operations(cls, docs);
    sh::live::bind_buyers(cls, docs);
    sh::live::bind_sending(cls, docs);
    sh::live::bind_replies(cls, docs);
    sh::py::bind_repr<sh::live::DivuziDidova>(
        cls,
        [](const sh::live::DivuziDidova& c) {
            using sh::py::repr_bool;
            using sh::py::repr_text;
            return "account_id=" + repr_text(c.account_id()) + " account_name=" + repr_text(c.account_name()) +
                   " myid=" + repr_text(c.myid()) + " running=" + repr_bool(c.loop_alive()) +
                   " ever_connected=" + repr_bool(c.ever_connected());
        },
        docs.fn("(self) -> str",
                "Names the account (id, name, user id) and whether the loop runs; never the cookie or the token."));

    // The live clients' loops end with the interpreter, until the clients
    // stop through the registry of background work (py/exit_hook.h) too.
    pb::module_::import("atexit").attr("register")(
        pb::cpp_function([] { sh::py::without_gil([] { sh::live::stop_all_clients(1.0); }); }));
}
