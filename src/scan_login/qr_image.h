#pragma once
// The QR code of a login as a PNG data URL: 8 px per module, a 2-module white
// quiet zone, dark modules black.
//
// Threads: any thread.
#include <string>
#include <string_view>

namespace sh::scan {

inline constexpr int kModulePixels = 8;
inline constexpr int kQuietModules = 2;

// "data:image/png;base64," + the PNG. QRLoginError without the encoder; the
// encoder's failure (content too long) passes through.
std::string render_qr_png_b64(std::string_view content);

}  // namespace sh::scan
