/*
 * Draws a QR matrix as an enlarged grey picture and returns it as a data URL: encode_qr supplies
 * the modules, write_grey_png the file and base64_encode the text.
 */
#include "scan_login/qr_image.h"

#include <cstdint>
#include <vector>

#include "base/base64.h"
#include "scan_login/png_writer.h"
#include "scan_login/qr_encoder.h"

namespace sh::scan {

std::string render_qr_png_b64(std::string_view content) {
    const QrMatrix m = encode_qr(content);
    // A version 5 code has 37 modules per side, which gives (37 + 4) * 8 = 328 pixels.
    const std::uint32_t side = static_cast<std::uint32_t>((m.width + 2 * kQuietModules) * kModulePixels);
    // Starts all white, so the quiet zone and light modules need no drawing.
    std::vector<std::uint8_t> pixels(static_cast<size_t>(side) * side, 255);
    for (int my = 0; my < m.width; ++my)
        for (int mx = 0; mx < m.width; ++mx) {
            if (!m.dark[static_cast<size_t>(my) * m.width + mx]) continue;
            const size_t x0 = static_cast<size_t>(mx + kQuietModules) * kModulePixels;
            const size_t y0 = static_cast<size_t>(my + kQuietModules) * kModulePixels;
            for (int dy = 0; dy < kModulePixels; ++dy)
                for (int dx = 0; dx < kModulePixels; ++dx) pixels[(y0 + dy) * side + x0 + dx] = 0;
        }
    return "data:image/png;base64," + base64_encode(write_grey_png(pixels, side, side));
}

}  // namespace sh::scan
