#pragma once
// The QR-code encoder, libqrencode, bound at run time with dlopen: without
// the library the module still loads and only the QR step of a login fails.
// The library's file name is the setting STALLHAND_QRENCODE_LIB (default its
// soname), read at the first bind.
//
// Threads: any thread; the bind happens once per process.
#include <string>
#include <string_view>
#include <vector>

namespace sh::scan {

// The Debian package that brings the encoder, named in the missing-encoder text.
inline constexpr std::string_view kEncoderPackage = "libqrencode4";
inline constexpr std::string_view kDefaultEncoderLib = "libqrencode.so.4";

struct QrMatrix {
    int version = 0;
    int width = 0;                    // modules per side
    std::vector<unsigned char> dark;  // width * width, row by row; 1 = dark
};

// Tries to bind the encoder (once); true when it is available.
bool bind_qr_encoder();
// The text of the QRLoginError a login ends with when the encoder is missing.
std::string missing_encoder_text();
// Version 5 at level L or the smallest larger version that holds `content`,
// case-sensitive, modes chosen by the encoder. QRLoginError without the
// encoder; std::runtime_error when the encoder refuses (content too long).
QrMatrix encode_qr(std::string_view content);

}  // namespace sh::scan
