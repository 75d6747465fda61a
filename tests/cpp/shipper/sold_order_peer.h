/*
 * An accept thread hands each connection to a thread running serve(), which takes the API name
 * from the path and the JSON from the form field "data", then sends back what answer() returns.
 * The mutex guards the orders, the counters, the gate and the connection lists; the failure
 * switches and the clock skew are atomics that tests can change at any time. A test adds orders,
 * gets a client() aimed at the port, and reads afterwards what arrived.
 */
#pragma once
// A loopback gateway for the shipper's C++ tests: the seller's sold-order
// list (mtop.taobao.idle.trade.merchant.sold.get) and the confirmation of a
// shipment (mtop.taobao.idle.logistic.consign.dummy) over real HTTP, one
// thread per connection so that callers on several threads are served at
// once. An order can be listed late (hidden from the first n list calls); a
// confirmation takes the order out of "待发货" and a second one is refused;
// confirmations can be held at a gate to line up races.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "market_apis/market_apis.h"
#include "net/form_encoding.h"

namespace soldpeer {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using sh::Json;

struct Order {
    std::string order_id, item_id, buyer_id, nick;
    std::string pay_time;  // "" leaves paySuccessTime out
    // Json rather than text, so that a test can list a number, a text or null here.
    Json total = "0.00", auction = "", buy_num = "1";
    std::string status = "待发货";
    // Compared with a call number that starts at 0: with 2, calls 0 and 1 leave the order out and
    // the third call shows it. The count runs from the start of the peer, not from add().
    int listed_after = 0;    // hidden from this many list calls
    // Changes the listing alone. The stored status still moves on, so a second confirmation is
    // refused all the same.
    bool list_lags = false;  // still listed as "待发货" once confirmed
};

class SoldOrderPeer {
public:
    // Port 0 lets the system choose a free port, which is read back before the thread starts. The
    // thread is started in the body, when all members already exist.
    SoldOrderPeer() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    // The order matters: the gate opens first, or a held confirmation could keep its thread
    // waiting for up to 10 s; then the accept thread ends, so no connection can be added while the
    // sockets are being shut down.
    ~SoldOrderPeer() {
        open_gate();
        stopping_ = true;
        boost::system::error_code ec;
        tcp::socket poke(ioc_);
        // accept() blocks with no time limit. This connection wakes it, and stopping_ is already
        // true by then, so the loop ends.
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
        accept_thread_.join();
        {
            std::lock_guard lk(m_);
            // Ends reads that are waiting for a next request on an open connection; without this
            // the joins below could hang.
            for (auto& s : sockets_) s->shutdown(tcp::socket::shutdown_both, ec);
        }
        // Joined outside the lock, because a thread still in answer() needs m_ to finish.
        for (auto& t : conn_threads_) t.join();
    }

    std::shared_ptr<sh::market::MarketApis> client() const {
        sh::market::MarketEndpoints e = sh::market::MarketEndpoints::from_settings();
        // Just the mtop host is redirected; the other endpoints stay as the settings give them.
        e.mtop_host = "http://127.0.0.1:" + std::to_string(port_);
        return std::make_shared<sh::market::MarketApis>("unb=2200; cookie2=abc; _m_h5_tk=tok_1", e);
    }

