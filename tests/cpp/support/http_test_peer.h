#pragma once
// A loopback HTTP peer for the session's tests: a real socket on 127.0.0.1
// whose answers are scripts that write raw bytes, so a test can send what no
// well-behaved server would (endless bodies, one byte at a time). Connections
// are served one after another on the peer's own thread; a script ends when
// the client goes away or the peer is destroyed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace httptest {

// The peer's side of one connection, handed to the script.
class Answer {
public:
    Answer(int fd, const std::atomic<bool>& stop, std::string head) : head(std::move(head)), fd_(fd), stop_(stop) {}

    const std::string head;  // the request line and headers as received

    // False once the client has gone away or the peer is stopping.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            if (stop_) return false;
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    // Sleeps in small steps; false when the peer is stopping.
    bool pause(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            if (stop_) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !stop_;
    }
    // The request's first line.
    std::string request_line() const { return head.substr(0, head.find("\r\n")); }

private:
    int fd_;
    const std::atomic<bool>& stop_;
};

class Peer {
public:
    using Script = std::function<void(Answer&)>;

    explicit Peer(Script script) : script_(std::move(script)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listen_fd_ < 0) throw std::runtime_error("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(listen_fd_);
            throw std::runtime_error("bind");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer() {
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    int connections() const { return connections_; }

private:
    // True once the client has closed its side (or the socket failed).
    static bool wait_readable(int fd, const std::atomic<bool>& stop) {
        pollfd p{fd, POLLIN, 0};
        while (!stop) {
            const int r = ::poll(&p, 1, 20);
            if (r > 0) return true;
            if (r < 0) return false;
        }
        return false;
    }

    static size_t content_length(const std::string& head) {
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    }

    void serve() {
        while (!stop_) {
            if (!wait_readable(listen_fd_, stop_)) continue;
            const int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            ++connections_;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos && wait_readable(fd, stop_)) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            const size_t end = head.find("\r\n\r\n");
            if (end != std::string::npos) {
                // the request's body is read too, so that closing never resets
                // the connection under an answer the client is still reading
                size_t body_left = content_length(head.substr(0, end + 2));
                body_left -= std::min(body_left, head.size() - end - 4);
                while (body_left > 0 && wait_readable(fd, stop_)) {
                    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, body_left), 0);
                    if (n <= 0) break;
                    body_left -= static_cast<size_t>(n);
                }
                Answer answer(fd, stop_, head.substr(0, end + 2));
                script_(answer);
            }
            ::close(fd);
        }
    }

    Script script_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace httptest
