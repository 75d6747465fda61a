// The host's account hub and contexts as the desk's ports: every read is one
// host call by attribute, so the desk works with whatever hub the host hands
// it. A host failure travels with its own message text (the run shows it to
// the user as the reason).
#include <string>

#include "host/config_store.h"
#include "py/args.h"
#include "py/gil.h"
#include "py/host_call.h"
#include "py/host_text_py.h"
#include "verify_desk/bindings.h"

namespace pb = pybind11;

namespace sh::desk {

namespace {

// One host call, GIL taken for it; a Python failure travels as the host's
// own exception (re-raised unchanged where it reaches the host), showing its
// str() where the run words a reason (host::shown_error).
template <typename Fn>
auto host(const char* what, Fn&& fn) -> decltype(fn()) {
    return py::call_host(what, std::forward<Fn>(fn));
}

class PyDeskAccount final : public DeskAccount {
public:
    explicit PyDeskAccount(pb::object ctx) : ctx_(std::move(ctx)) {}
    std::string account_id() override {
        return host("ctx.account_id", [&] { return py::opt_text(pb::getattr(ctx_.get(), "account_id", pb::none())); });
    }
    std::string name() override {
        return host("ctx.name", [&] { return py::opt_text(pb::getattr(ctx_.get(), "name", pb::none())); });
    }
    std::string cookie() override {
        return host("ctx.cookie", [&] { return py::text_if_true(pb::getattr(ctx_.get(), "cookie", pb::none())); });
    }
    std::string label() override {
        return host("ctx.client._label", [&] {
            pb::object ctx = ctx_.get();
            pb::object client = pb::getattr(ctx, "client", pb::none());
            if (!client.is_none() && pb::hasattr(client, "_label")) return py::text(client.attr("_label")());
            return py::opt_text(pb::getattr(ctx, "name", pb::none()));
        });
    }
    std::string client_user_id() override {
        return host("ctx.client.myid", [&] {
            pb::object client = pb::getattr(ctx_.get(), "client", pb::none());
            if (client.is_none()) return std::string();
            return py::opt_text(pb::getattr(client, "myid", pb::none()));
        });
    }

private:
    py::PyRef ctx_;
};

class PyDeskHub final : public DeskHub {
public:
    PyDeskHub(pb::object hub, pb::object config) : hub_(std::move(hub)), config_(std::move(config)) {}

    std::shared_ptr<DeskAccount> get_account(const std::string& account_id) override {
        return host("hub.get_account", [&] { return account_of(py::py_text(account_id)); });
    }

    // The lookup with the host's own id object, as the host handed it in.
    std::shared_ptr<DeskAccount> get_account_object(const py::PyRef& account_id) {
        return host("hub.get_account", [&] { return account_of(account_id.get()); });
    }

    void update_cookie(const std::string& account_id, const std::string& cookie, const std::string& name) override {
        host("hub.update_cookie", [&] {
            hub_.get().attr("update_cookie")(py::py_text(account_id), py::py_text(cookie),
                                             pb::arg("name") = py::py_text(name));
        });
    }

    std::string entry_user_id(const std::string& account_id) override {
        return host("config.get", [&] {
            pb::object config = config_.get();
            if (config.is_none()) return std::string();
            pb::object doc = config.attr("get")();
            if (!pb::isinstance<pb::dict>(doc)) return std::string();
            pb::object accounts = pb::reinterpret_borrow<pb::dict>(doc).attr("get")("accounts");
            if (!pb::isinstance<pb::list>(accounts)) return std::string();
            for (pb::handle entry : pb::reinterpret_borrow<pb::list>(accounts)) {
                if (!pb::isinstance<pb::dict>(entry)) continue;
                pb::dict e = pb::reinterpret_borrow<pb::dict>(entry);
                if (py::opt_text(e.attr("get")("id")) != account_id) continue;
                return py::text_if_true(e.attr("get")("user_id"));
            }
            return std::string();
        });
    }

private:
    std::shared_ptr<DeskAccount> account_of(const pb::object& account_id) {
        pb::object ctx = hub_.get().attr("get_account")(account_id);
        if (ctx.is_none()) return nullptr;
        return std::make_shared<PyDeskAccount>(std::move(ctx));
    }

    py::PyRef hub_, config_;
};

}  // namespace

std::shared_ptr<DeskAccount> desk_account_of(pb::object ctx) { return std::make_shared<PyDeskAccount>(std::move(ctx)); }

DeskLookup desk_lookup_of(const std::shared_ptr<DeskHub>& hub, pb::object account_id) {
    auto* host_hub = dynamic_cast<PyDeskHub*>(hub.get());
    if (!host_hub) return {};
    auto id = std::make_shared<py::PyRef>(std::move(account_id));
    return [host_hub, id] { return host_hub->get_account_object(*id); };
}

std::shared_ptr<DeskHub> desk_hub_of(pb::object hub, pb::object config) {
    if (hub.is_none()) return nullptr;
    return std::make_shared<PyDeskHub>(std::move(hub), std::move(config));
}

}  // namespace sh::desk