    void add(Order o) {
        std::lock_guard lk(m_);
        orders_.push_back(std::move(o));
    }
    // Seconds by which the peer's clock (the Date of its answers) runs ahead of this machine's.
    void set_clock_skew(double seconds) { skew_ = seconds; }
    // The next list answers: an error ret instead of the list.
    void fail_lists(bool on) { fail_lists_ = on; }
    // The next confirmations: refused by the gateway.
    void refuse_consigns(bool on) { refuse_consigns_ = on; }
    // Confirmations wait at the gate (up to 10 s) until it opens.
    void close_gate() {
        std::lock_guard lk(m_);
        gate_open_ = false;
    }
    void open_gate() {
        std::lock_guard lk(m_);
        gate_open_ = true;
        // Held confirmations and wait_consigns() share this condition variable, so all waiters are
        // woken and each checks its own condition.
        cv_.notify_all();
    }
    // Waits (bounded) until `n` confirmations have arrived.
    bool wait_consigns(size_t n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lk(m_);
        // A confirmation is recorded before it waits at the gate, so held ones count: with two
        // callers at a closed gate, wait_consigns(2) returns true. Refused ones count too, and
        // false means the limit passed.
        return cv_.wait_for(lk, limit, [&] { return consigns_.size() >= n; });
    }
    std::vector<std::string> consigns() {
        std::lock_guard lk(m_);
        return consigns_;
    }
    int list_calls() {
        std::lock_guard lk(m_);
        return list_calls_;
    }
    Json last_list_data() {
        std::lock_guard lk(m_);
        return last_list_data_;
    }
    std::string status(const std::string& id) {
        std::lock_guard lk(m_);
        for (const auto& o : orders_)
            if (o.order_id == id) return o.status;
        // An unknown order id gives an empty text, which is no status of a listed order.
        return "";
    }

private:
    static std::string form_field(const std::string& body, const std::string& name) {
        size_t pos = 0;
        while (pos <= body.size()) {
            size_t end = body.find('&', pos);
            if (end == std::string::npos) end = body.size();
            const std::string part = body.substr(pos, end - pos);
            // The name must start the part and be followed by "=", so "data" does not match
            // "mydata=1". The first match wins, and a missing field gives an empty text.
            if (part.rfind(name + "=", 0) == 0) {
                std::string v = part.substr(name.size() + 1);
                // Plus signs become blanks before the percent decoding. In the other order an
                // encoded plus, "%2B", would first turn into "+" and then be lost as a blank.
                for (char& c : v)
                    if (c == '+') c = ' ';
                return sh::net::percent_decode(v);
            }
            pos = end + 1;
        }
        return "";
    }

    std::string http_date() const {
        const auto now =
            std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                   std::chrono::duration<double>(skew_.load()));
        const std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm tm{};
        gmtime_r(&t, &tm);
        // The names are spelled out because strftime would take them from the current locale,
        // while an HTTP date needs the English ones.
        static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                      months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        return buf;
    }

    // The gateway's envelope: the outcome is one "CODE::text" entry in the "ret" list, and the
    // payload sits in "data".
    static Json ret(const std::string& code, Json data = Json::object()) {
        return Json{{"api", ""}, {"v", "1.0"}, {"ret", Json::array({code})}, {"data", std::move(data)}};
    }

    Json element(const Order& o) const {
        Json common = {{"orderId", o.order_id},
                       {"itemId", o.item_id},
                       {"orderStatus", o.list_lags ? std::string("待发货") : o.status}};
        if (!o.pay_time.empty()) common["paySuccessTime"] = o.pay_time;
        return Json{{"commonData", common},
                    {"buyerInfoVO",
                     {{"buyerId", o.buyer_id},
                      {"userNick", o.nick},
                      {"receiverPhone", "13800000000"},
                      {"receiverAddress", "某市某路 1 号"}}},
                    {"priceVO", {{"totalPrice", o.total}, {"auctionPrice", o.auction}, {"buyNum", o.buy_num}}}};
    }

