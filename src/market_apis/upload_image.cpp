// The listing pictures' upload: one unsigned multipart POST to the upload
// service, carrying the account's cookies; no gateway frame, no ladder.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/log.h"
#include "base/pyish.h"
#include "market_apis/gateway_answer.h"
#include "market_apis/market_apis.h"
#include "market_apis/market_values.h"
#include "market_apis/upload_answer.h"

namespace sh::market {

namespace {

namespace fs = std::filesystem;

// Paths arrive as UTF-8; on Windows they must become wide paths to name
// files with non-ASCII names at all.
fs::path utf8_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string read_bytes(const fs::path& path, const std::string& shown) {
    std::error_code ec;
    // Tested before opening, since some platforms let a directory be opened as a stream and fail
    // only on reading. If the test itself fails it yields false, and the open below reports the
    // problem.
    if (fs::is_directory(path, ec)) throw std::runtime_error("[Errno 21] Is a directory: " + py_repr_str(shown));
    // Cleared so that a failed open does not report a number left by an earlier call; it is copied
    // right after the failure, before other calls can change it.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        throw std::runtime_error("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " +
                                 py_repr_str(shown));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("读取失败: " + py_repr_str(shown));
    return bytes;
}

}  // namespace

Json MarketApis::upload_image(const std::string& file_path) {
    std::error_code ec;
    // With ec the existence test does not throw for a file system error, so a path that cannot be
    // examined is reported like a missing file.
    if (file_path.empty() || !fs::exists(utf8_path(file_path), ec)) return error_record("图片不存在: " + file_path);
    try {
        const std::string name = upload_file_name(file_path);
        net::HttpRequest req;
        req.method = "POST";
        req.url = upload_url(endpoints_.upload_base);
        req.query = upload_params();
        net::MultipartPart part;
        part.name = "file";
        part.filename = name;
        part.content_type = upload_content_type(upload_extension(name));
        // The whole file is held in memory. A failed read throws here, before anything is sent,
        // and ends as an error record.
        part.data = read_bytes(utf8_path(file_path), file_path);
        req.multipart.push_back(std::move(part));
        req.connect_timeout = kUploadTimeout;
        req.read_timeout = kUploadTimeout;
        return upload_result(session_->send(req).json());
    } catch (const ports::CookieInvalidError&) {
        // Handlers are tried in order, so this one and the next stand ahead of the general one,
        // which would turn an exception derived from std::exception into an ordinary error record.
        throw;
    } catch (const ports::RiskControlError&) {
        throw;
    } catch (const std::exception& e) {
        const std::string text = std::string("图片上传异常: ") + e.what();
        log_warning("{}", text);
        return error_record(text);
    }
}

std::string MarketApis::upload_media(const std::string& file_path) {
    const Json result = upload_image(file_path);
    // A failed upload gives an empty string: the reason in the record is not passed on, though the
    // two rethrown exceptions still reach the caller.
    const Json* url = lenient::truthy_member(result, "url");
    return url ? lenient::host_text(*url) : std::string();
}

}  // namespace sh::market
