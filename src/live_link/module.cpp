// app.live_link: the live messaging client of one seller account.
#include <pybind11/pybind11.h>

#include <memory>

#include "live_link/divuzi_didova.h"
#include "live_link/im_protocol.h"
#include "live_link/buyer_tracking.h"
#include "live_link/chat_send.h"
#include "live_link/item_context.h"
#include "live_link/reply_pipeline.h"
#include "py/ai_agent_py.h"
#include "py/base_dir_py.h"
#include "py/config_store_py.h"
#include "py/credential_errors.h"
#include "py/host_error_py.h"
#include "py/json_py.h"
#include "py/notifier_py.h"
#include "py/order_receiver_py.h"
#include "py/runtime_state_py.h"
#include "py/safety_filter_py.h"

namespace pb = pybind11;
using namespace pb::literals;
using sh::live::DivuziDidova;

namespace {

using Release = pb::call_guard<pb::gil_scoped_release>;
using Client = std::shared_ptr<DivuziDidova>;

std::string text_arg(pb::handle obj) {
    return PyUnicode_Check(obj.ptr()) ? sh::py::str_utf8(obj) : sh::py::str_utf8(pb::str(obj));
}

// A cookie argument: None and other false-like values are no cookie.
std::string cookie_arg(pb::handle obj) {
    if (PyUnicode_Check(obj.ptr())) return sh::py::str_utf8(obj);
    const int truth = PyObject_IsTrue(obj.ptr());
    if (truth < 0) throw pb::error_already_set();
    return truth ? sh::py::str_utf8(pb::str(obj)) : std::string();
}

// The connection thread as the host looks at it.
struct LoopThread {
    Client client;
};

// One of the client's two steering flags.
struct LoopFlag {
    Client client;
    bool restart;  // _force_restart, else _stop
};

// A text argument that may be missing: None is the empty text.
std::string opt_text(pb::handle obj) { return obj.is_none() ? std::string() : text_arg(obj); }

pb::object optional_record(const std::optional<sh::Json>& value) {
    return value ? sh::py::to_py(*value) : pb::none();
}

template <class T, class Host>
pb::object host_object(const std::shared_ptr<Host>& service) {
    auto py = std::dynamic_pointer_cast<T>(service);
    return py ? py->object() : pb::none();
}

}  // namespace

