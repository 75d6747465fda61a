// app.shipper: the host's senders and providers as the core's functions.
#include "py/gil.h"
#include "py/host_call.h"
#include "py/host_text_py.h"
#include "shipper/bindings.h"
#include "shipper/chat_link.h"

namespace sh::ship {

namespace pb = pybind11;
using py::call_host;
using py::py_text;

namespace {

// ---- any host callable, called with the GIL taken for its call

struct PyCallable {
    std::shared_ptr<py::PyRef> fn;
    explicit PyCallable(pb::object obj) : fn(std::make_shared<py::PyRef>(std::move(obj))) {}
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
                         [&] { return py::truth(fn->get()(py_text(cid), py_text(to), py_text(image))); });
    }
};

// Only the context's item_id is read; none, or a false one, is no answer.
struct PyItemProvider : PyCallable {
    using PyCallable::PyCallable;
    std::string operator()(std::string_view key) const {
        return call_host("shipper.user_item_provider", [&] {
            pb::object ctx = fn->get()(py_text(key));
            if (ctx.is_none()) return std::string();
            pb::object id = PyDict_Check(ctx.ptr()) ? ctx.attr("get")("item_id")
                                                    : pb::getattr(ctx, "item_id", pb::none());
            return py::truth(id) ? py::text(id) : std::string();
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
            return py::truth(answer) ? py::text(answer) : std::string();
        });
    }
};

// ---- the live client's own operation, called in C++ (chat_link.h)

// The client behind `fn` when `fn` is its own operation `name` as its class
// defines it: a bound method of a chat port whose function is that class's
// built-in one (not a Python override, not another method in its place).
std::shared_ptr<ports::ChatPort> own_client_of(pb::handle fn, const char* name) {
    if (!PyMethod_Check(fn.ptr())) return nullptr;
    const pb::handle self = PyMethod_GET_SELF(fn.ptr());
    const pb::handle func = PyMethod_GET_FUNCTION(fn.ptr());
    if (!PyCFunction_Check(func.ptr()) || !pb::isinstance<ports::ChatPort>(self)) return nullptr;
    // pybind11 hands a class's method out as the instancemethod it keeps.
    const pb::object own = pb::getattr(pb::type::handle_of(self), name, pb::none());
    if (!PyInstanceMethod_Check(own.ptr()) || !func.is(pb::handle(PyInstanceMethod_GET_FUNCTION(own.ptr()))))
        return nullptr;
    return self.cast<std::shared_ptr<ports::ChatPort>>();
}

template <class Fn, class Adapter>
Fn function_of(pb::object fn, const char* own_name, Fn (*direct)(std::weak_ptr<ports::ChatPort>)) {
    if (auto client = own_client_of(fn, own_name)) return direct(client);
    return Adapter(std::move(fn));
}

// What the host sees of a function: the callable it gave, or, for the
// client's own operation (given by the host or wired by the account
// manager), that method of the client while the client lives. The client's
// class keeps its C++ object alive through enable_shared_from_this, so the
// port's pointer is handed out as the client itself.
template <class Adapter, class Chat, class Fn>
pb::object object_behind(const Fn& fn) {
    if (auto* a = fn.template target<Adapter>()) return a->fn->get();
    if (auto* c = fn.template target<Chat>()) {
        const auto client = c->chat.lock();
        if (!client) return pb::none();
        return pb::getattr(pb::cast(client), Chat::name);
    }
    return pb::none();
}

}  // namespace

SendText send_text_of(pb::object fn) {
    return function_of<SendText, PySendText>(std::move(fn), "send_text", &chat_send_text);
}

SendImage send_image_of(pb::object fn) {
    if (fn.is_none()) return {};
    return function_of<SendImage, PySendImage>(std::move(fn), "send_image", &chat_send_image);
}

UserItemProvider user_item_provider_of(pb::object fn) {
    if (fn.is_none()) return {};
    return function_of<UserItemProvider, PyItemProvider>(std::move(fn), "get_user_item", &chat_user_item);
}

BuyerProvider buyer_provider_of(pb::object fn) {
    if (fn.is_none()) return {};
    return function_of<BuyerProvider, PyBuyerProvider>(std::move(fn), "buyer_id_of", &chat_buyer_id);
}

pb::object send_text_object(const SendText& fn) { return object_behind<PySendText, ChatSendText>(fn); }
pb::object send_image_object(const SendImage& fn) { return object_behind<PySendImage, ChatSendImage>(fn); }
pb::object user_item_provider_object(const UserItemProvider& fn) {
    return object_behind<PyItemProvider, ChatUserItem>(fn);
}
pb::object buyer_provider_object(const BuyerProvider& fn) { return object_behind<PyBuyerProvider, ChatBuyerId>(fn); }

}  // namespace sh::ship
