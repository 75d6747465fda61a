// DivuziDidova: construction, the account label, start, stop and the cookie
// change.
#include <chrono>
#include <thread>
#include <utility>

#include "base/background.h"
#include "base/lenient.h"
#include "base/log.h"
#include "host/config_store.h"
#include "live_link/divuzi_didova.h"
#include "live_link/notice_texts.h"
#include "proto_utils/identifiers.h"

namespace sh::live {

namespace {

// The legacy single cookie of older configurations (top-level "cookie").
std::string legacy_cookie(host::ConfigStore& store) {
    const Json doc = store.get();
    if (!doc.is_object()) return {};
    auto it = doc.find("cookie");
    if (it == doc.end() || !lenient::is_present(*it)) return {};
    return it->is_string() ? it->get<std::string>() : lenient::host_text(*it);
}

}  // namespace

DivuziDidova::DivuziDidova(ClientServices services, std::string cookie)
    : store_(std::move(services.store)), state_(std::move(services.state)) {
    reply_rules_ = std::make_shared<rules::ReplyRules>(store_);
    ai_ = services.make_ai ? services.make_ai() : nullptr;
    safety_ = services.make_safety ? services.make_safety() : nullptr;
    // (the AI reply pool is built with the reply pipeline)
    if (cookie.empty()) cookie = legacy_cookie(*store_);
    cookie_ = std::move(cookie);
    apis_ = std::make_shared<market::MarketApis>(cookie_);
    myid_ = apis_->user_id();
    device_id_ = proto::generate_device_id(myid_.empty() ? std::string_view("0") : std::string_view(myid_));
    build_reply_path();
}

DivuziDidova::~DivuziDidova() {
    // The last owner may be a job on the order worker itself (a receiver that
    // holds the client): the worker is then let go on a thread of its own,
    // which waits for it, instead of this one waiting for itself.
    if (orders_ && orders_->running()) {
        // (unnamed: it keeps the name of the thread that lets it go)
        bg::run_quietly(
            [&] { bg::start_thread("", [worker = std::move(orders_)]() mutable { worker.reset(); }).detach(); });
    }
}

// ---------------------------------------------------------------- attributes

std::string DivuziDidova::account_id() const {
    std::lock_guard lk(attr_mutex_);
    return account_id_;
}
void DivuziDidova::set_account_id(std::string id) {
    std::lock_guard lk(attr_mutex_);
    account_id_ = std::move(id);
}
std::string DivuziDidova::account_name() const {
    std::lock_guard lk(attr_mutex_);
    return account_name_;
}
void DivuziDidova::set_account_name(std::string name) {
    std::lock_guard lk(attr_mutex_);
    account_name_ = std::move(name);
}
std::shared_ptr<ports::OrderReceiver> DivuziDidova::shipper() const {
    std::lock_guard lk(attr_mutex_);
    return shipper_;
}
void DivuziDidova::set_shipper(std::shared_ptr<ports::OrderReceiver> receiver) {
    std::lock_guard lk(attr_mutex_);
    shipper_ = std::move(receiver);
}
std::string DivuziDidova::cookie() const {
    std::lock_guard lk(attr_mutex_);
    return cookie_;
}
void DivuziDidova::set_cookie(std::string cookie) {
    std::lock_guard lk(attr_mutex_);
    cookie_ = std::move(cookie);
}
std::string DivuziDidova::myid() const {
    std::lock_guard lk(attr_mutex_);
    return myid_;
}
std::string DivuziDidova::device_id() const {
    std::lock_guard lk(attr_mutex_);
    return device_id_;
}
std::string DivuziDidova::token() const {
    std::lock_guard lk(attr_mutex_);
    return token_;
}

std::shared_ptr<net::WebSocket> DivuziDidova::current_socket() const {
    std::lock_guard lk(ws_mutex_);
    return ws_;
}

OpenSocket DivuziDidova::current_connection() const {
    std::lock_guard lk(ws_mutex_);
    return OpenSocket{ws_, ws_seller_};
}

bool DivuziDidova::thread_started() const {
    std::lock_guard lk(lifecycle_mutex_);
    return thread_started_;
}

bool DivuziDidova::loop_alive() const {
    std::lock_guard lk(lifecycle_mutex_);
    return loop_running_;
}

std::string DivuziDidova::label() const {
    std::string label = "默认账号";
    bg::run_quietly([&] {
        std::string nick;
        if (state_) {
            const Json v = state_->attribute("user_nick");
            if (lenient::is_present(v)) nick = v.is_string() ? v.get<std::string>() : lenient::host_text(v);
        }
        label = account_label(nick, account_name(), account_id());
    });
    return label;
}

// ---------------------------------------------------------------- host calls

void DivuziDidova::update_state(const Json& fields, const char* what) {
    if (!state_) return;
    try {
        state_->update(fields);
    } catch (const std::exception& e) {
        log_warning("运行状态更新失败（{}）: {}", what, host::shown_error(e));
    }
}

void DivuziDidova::count_error(const std::string& text) {
    if (!state_) return;
    try {
        Json fields = Json::object();
        fields["errors"] = host::counter_plus_one(*state_, "errors");
        fields["last_error"] = text;
        state_->update(fields);
    } catch (const std::exception& e) {
        log_warning("运行状态更新失败（errors）: {}", host::shown_error(e));
    }
}

// ---------------------------------------------------------------- start / stop

void DivuziDidova::shutdown_ai_pool() { replies_->shutdown_ai_pool(); }

void DivuziDidova::resume_ai_pool() { replies_->resume_ai_pool(); }

void DivuziDidova::resume_locked() {
    // Once the process is exiting, a stop stays a stop.
    if (!stop_.is_set() || bg::exit_requested()) return;
    stop_.clear();
    try {
        resume_ai_pool();
    } catch (const std::exception& e) {
        log_warning("AI 线程池重建失败: {}", host::shown_error(e));
    }
}

void DivuziDidova::start_locked() {
    if (myid().empty()) log_warning("Cookie 中未找到 unb（用户ID），请检查 Cookie 是否完整");
    // Nothing new starts once the process is exiting.
    if (bg::exit_requested()) return;
    auto self = shared_from_this();
    // Ahead of every reminder of this start, on the worker they queue on.
    if (auto receiver = shipper()) orders_->post([receiver = std::move(receiver)] { receiver->on_account_start(); });
    bg::start_thread(kLoopThreadName, [self] { self->loop_thread_body(); }).detach();
    thread_started_ = true;
    loop_running_ = true;
    if (!exit_registration_active_) {
        exit_registration_ = bg::register_stoppable(std::static_pointer_cast<bg::Stoppable>(self));
        exit_registration_active_ = true;
    }
    log_info("客户端线程已启动");
}

void DivuziDidova::start() {
    std::lock_guard lk(lifecycle_mutex_);
    resume_locked();
    if (loop_running_) return;  // the running loop carries on: never two loops per client
    start_locked();
}

void DivuziDidova::ensure_started() {
    if (myid().empty()) {
        log_warning("无有效 Cookie，跳过启动客户端");
        return;
    }
    std::lock_guard lk(lifecycle_mutex_);
    resume_locked();
    // A loop winding down after stop sees the cleared flag (stop also raised
    // the forced restart) and begins a new turn at once.
    if (loop_running_) return;
    start_locked();
}

bool DivuziDidova::keep_looping() {
    std::lock_guard lk(lifecycle_mutex_);
    if (!stop_.is_set()) return true;
    loop_running_ = false;  // decided under the lock that ensure_started takes
    return false;
}

void DivuziDidova::loop_thread_body() {
    // A normal end was marked by keep_looping, under the lock, and a new loop
    // may run already; any other end (a failure, the forced unwind) is marked
    // here, after the failure's log line.
    struct MarkEnded {
        DivuziDidova& client;
        bool armed = true;
        ~MarkEnded() {
            if (!armed) return;
            std::lock_guard lk(client.lifecycle_mutex_);
            client.loop_running_ = false;
        }
    } mark{*this};
    if (bg::run_guarded(
            "连接线程异常退出: ", [this] { run_loop(); }, "连接线程异常退出"))
        mark.armed = false;
}

void DivuziDidova::close_current_socket() const {
    const auto ws = current_socket();
    if (!ws) return;
    bg::run_quietly([&] { ws->close(); });  // closing a closed socket does no harm
}

void DivuziDidova::request_stop() { stop(); }

bool DivuziDidova::wait_stopped(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const auto rest = [&] {
        return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    };
    while (loop_alive()) {
        if (rest() <= 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!orders_->drain_for(rest())) return false;
    return replies_->wait_ai_idle_for(rest());
}

void DivuziDidova::stop() {
    // Both flags before the close, so the close callback sends no notice.
    stop_.set();
    force_restart_.set();
    close_current_socket();
    bg::run_quietly([&] { shutdown_ai_pool(); });
}

void DivuziDidova::apply_cookie(std::string_view cookies_str) {
    set_cookie(std::string(cookies_str));
    apis_->update_cookies(cookies_str);
    const std::string id = apis_->user_id();
    std::string was;
    {
        std::lock_guard lk(attr_mutex_);
        was = std::exchange(myid_, id);
        if (!id.empty()) device_id_ = proto::generate_device_id(id);  // else the old id stays
    }
    // From here on work made for the old login is dropped where it would go
    // out (the replies, the order worker, the sends).
    if (!was.empty() && was != id && thread_started())
        log_warning("[换号] {}：为原登录准备的回复和排队的订单提醒不再发出", seller_switch_text(was, id));
    if (state_) {
        Json fields = Json::object();
        fields["user_id"] = id;
        fields["user_nick"] = apis_->user_nick();
        state_->update(fields);
    }
    force_restart_.set();
    close_current_socket();
    log_info("Cookie 已更新，正在重建连接");
}

void DivuziDidova::wait_or_restart(double seconds) const {
    const double end = clock::monotonic() + seconds;
    for (;;) {
        const double left = end - clock::monotonic();
        if (left <= 0) return;
        if (stop_.is_set() || force_restart_.is_set()) return;
        clock::sleep(std::min(kWaitPollSeconds, left));
    }
}

// ---------------------------------------------------------------- exit hook

void stop_all_clients(double wait_seconds) { bg::stop_all(wait_seconds); }

}  // namespace sh::live