PYBIND11_MODULE(live_link, m) {
    m.doc() = "The live messaging client: IM connection, pushes, trade reminders and automatic replies.";

    // Types this module hands out (ReplyRules, MarketApis) and the credential
    // exceptions' translation come from their own modules.
    pb::module_::import("app.proto_utils");
    pb::module_::import("app.market_apis");
    pb::module_::import("app.reply_rules");
    sh::py::ensure_credential_errors();
    sh::py::register_host_error_translator();
    sh::py::install_py_notifier();
    sh::py::install_py_base_dir();

    m.attr("WS_URL") = sh::live::ws_url();
    m.attr("UA") = sh::live::kImUserAgent;
    m.attr("NON_TEXT_MARKERS") = pb::make_tuple("[图片]", "[文件]", "[视频]", "[语音]", "[商品]", "[卡片]", "[订单]");

    pb::class_<LoopThread>(m, "_LoopThread")
        .def("is_alive", [](const LoopThread& t) { return t.client->loop_alive(); }, Release())
        .def_property_readonly("name", [](const LoopThread&) { return sh::live::kLoopThreadName; })
        .def_property_readonly("daemon", [](const LoopThread&) { return true; });

    pb::class_<LoopFlag>(m, "_LoopFlag").def(
        "is_set",
        [](const LoopFlag& f) { return f.restart ? f.client->restart_requested() : f.client->stop_requested(); });

    pb::class_<DivuziDidova, Client> cls(m, "DivuziDidova");
    cls.def(pb::init([](pb::object config_store, pb::object state, pb::object cookie) {
                auto store = std::make_shared<sh::py::PyConfigStore>(config_store);
                std::shared_ptr<sh::py::PyRuntimeState> runtime;
                if (!state.is_none()) runtime = std::make_shared<sh::py::PyRuntimeState>(state);
                std::string cookie_text = cookie_arg(cookie);
                sh::live::ClientServices services;
                services.store = store;
                services.state = runtime;
                services.make_ai = [store]() -> std::shared_ptr<sh::host::AiAgent> {
                    pb::gil_scoped_acquire gil;
                    return sh::py::make_host_ai_agent(store->object());
                };
                services.make_safety = [store]() -> std::shared_ptr<sh::host::SafetyFilter> {
                    pb::gil_scoped_acquire gil;
                    return sh::py::make_host_safety_filter(store->object());
                };
                pb::gil_scoped_release release;
                return std::make_shared<DivuziDidova>(std::move(services), std::move(cookie_text));
            }),
            "config_store"_a, "state"_a, "cookie"_a = "");

    // ---- attributes
    cls.def_property_readonly("store", [](const DivuziDidova& c) { return host_object<sh::py::PyConfigStore>(c.store()); })
        .def_property_readonly("state",
                               [](const DivuziDidova& c) { return host_object<sh::py::PyRuntimeState>(c.state()); })
        .def_property("account_id", &DivuziDidova::account_id,
                      [](DivuziDidova& c, pb::handle v) { c.set_account_id(text_arg(v)); })
        .def_property("account_name", &DivuziDidova::account_name,
                      [](DivuziDidova& c, pb::handle v) { c.set_account_name(text_arg(v)); })
        .def_property_readonly("reply_rules", &DivuziDidova::reply_rules)
        .def_property_readonly("ai", [](const DivuziDidova& c) { return host_object<sh::py::PyAiAgent>(c.ai()); })
        .def_property_readonly("safety",
                               [](const DivuziDidova& c) { return host_object<sh::py::PySafetyFilter>(c.safety()); })
        .def_property(
            "shipper",
            [](const DivuziDidova& c) -> pb::object {
                const auto receiver = c.shipper();
                if (!receiver) return pb::none();
                auto py = std::dynamic_pointer_cast<sh::py::PyOrderReceiver>(receiver);
                return py ? py->object() : pb::none();
            },
            [](DivuziDidova& c, pb::object receiver) {
                if (receiver.is_none()) return c.set_shipper(nullptr);
                if (!pb::hasattr(receiver, "on_order_event"))
                    throw pb::type_error("shipper must have an on_order_event method");
                c.set_shipper(std::make_shared<sh::py::PyOrderReceiver>(std::move(receiver)));
            })
        .def_property(
            "_cookie", &DivuziDidova::cookie, [](DivuziDidova& c, pb::handle v) { c.set_cookie(cookie_arg(v)); })
        .def_property_readonly("apis", &DivuziDidova::apis)
        .def_property_readonly("myid", &DivuziDidova::myid)
        .def_property_readonly("device_id", &DivuziDidova::device_id)
        .def_property_readonly("_token", &DivuziDidova::token)
        .def_property_readonly("_last_token_refresh", &DivuziDidova::last_token_refresh)
        .def_property_readonly("_last_activity", &DivuziDidova::last_activity)
        .def_property_readonly("_ever_connected", &DivuziDidova::ever_connected)
        .def_property_readonly("_stop", [](const Client& c) { return LoopFlag{c, false}; })
        .def_property_readonly("_force_restart", [](const Client& c) { return LoopFlag{c, true}; })
        .def_property_readonly("_thread",
                               [](const Client& c) -> pb::object {
                                   bool started;
                                   {
                                       pb::gil_scoped_release release;
                                       started = c->thread_started();
                                   }
                                   return started ? pb::cast(LoopThread{c}) : pb::none();
                               })
        .def_property_readonly("_chat_cids",
                               [](const DivuziDidova& c) {
                                   sh::Json cids;
                                   {
                                       pb::gil_scoped_release release;
                                       cids = c.tracker().chat_cids_json();
                                   }
                                   pb::dict out;
                                   for (const auto& [buyer, entry] : cids.items())
                                       out[sh::py::to_py(buyer)] = pb::make_tuple(sh::py::to_py(entry.at(0)),
                                                                                  sh::py::to_py(entry.at(1)));
                                   return out;
                               })
        .def_property_readonly("_user_item", [](const DivuziDidova& c) {
            sh::Json items;
            {
                pb::gil_scoped_release release;
                items = c.tracker().user_items_json();
            }
            return sh::py::to_py(items);
        });

    // ---- operations
    cls.def("_label", &DivuziDidova::label, Release())
        .def("start", &DivuziDidova::start, Release())
        .def("ensure_started", &DivuziDidova::ensure_started, Release())
        .def("stop", &DivuziDidova::stop, Release())
        .def(
            "apply_cookie",
            [](DivuziDidova& c, pb::handle cookies_str) {
                const std::string text = cookie_arg(cookies_str);
                pb::gil_scoped_release release;
                c.apply_cookie(text);
            },
            "cookies_str"_a)
        .def(
            "_wait_or_restart",
            [](const DivuziDidova& c, double seconds) {
                pb::gil_scoped_release release;
                c.wait_or_restart(seconds);
            },
            "seconds"_a)
        .def(
            "_dispatch",
            [](DivuziDidova& c, pb::handle message) {
                const sh::Json value = sh::py::from_py(message);
                pb::gil_scoped_release release;
                c.dispatch(value);
            },
            "message"_a)
        .def("_drain_orders", &DivuziDidova::drain_orders, Release());

    // ---- buyers and their items
    cls.def(
           "get_user_item",
           [](DivuziDidova& c, pb::handle user_id, pb::handle cid) {
               const std::string u = opt_text(user_id), k = opt_text(cid);
               std::optional<sh::Json> ctx;
               {
                   pb::gil_scoped_release release;
                   ctx = c.get_user_item(u, k);
               }
               return optional_record(ctx);
           },
           "user_id"_a, "cid"_a = pb::none())
        .def(
            "buyer_id_of",
            [](const DivuziDidova& c, pb::handle key) {
                const std::string k = opt_text(key);
                pb::gil_scoped_release release;
                return c.buyer_id_of(k);
            },
            "key"_a)
        .def(
            "_resolve_cid",
            [](const DivuziDidova& c, pb::handle user_id, pb::object fallback) -> pb::object {
                const std::string u = opt_text(user_id);
                std::optional<std::string> cid;
                {
                    pb::gil_scoped_release release;
                    cid = c.tracker().resolve_cid(u);
                }
                return cid ? pb::cast(*cid) : fallback;
            },
            "user_id"_a, "fallback"_a = pb::none())
        .def(
            "_sender_of_cid",
            [](const DivuziDidova& c, pb::handle cid) -> pb::object {
                const std::string k = opt_text(cid);
                std::optional<std::string> buyer;
                {
                    pb::gil_scoped_release release;
                    buyer = c.tracker().sender_of_cid(k);
                }
                return buyer ? pb::cast(*buyer) : pb::none();
            },
            "cid"_a)
        .def_static(
            "_extract_item",
            [](pb::handle message) -> pb::object {
                const sh::Json value = sh::py::from_py(message);
                std::optional<sh::live::ItemHit> hit;
                {
                    pb::gil_scoped_release release;
                    hit = sh::live::extract_item(value);
                }
                if (!hit) return pb::none();
                pb::dict out;
                out["item_id"] = hit->item_id;
                out["title"] = hit->title;
                return out;
            },
            "message"_a)
        .def(
            "_track_user_item",
            [](DivuziDidova& c, pb::handle user_id, pb::handle message, pb::handle alias) {
                const std::string u = opt_text(user_id), a = opt_text(alias);
                const sh::Json value = sh::py::from_py(message);
                pb::gil_scoped_release release;
                c.tracker().track_user_item(u, value, a);
            },
            "user_id"_a, "message"_a, "alias"_a = pb::none())
        .def(
            "_get_item_plan",
            [](const DivuziDidova& c, pb::handle item_id) {
                const sh::Json id = sh::py::from_py(item_id);
                sh::Json plan;
                {
                    pb::gil_scoped_release release;
                    plan = c.item_plan(id);
                }
                return sh::py::to_py(plan);
            },
            "item_id"_a)
        .def(
            "_get_item_desc",
            [](const DivuziDidova& c, pb::handle item_id) {
                const sh::Json id = sh::py::from_py(item_id);
                pb::gil_scoped_release release;
                return c.item_desc(id);
            },
            "item_id"_a)
        .def(
            "_get_item_talk",
            [](const DivuziDidova& c, pb::handle item_id) {
                const sh::Json id = sh::py::from_py(item_id);
                pb::gil_scoped_release release;
                return c.item_talk(id);
            },
            "item_id"_a)
        .def_static(
            "_brief",
            [](pb::handle node, std::int64_t cap) {
                const sh::Json value = sh::py::from_py(node);
                pb::gil_scoped_release release;
                return sh::live::brief(value, cap);
            },
            "node"_a, "cap"_a = sh::live::kBriefCap);

    // ---- sending
    cls.def(
           "send_text",
           [](DivuziDidova& c, pb::handle cid, pb::handle to_user_id, pb::handle text) {
               const std::string k = text_arg(cid), to = text_arg(to_user_id), t = text_arg(text);
               pb::gil_scoped_release release;
               c.send_text(k, to, t);
           },
           "cid"_a, "to_user_id"_a, "text"_a)
        .def(
            "send_image",
            [](DivuziDidova& c, pb::handle cid, pb::handle to_user_id, pb::handle image) {
                const std::string k = text_arg(cid), to = text_arg(to_user_id), i = opt_text(image);
                pb::gil_scoped_release release;
                return c.send_image(k, to, i);
            },
            "cid"_a, "to_user_id"_a, "image"_a)
        .def(
            "upload_image",
            [](DivuziDidova& c, pb::handle image) {
                const std::string i = opt_text(image);
                pb::gil_scoped_release release;
                return c.chat().upload_image(i);
            },
            "image"_a)
        .def(
            "resolve_image",
            [](const DivuziDidova&, pb::handle image) {
                const std::string i = opt_text(image);
                pb::gil_scoped_release release;
                return sh::live::ChatSender::resolve_image(i);
            },
            "image"_a)
        .def("_images_dir", [](const DivuziDidova&) { return sh::live::ChatSender::images_dir(); }, Release());

    // ---- the automatic reply pipeline
    cls.attr("_REPLY_TYPES") = sh::py::to_py(sh::live::reply_types());
    cls.def(
           "_auto_reply",
           [](DivuziDidova& c, pb::handle cid, pb::handle sender_id, pb::handle content) {
               const std::string k = opt_text(cid), s = opt_text(sender_id), t = opt_text(content);
               pb::gil_scoped_release release;
               c.auto_reply(k, s, t);
           },
           "cid"_a, "sender_id"_a, "content"_a)
        .def(
            "_ai_reply",
            [](DivuziDidova& c, pb::handle cid, pb::handle sender_id, pb::handle content, pb::handle item,
               pb::handle dec) {
                const std::string k = opt_text(cid), s = opt_text(sender_id), t = opt_text(content);
                const sh::Json i = sh::py::from_py(item), d = sh::py::from_py(dec);
                pb::gil_scoped_release release;
                c.replies().ai_reply(k, s, t, i, d);
            },
            "cid"_a, "sender_id"_a, "content"_a, "item"_a = pb::none(), "dec"_a = pb::none())
        .def(
            "_send_decision",
            [](DivuziDidova& c, pb::handle cid, pb::handle sender_id, pb::handle content, pb::handle item,
               pb::handle dec, bool from_ai_fallback) {
                const std::string k = opt_text(cid), s = opt_text(sender_id), t = opt_text(content);
                const sh::Json i = sh::py::from_py(item), d = sh::py::from_py(dec);
                pb::gil_scoped_release release;
                c.replies().send_decision(k, s, t, i, d, from_ai_fallback);
            },
            "cid"_a, "sender_id"_a, "content"_a, "item"_a, "dec"_a, "from_ai_fallback"_a = false)
        .def(
            "_rule_or_default_reply",
            [](DivuziDidova& c, pb::handle cid, pb::handle sender_id, pb::handle content, pb::handle item) {
                const std::string k = opt_text(cid), s = opt_text(sender_id), t = opt_text(content);
                std::optional<sh::Json> i;
                if (!item.is_none()) i = sh::py::from_py(item);
                pb::gil_scoped_release release;
                c.replies().rule_or_default_reply(k, s, t, i);
            },
            "cid"_a, "sender_id"_a, "content"_a, "item"_a = pb::none())
        .def("_wait_ai_idle", [](DivuziDidova& c) { c.replies().wait_ai_idle(); }, Release());

    // ---- the admin dry runs
    cls.def(
           "test_reply",
           [](DivuziDidova& c, pb::handle text) {
               const std::string t = opt_text(text);
               sh::Json r;
               {
                   pb::gil_scoped_release release;
                   r = c.test_reply(t);
               }
               return sh::py::to_py(r);
           },
           "text"_a)
        .def(
            "_item_ctx",
            [](const DivuziDidova& c, pb::handle item_id) {
                const sh::Json id = sh::py::from_py(item_id);
                sh::Json r;
                {
                    pb::gil_scoped_release release;
                    r = c.item_ctx(id);
                }
                return sh::py::to_py(r);
            },
            "item_id"_a)
        .def(
            "test_item_plan",
            [](DivuziDidova& c, pb::handle item_id, pb::handle text, pb::handle with_ai) {
                const sh::Json id = sh::py::from_py(item_id), t = sh::py::from_py(text);
                const int truth = PyObject_IsTrue(with_ai.ptr());
                if (truth < 0) throw pb::error_already_set();
                sh::Json r;
                {
                    pb::gil_scoped_release release;
                    r = c.test_item_plan(id, t, truth != 0);
                }
                return sh::py::to_py(r);
            },
            "item_id"_a, "text"_a, "with_ai"_a = false);

    // Background loops end with the interpreter: stop them before it goes.
    pb::module_::import("atexit").attr("register")(pb::cpp_function([] {
        pb::gil_scoped_release release;
        sh::live::stop_all_clients(1.0);
    }));
}
