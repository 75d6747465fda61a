// app.shipper: the automatic-shipping object of one account.
#include <pybind11/pybind11.h>

#include <memory>

#include "market_apis/market_apis.h"
#include "py/config_store_py.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/gil.h"
#include "py/host_call.h"
#include "py/host_error_py.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/loose_arg_py.h"
#include "py/notifier_py.h"
#include "py/runtime_state_py.h"
#include "py/safety_filter_py.h"
#include "shipper/neighbours.h"
#include "shipper/order_events.h"
#include "shipper/ship_config.h"
#include "shipper/ship_constants.h"
#include "shipper/shipper.h"

namespace pb = pybind11;
using namespace pb::literals;
using sh::Json;
using sh::market::MarketApis;
using sh::py::call_host;
using sh::py::py_text;
using sh::ship::Shipper;

namespace {

using Release = pb::call_guard<pb::gil_scoped_release>;

std::string text_arg(pb::handle obj) {
    return PyUnicode_Check(obj.ptr()) ? sh::py::str_utf8(obj) : sh::py::str_utf8(pb::str(obj));
}
std::string opt_text(pb::handle obj) { return obj.is_none() ? std::string() : text_arg(obj); }

// ---- the host's callables, each taking the GIL for its call

struct PyCallable {
    std::shared_ptr<sh::py::PyRef> fn;
    explicit PyCallable(pb::object obj) : fn(std::make_shared<sh::py::PyRef>(std::move(obj))) {}
};

struct PySendText : PyCallable {
    using PyCallable::PyCallable;
    void operator()(std::string_view cid, std::string_view to, std::string_view text) const {
        call_host("shipper.send", [&] { fn->get()(py_text(cid), py_text(to), py_text(text)); });
    }
};

struct PySendImage : PyCallable {
    using PyCallable::PyCallable;
    bool operator()(std::string_view cid, std::string_view to, std::string_view image) const {
        return call_host("shipper.send_image_fn",
                         [&] { return sh::py::truth(fn->get()(py_text(cid), py_text(to), py_text(image))); });
    }
};

// Only the context's item_id is read; none, or an empty one, is no answer.
struct PyItemProvider : PyCallable {
    using PyCallable::PyCallable;
    std::string operator()(std::string_view key) const {
        return call_host("shipper.user_item_provider", [&] {
            pb::object ctx = fn->get()(py_text(key));
            if (ctx.is_none()) return std::string();
            pb::object id = PyDict_Check(ctx.ptr()) ? ctx.attr("get")("item_id") : pb::getattr(ctx, "item_id", pb::none());
            return sh::py::truth(id) ? text_arg(id) : std::string();
        });
    }
};

// A provider that cannot be called answers nothing, like a missing one.
struct PyBuyerProvider : PyCallable {
    using PyCallable::PyCallable;
    std::string operator()(std::string_view key) const {
        return call_host("shipper.buyer_provider", [&] {
            pb::object f = fn->get();
            if (!PyCallable_Check(f.ptr())) return std::string();
            pb::object answer = f(py_text(key));
            return sh::py::truth(answer) ? text_arg(answer) : std::string();
        });
    }
};

// Core locks are never awaited with the GIL held, however briefly they are held.
template <class Fn>
auto nogil(Fn&& fn) {
    pb::gil_scoped_release release;
    return fn();
}

template <class Adapter, class Fn>
pb::object callable_object(const Fn& fn) {
    if (auto* a = fn.template target<Adapter>()) return a->fn->get();
    return pb::none();
}

// ---- the neighbours, found at every use by importing their module at the call

pb::object import_get(const char* module, const char* getter) {  // GIL held
    try {
        return pb::module_::import(module).attr(getter)();
    } catch (...) {
        return pb::none();
    }
}

class PyLister final : public sh::ship::ListerPort {
public:
    explicit PyLister(pb::object lister) : lister_(std::move(lister)) {}

