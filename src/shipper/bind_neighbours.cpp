// app.shipper: the lister and the reviewer, found by importing their
// modules at the call, and the module functions that look them up.
#include "base/background.h"
#include "market_apis/bind_client.h"
#include "ports/review_queue.h"
#include "py/gil.h"
#include "py/host_call.h"
#include "py/host_text_py.h"
#include "shipper/bindings.h"

namespace sh::ship {

namespace pb = pybind11;
using namespace pb::literals;
using market::MarketApis;
using py::call_host;
using py::py_text;

namespace {

// module.getter(), or None when the import or the call fails. GIL held.
pb::object import_get(const char* module, const char* getter) {
    pb::object found = pb::none();
    bg::run_quietly([&] { found = pb::module_::import(module).attr(getter)(); });
    return found;
}

class PyLister final : public ListerPort {
public:
    explicit PyLister(pb::object lister) : lister_(std::move(lister)) {}

    std::optional<ApisPair> apis_for(std::string_view account_id) override {
        return call_host("lister._apis_for", [&]() -> std::optional<ApisPair> {
            pb::object answer = lister_.get().attr("_apis_for")(py_text(account_id));
            if (!(PyTuple_Check(answer.ptr()) || PyList_Check(answer.ptr())) || pb::len(answer) != 2)
                return std::nullopt;
            pb::object first = answer[pb::int_(0)];
            return ApisPair{market::client_or_null(first), py::opt_text(answer[pb::int_(1)])};
        });
    }
    Json my_items() override {
        return call_host("lister.my_items", [&] { return py::from_py(lister_.get().attr("my_items")()); });
    }
    Json submit_offshelf_from_list(const Json& item_ids, std::string_view account_id) override {
        return call_host("lister.submit_offshelf_from_list", [&] {
            return py::from_py(
                lister_.get().attr("submit_offshelf_from_list")(py::to_py(item_ids), py_text(account_id)));
        });
    }

private:
    py::PyRef lister_;
};

class PyReviewer final : public ReviewerPort {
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
    py::PyRef reviewer_;
};

// The reviewer the host created (app.reviewer's own instance) is reached in
// C++ through its queue port, so the order worker queues without the GIL.
class CoreReviewer final : public ReviewerPort {
public:
    explicit CoreReviewer(std::shared_ptr<ports::ReviewQueue> queue) : queue_(std::move(queue)) {}
    void enqueue_review(std::string_view order_id, std::string_view item_id, std::string_view buyer_id,
                        std::string_view raw_text) override {
        queue_->enqueue_review(order_id, item_id, buyer_id, raw_text);
    }

private:
    std::shared_ptr<ports::ReviewQueue> queue_;
};

// A lookup through the host: none, without a log line, once the interpreter
// is going away (call_host refuses then).
template <class Fn>
auto look_up(const char* what, Fn&& fn) -> decltype(fn()) {
    try {
        return call_host(what, std::forward<Fn>(fn));
    } catch (const host::HostError&) {
        return nullptr;
    }
}

// app.reviewer's get_reviewer(): its own Reviewer through the port; whatever
// else the host put under that name (a stand-in) through Python.
std::shared_ptr<ReviewerPort> find_reviewer() {
    return look_up("app.reviewer.get_reviewer", [&]() -> std::shared_ptr<ReviewerPort> {
        pb::object obj = import_get("app.reviewer", "get_reviewer");
        if (obj.is_none()) return nullptr;
        if (auto queue = ports::review_queue()) {
            bool own = false;
            bg::run_quietly([&] { own = pb::isinstance(obj, pb::module_::import("app.reviewer").attr("Reviewer")); });
            if (own) return std::make_shared<CoreReviewer>(std::move(queue));
        }
        return std::make_shared<PyReviewer>(std::move(obj));
    });
}

template <class Port, class Adapter>
std::shared_ptr<Port> find_neighbour(const char* module, const char* getter) {
    return look_up(getter, [&]() -> std::shared_ptr<Port> {
        pb::object obj = import_get(module, getter);
        if (obj.is_none()) return nullptr;
        return std::make_shared<Adapter>(std::move(obj));
    });
}

}  // namespace

Neighbours python_neighbours() {
    return {[] { return find_neighbour<ListerPort, PyLister>("app.lister", "get_lister"); },
            [] { return find_reviewer(); }};
}

pb::object lister_object() { return import_get("app.lister", "get_lister"); }

pb::object apis_object(const std::shared_ptr<MarketApis>& apis) { return apis ? pb::cast(apis) : pb::none(); }

void bind_neighbours(pb::module_& m) {
    m.def("_get_lister_safe", &lister_object);
    m.def(
        "_get_apis_safe",
        [](pb::handle account_id) {
            const std::string id = py::opt_text(account_id);
            return apis_object(py::without_gil([&] { return apis_safe(python_neighbours(), id); }));
        },
        "account_id"_a = "");
}

}  // namespace sh::ship