    Json answer(const std::string& api, const Json& data) {
        std::unique_lock lk(m_);
        if (api == "mtop.taobao.idle.trade.merchant.sold.get") {
            // Counted before the failure switch is looked at, so a failed list call also shows in
            // list_calls() and uses up one of an order's hidden calls.
            const int call = list_calls_++;
            last_list_data_ = data;
            if (fail_lists_) return ret("FAIL_BIZ_LIST_DOWN::订单服务不可用");
            Json items = Json::array();
            for (const auto& o : orders_)
                if (call >= o.listed_after) items.push_back(element(o));
            return ret("SUCCESS::调用成功", Json{{"module", {{"items", items}}}});
        }
        if (api == "mtop.taobao.idle.logistic.consign.dummy") {
            const std::string id = data.value("orderId", "");
            // Recorded and announced before the wait, so a test can see that a confirmation has
            // arrived while it is still held.
            consigns_.push_back(id);
            cv_.notify_all();
            // The wait gives up m_, so lists and further confirmations are served meanwhile. The
            // result is not used: after 10 s the confirmation goes on as if the gate were open.
            cv_.wait_for(lk, 10s, [&] { return gate_open_; });
            // Read after the gate, so a test can still decide on a refusal while confirmations are
            // held.
            if (refuse_consigns_) return ret("FAIL_BIZ_CONSIGN_DENIED::暂时无法发货");
            for (auto& o : orders_) {
                if (o.order_id != id) continue;
                // The lock is held again here, so racing confirmations of one order pass one at a
                // time: the first finds "待发货" and changes it, the second gets the status error.
                if (o.status != "待发货") return ret("FAIL_BIZ_ORDER_STATUS_ERROR::订单状态已变更");
                o.status = "已发货";
                return ret("SUCCESS::调用成功");
            }
            return ret("FAIL_BIZ_ORDER_NOT_EXIST::订单不存在");
        }
        return ret("FAIL_SYS_API_NOT_FOUNDED::未知接口");
    }

    void serve(std::shared_ptr<tcp::socket> sock) {
        // Kept across requests, since a read may take in bytes of the following request on the
        // same connection.
        boost::beast::flat_buffer buf;
        for (;;) {
            boost::system::error_code ec;
            http::request<http::string_body> req;
            http::read(*sock, buf, req, ec);
            // Also the way out when the client hangs up or the destructor shuts the socket down.
            if (ec) return;
            std::string target(req.target());
            std::string api;
            // Takes the part between "/h5/" and the next slash: "/h5/abc.get/1.0/" gives
            // "abc.get", as the slash is at 11 and 11 - 4 = 7 characters are cut out. Other paths
            // leave the name empty and get the unknown-API answer.
            if (target.rfind("/h5/", 0) == 0) api = target.substr(4, target.find('/', 4) - 4);
            Json data;
            try {
                data = sh::parse_json(form_field(req.body(), "data"));
            } catch (const std::exception&) {
            }
            // Refusals go out with status 200 as well; the client has to read them from "ret".
            http::response<http::string_body> res{http::status::ok, 11};
            res.set(http::field::content_type, "application/json");
            // Set before answer() runs, so a confirmation held at the gate carries the time it
            // arrived and not the time it was let through.
            res.set(http::field::date, http_date());
            res.body() = sh::dump_json(answer(api, data));
            res.keep_alive(req.keep_alive());
            // Works out the content length, so it has to follow the body.
            res.prepare_payload();
            http::write(*sock, res, ec);
            if (ec || !req.keep_alive()) return;
        }
    }

    void accept_loop() {
        while (!stopping_) {
            auto sock = std::make_shared<tcp::socket>(ioc_);
            boost::system::error_code ec;
            acceptor_.accept(*sock, ec);
            if (ec || stopping_) break;
            std::lock_guard lk(m_);
            // The list and the thread share ownership of the socket, so the destructor can still
            // shut it down whether or not serve() has returned.
            sockets_.push_back(sock);
            conn_threads_.emplace_back([this, sock] { serve(sock); });
        }
    }

    // Declared before the acceptor and the sockets that are built on it, so it is destroyed after
    // them.
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> fail_lists_{false};
    std::atomic<bool> refuse_consigns_{false};
    std::atomic<double> skew_{0.0};
    std::thread accept_thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Order> orders_;
    std::vector<std::string> consigns_;
    int list_calls_ = 0;
    Json last_list_data_;
    bool gate_open_ = true;
    std::vector<std::shared_ptr<tcp::socket>> sockets_;
    std::vector<std::thread> conn_threads_;
};

// Local wall-clock text of an epoch time, as the marketplace writes it.
inline std::string local_time_text(double epoch) {
    // The fraction of a second is dropped. The text names no zone, so it has to be read back under
    // the same TZ it was written in.
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace soldpeer
