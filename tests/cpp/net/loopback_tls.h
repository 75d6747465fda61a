#pragma once
// The TLS side of a loopback test: a fresh certificate for im.test.local (and
// 127.0.0.1), its CA file in a folder of the test's own (gone at the end), and
// a server context that serves it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/ssl.hpp>

#include "net/test_cert.h"

namespace wstest {

struct LoopbackTls {
    explicit LoopbackTls(const std::string& folder_prefix)
        : cert(make_self_signed("im.test.local", "DNS:im.test.local,IP:127.0.0.1")),
          dir(std::filesystem::temp_directory_path() / (folder_prefix + std::to_string(getpid()))),
          ca_file((dir / "ca.pem").string()) {
        std::filesystem::create_directories(dir);
        std::ofstream(ca_file) << cert.cert_pem;
        server.use_certificate_chain(boost::asio::buffer(cert.cert_pem));
        server.use_private_key(boost::asio::buffer(cert.key_pem), boost::asio::ssl::context::pem);
    }
    ~LoopbackTls() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    LoopbackTls(const LoopbackTls&) = delete;
    LoopbackTls& operator=(const LoopbackTls&) = delete;

    TestCert cert;
    std::filesystem::path dir;
    std::string ca_file;
    boost::asio::ssl::context server{boost::asio::ssl::context::tls_server};
};

}  // namespace wstest