    std::optional<ApisPair> apis_for(std::string_view account_id) override {
        return call_host("lister._apis_for", [&]() -> std::optional<ApisPair> {
            pb::object answer = lister_.get().attr("_apis_for")(py_text(account_id));
            if (!(PyTuple_Check(answer.ptr()) || PyList_Check(answer.ptr())) || pb::len(answer) != 2)
                return std::nullopt;
            pb::object first = answer[pb::int_(0)];
            std::shared_ptr<MarketApis> apis;
            if (pb::isinstance<MarketApis>(first)) apis = first.cast<std::shared_ptr<MarketApis>>();
            return ApisPair{std::move(apis), opt_text(answer[pb::int_(1)])};
        });
    }
    Json my_items() override {
        return call_host("lister.my_items", [&] { return sh::py::from_py(lister_.get().attr("my_items")()); });
    }
    Json submit_offshelf_from_list(const Json& item_ids, std::string_view account_id) override {
        return call_host("lister.submit_offshelf_from_list", [&] {
            return sh::py::from_py(
                lister_.get().attr("submit_offshelf_from_list")(sh::py::to_py(item_ids), py_text(account_id)));
        });
    }

private:
    sh::py::PyRef lister_;
};

class PyReviewer final : public sh::ship::ReviewerPort {
public:
    explicit PyReviewer(pb::object reviewer) : reviewer_(std::move(reviewer)) {}
    void enqueue_review(std::string_view order_id, std::string_view item_id, std::string_view buyer_id,
                        std::string_view raw_text) override {
        call_host("reviewer.enqueue_review", [&] {
            reviewer_.get().attr("enqueue_review")("order_id"_a = py_text(order_id), "item_id"_a = py_text(item_id),
                                                   "buyer_id"_a = py_text(buyer_id), "raw_text"_a = py_text(raw_text));
        });
    }

private:
    sh::py::PyRef reviewer_;
};

template <class Port, class Adapter>
std::shared_ptr<Port> find_neighbour(const char* module, const char* getter) {
    if (!sh::py::interpreter_alive()) return nullptr;
    pb::gil_scoped_acquire gil;
    pb::object obj = import_get(module, getter);
    if (obj.is_none()) return nullptr;
    return std::make_shared<Adapter>(std::move(obj));
}

sh::ship::Neighbours python_neighbours() {
    return {[] { return find_neighbour<sh::ship::ListerPort, PyLister>("app.lister", "get_lister"); },
            [] { return find_neighbour<sh::ship::ReviewerPort, PyReviewer>("app.reviewer", "get_reviewer"); }};
}

pb::object apis_object(const std::shared_ptr<MarketApis>& apis) { return apis ? pb::cast(apis) : pb::none(); }

template <class T, class Host>
pb::object host_object(const std::shared_ptr<Host>& service) {
    auto py = std::dynamic_pointer_cast<T>(service);
    return py ? py->object() : pb::none();
}

// {(conversation number, signature): stamp}
pb::dict handled_dict(const std::map<sh::ship::EventStamps::Key, double>& stamps) {
    pb::dict out;
    for (const auto& [key, ts] : stamps) out[pb::make_tuple(py_text(key.first), py_text(key.second))] = ts;
    return out;
}

}  // namespace

