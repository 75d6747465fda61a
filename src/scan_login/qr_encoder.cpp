#include "scan_login/qr_encoder.h"

#include <dlfcn.h>
#include <qrencode.h>  // types only: the library itself is opened at run time

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "base/log.h"
#include "base/settings.h"
#include "scan_login/qr_login_error.h"

namespace sh::scan {

namespace {

using EncodeString = QRcode* (*)(const char*, int, QRecLevel, QRencodeMode, int);
using FreeCode = void (*)(QRcode*);

struct Encoder {
    EncodeString encode = nullptr;
    FreeCode free = nullptr;
};

std::once_flag bind_once;
Encoder encoder;

void bind_now() {
    const std::string lib = setting("STALLHAND_QRENCODE_LIB", kDefaultEncoderLib);
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        log_warning("二维码编码库不可用（{}）: 扫码登录将无法生成二维码", lib);
        return;
    }
    auto encode = reinterpret_cast<EncodeString>(dlsym(handle, "QRcode_encodeString"));
    auto free_code = reinterpret_cast<FreeCode>(dlsym(handle, "QRcode_free"));
    if (!encode || !free_code) {
        log_warning("二维码编码库缺少所需函数（{}）: 扫码登录将无法生成二维码", lib);
        dlclose(handle);
        return;
    }
    encoder = {encode, free_code};  // the handle stays open for the process
}

}  // namespace

bool bind_qr_encoder() {
    std::call_once(bind_once, bind_now);
    return encoder.encode != nullptr;
}

std::string missing_encoder_text() {
    return "缺少二维码依赖 libqrencode，请安装 Debian 软件包 " + std::string(kEncoderPackage) +
           "（sudo apt-get install " + std::string(kEncoderPackage) + "）";
}

QrMatrix encode_qr(std::string_view content) {
    if (!bind_qr_encoder()) throw QRLoginError(missing_encoder_text());
    // The encoder reads a C string: an embedded NUL would silently cut the content.
    if (content.find('\0') != std::string_view::npos) throw std::runtime_error("二维码内容含有空字符");
    // libqrencode refuses empty input with a bare EINVAL; say what it means.
    if (content.empty()) throw std::runtime_error("二维码内容为空");
    const std::string text(content);
    errno = 0;
    QRcode* code = encoder.encode(text.c_str(), 5, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code) {
        const int err = errno;
        if (err == ERANGE) throw std::runtime_error("二维码内容过长，超出最大版本的容量");
        throw std::runtime_error(std::string("二维码编码失败: ") + std::strerror(err));
    }
    QrMatrix m;
    m.version = code->version;
    m.width = code->width;
    m.dark.resize(static_cast<size_t>(m.width) * m.width);
    for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = code->data[i] & 1;
    encoder.free(code);
    return m;
}

}  // namespace sh::scan
