#pragma once
// The QR login's own failure: a login page without login parameters, a
// refused QR generation, a missing QR-code encoder. The worker turns it into
// the status "failed"; it reaches the host only from _render_qr_png_b64.
#include <stdexcept>

namespace sh::scan {

struct QRLoginError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace sh::scan