PYBIND11_MODULE(shipper, m) {
    m.doc() = "Automatic shipping: trade reminders, de-duplication, the review hand-off and the paid-order path.";

    // MarketApis objects cross this module (the lister's pairs, _apis_now).
    pb::module_::import("app.market_apis");
    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::install_py_notifier();
    pb::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const sh::ship::ConfigValueError& e) {
            PyErr_SetString(e.type_error ? PyExc_TypeError : PyExc_ValueError, e.what());
        }
    });

    m.attr("cardpool") = pb::module_::import("app.cardpool");
    try {
        m.attr("notifier_mod") = pb::module_::import("notifier");
    } catch (pb::error_already_set&) {
        m.attr("notifier_mod") = pb::none();
    }
    m.attr("_SEG_DELAY") = sh::ship::kSegDelay;
    {
        pb::object compile = pb::module_::import("re").attr("compile");
        pb::list patterns;
        for (auto p : sh::ship::kItemIdPatterns) patterns.append(compile(std::string(p)));
        m.attr("_ITEM_ID_PATTERNS") = pb::tuple(patterns);
    }

    m.def("_get_lister_safe", [] { return import_get("app.lister", "get_lister"); });
    m.def(
        "_get_apis_safe",
        [](pb::object account_id) {
            const std::string id = opt_text(account_id);
            std::shared_ptr<MarketApis> apis;
            {
                pb::gil_scoped_release release;
                apis = sh::ship::apis_safe(python_neighbours(), id);
            }
            return apis_object(apis);
        },
        "account_id"_a = "");

    pb::class_<Shipper, std::shared_ptr<Shipper>> cls(m, "Shipper");
    cls.def(pb::init([](pb::object config_store, pb::object send_fn, pb::object runtime_state) {
                sh::ship::ShipperServices services;
                services.store = std::make_shared<sh::py::PyConfigStore>(std::move(config_store));
                services.send = PySendText(std::move(send_fn));
                if (!runtime_state.is_none())
                    services.state = std::make_shared<sh::py::PyRuntimeState>(std::move(runtime_state));
                services.neighbours = python_neighbours();
                return std::make_shared<Shipper>(std::move(services));
            }),
            "config_store"_a, "send_fn"_a, "runtime_state"_a);

    // ---- attributes
    cls.def_property_readonly("store", [](const Shipper& s) { return host_object<sh::py::PyConfigStore>(s.store()); })
        .def_property_readonly("send", [](const Shipper& s) { return callable_object<PySendText>(s.send()); })
        .def_property_readonly("state",
                               [](const Shipper& s) { return host_object<sh::py::PyRuntimeState>(s.state()); })
        .def_property(
            "_handled",
            [](Shipper& s) {
                std::map<sh::ship::EventStamps::Key, double> stamps;
                {
                    pb::gil_scoped_release release;
                    stamps = s.handled().snapshot();
                }
                return handled_dict(stamps);
            },
            [](Shipper& s, pb::dict stamps) {
                std::map<sh::ship::EventStamps::Key, double> out;
                for (auto [key, ts] : stamps) {
                    auto pair = key.cast<pb::tuple>();
                    if (pair.size() != 2) throw pb::value_error("_handled keys are (conversation, signature) pairs");
                    out[{text_arg(pair[0]), text_arg(pair[1])}] = ts.cast<double>();
                }
                pb::gil_scoped_release release;
                s.handled().replace(std::move(out));
            })
        .def_property(
            "_last_ship",
            [](const Shipper& s) {
                std::map<std::string, double> stamps;
                {
                    pb::gil_scoped_release release;
                    stamps = s.last_ship();
                }
                pb::dict out;
                for (const auto& [k, v] : stamps) out[py_text(k)] = v;
                return out;
            },
            [](Shipper& s, pb::dict stamps) {
                std::map<std::string, double> in;
                for (auto [k, v] : stamps) in[text_arg(k)] = v.cast<double>();
                pb::gil_scoped_release release;
                s.set_last_ship(std::move(in));
            })
        .def_property(
            "safety", [](const Shipper& s) { return host_object<sh::py::PySafetyFilter>(nogil([&] { return s.safety(); })); },
            [](Shipper& s, pb::object filter) {
                std::shared_ptr<sh::host::SafetyFilter> f;
                if (!filter.is_none()) f = std::make_shared<sh::py::PySafetyFilter>(std::move(filter));
                pb::gil_scoped_release release;
                s.set_safety(std::move(f));
            })
        .def_property_readonly("_user_item_provider",
                               [](const Shipper& s) {
                                   return callable_object<PyItemProvider>(nogil([&] { return s.user_item_provider(); }));
                               })
        .def_property(
            "_last_ident_note", [](const Shipper& s) { return nogil([&] { return s.last_ident_note(); }); },
            [](Shipper& s, pb::handle note) {
                std::string text = opt_text(note);
                pb::gil_scoped_release release;
                s.set_last_ident_note(std::move(text));
            })
        .def_property_readonly("_buyer_provider",
                               [](const Shipper& s) {
                                   return callable_object<PyBuyerProvider>(nogil([&] { return s.buyer_provider(); }));
                               })
        .def_property(
            "_shipped_orders",
            [](Shipper& s) { return sh::py::to_py(nogil([&] { return s.confirm_book().shipped_orders(); })); },
            [](Shipper& s, pb::dict orders) {
                Json value = sh::py::from_py(orders);
                pb::gil_scoped_release release;
                s.confirm_book().set_shipped_orders(std::move(value));
            })
        .def_property(
            "_last_resolved_order",
            [](Shipper& s) -> pb::object {
                auto row = nogil([&] { return s.confirm_book().last_resolved_order(); });
                return row ? sh::py::to_py(*row) : pb::none();
            },
            [](Shipper& s, pb::object row) {
                std::optional<Json> value;
                if (!row.is_none()) value = sh::py::from_py(row);
                pb::gil_scoped_release release;
                s.confirm_book().set_last_resolved_order(std::move(value));
            })
        .def_property(
            "_last_paid_amount", [](Shipper& s) { return nogil([&] { return s.confirm_book().last_paid_amount(); }); },
            [](Shipper& s, double amount) { nogil([&] { s.confirm_book().set_last_paid_amount(amount); return 0; }); })
        // Absent until assigned, as the host's account manager expects.
        .def_property(
            "send_image_fn",
            [](const Shipper& s) -> pb::object {
                auto fn = nogil([&] { return s.send_image_fn(); });
                if (!fn) throw pb::attribute_error("'Shipper' object has no attribute 'send_image_fn'");
                return callable_object<PySendImage>(*fn);
            },
            [](Shipper& s, pb::object fn) {
                sh::ship::SendImage sender;
                if (!fn.is_none()) sender = PySendImage(std::move(fn));
                pb::gil_scoped_release release;
                s.set_send_image_fn(std::move(sender));
            });

    // ---- operations
    cls.def(
           "attach_user_item_provider",
           [](Shipper& s, pb::object provider) {
               sh::ship::UserItemProvider fn;
               if (!provider.is_none()) fn = PyItemProvider(std::move(provider));
               pb::gil_scoped_release release;
               s.attach_user_item_provider(std::move(fn));
           },
           "provider"_a)
        .def(
            "attach_buyer_provider",
            [](Shipper& s, pb::object provider) {
                sh::ship::BuyerProvider fn;
                if (!provider.is_none()) fn = PyBuyerProvider(std::move(provider));
                pb::gil_scoped_release release;
                s.attach_buyer_provider(std::move(fn));
            },
            "provider"_a)
        .def("_label", &Shipper::label, Release())
        .def("_account_id", &Shipper::account_id, Release())
        .def("_apis_now",
             [](const Shipper& s) {
                 std::shared_ptr<MarketApis> apis;
                 {
                     pb::gil_scoped_release release;
                     apis = s.apis_now();
                 }
                 return apis_object(apis);
             })
        .def(
            "_buyer_id",
            [](const Shipper& s, pb::handle user_id, pb::handle cid) {
                const std::string u = opt_text(user_id), c = opt_text(cid);
                pb::gil_scoped_release release;
                return s.buyer_id(u, c);
            },
            "user_id"_a, "cid"_a)
        .def(
            "on_order_event",
            [](Shipper& s, pb::handle reminder, pb::handle user_id, pb::handle cid, pb::handle raw_text) {
                const std::string r = text_arg(reminder), u = text_arg(user_id), c = opt_text(cid),
                                  raw = text_arg(raw_text);
                pb::gil_scoped_release release;
                s.on_order_event(r, u, c, raw);
            },
            "reminder"_a, "user_id"_a, "cid"_a, "raw_text"_a)
        .def(
            "_dedupe",
            [](Shipper& s, pb::handle user_id, pb::handle sig, double window) {
                const std::string u = text_arg(user_id), g = text_arg(sig);
                pb::gil_scoped_release release;
                return s.dedupe(u, g, window);
            },
            "user_id"_a, "sig"_a, "window"_a = 3600)
        .def(
            "_find_item_id",
            [](const Shipper&, pb::handle raw_text) -> pb::object {
                const std::string raw = opt_text(raw_text);
                auto id = sh::ship::find_item_id(raw);
                return id ? pb::object(py_text(*id)) : pb::none();
            },
            "raw_text"_a)
        .def_static(
            "_find_order_id",
            [](pb::str raw_text) -> pb::object {
                auto id = sh::ship::find_order_id(sh::py::str_utf8(raw_text));
                return id ? pb::object(py_text(*id)) : pb::none();
            },
            "raw_text"_a)
        .def(
            "_on_paid",
            [](Shipper& s, pb::handle user_id, pb::handle cid, pb::handle raw_text) {
                const std::string u = text_arg(user_id), c = opt_text(cid), raw = opt_text(raw_text);
                pb::gil_scoped_release release;
                s.on_paid(u, c, raw);
            },
            "user_id"_a, "cid"_a, "raw_text"_a)
        .def(
            "_on_trade_success",
            [](Shipper& s, pb::handle user_id, pb::handle cid, pb::handle raw_text) {
                const std::string u = text_arg(user_id), c = opt_text(cid), raw = opt_text(raw_text);
                pb::gil_scoped_release release;
                s.on_trade_success(u, c, raw);
            },
            "user_id"_a, "cid"_a, "raw_text"_a)
        .def(
            "_ship_image",
            [](Shipper& s, pb::handle cid, pb::handle user_id, pb::handle image, pb::handle item_id) {
                const std::string c = opt_text(cid), u = opt_text(user_id), img = opt_text(image),
                                  item = opt_text(item_id);
                pb::gil_scoped_release release;
                s.ship_image(c, u, img, item);
            },
            "cid"_a, "user_id"_a, "image"_a, "item_id"_a)
        .def(
            "_should_hold",
            [](Shipper& s, pb::handle user_id) {
                const std::string u = opt_text(user_id);
                pb::gil_scoped_release release;
                return s.should_hold(u);
            },
            "user_id"_a);
    // ---- identification
    cls.def(
           "_item_from_context",
           [](Shipper& s, pb::handle user_id, pb::handle cid) -> pb::object {
               const std::string u = opt_text(user_id), c = opt_text(cid);
               std::optional<std::string> id;
               {
                   pb::gil_scoped_release release;
                   id = s.item_from_context(u, c);
               }
               return id ? pb::object(py_text(*id)) : pb::none();
           },
           "user_id"_a, "cid"_a = pb::none())
        .def(
            "_recover_item_id",
            [](Shipper& s, pb::handle user_id, pb::handle raw_text, pb::handle cid) -> pb::object {
                const std::string u = opt_text(user_id), raw = opt_text(raw_text), c = opt_text(cid);
                std::optional<std::string> id;
                {
                    pb::gil_scoped_release release;
                    id = s.recover_item_id(u, raw, c);
                }
                return id ? pb::object(py_text(*id)) : pb::none();
            },
            "user_id"_a, "raw_text"_a, "cid"_a = pb::none())
        .def("_guess_item_id",
             [](Shipper& s) -> pb::object {
                 std::optional<std::string> id;
                 {
                     pb::gil_scoped_release release;
                     id = s.guess_item_id();
                 }
                 return id ? pb::object(py_text(*id)) : pb::none();
             })
        .def(
            "_identify_diag",
            [](Shipper& s, pb::handle user_id, pb::handle cid) {
                const std::string u = opt_text(user_id), c = opt_text(cid);
                pb::gil_scoped_release release;
                return s.identify_diag(u, c);
            },
            "user_id"_a, "cid"_a = pb::none())
        .def(
            "_check_item_online",
            [](Shipper& s, pb::handle item_id) {
                const std::string id = opt_text(item_id);
                std::pair<bool, std::string> answer;
                {
                    pb::gil_scoped_release release;
                    answer = s.check_item_online(id);
                }
                return pb::make_tuple(answer.first, py_text(answer.second));
            },
            "item_id"_a);
    cls.def_static("_get_lister_safe", [] { return import_get("app.lister", "get_lister"); });
}
