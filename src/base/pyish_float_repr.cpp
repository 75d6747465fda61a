#include "base/pyish.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace sh {

std::string py_float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";

    char buf[64];
    // The common case (epoch stamps, prices): where the host writes fixed
    // notation, the shortest round-trip fixed form has the same digits.
    if (const double mag = std::fabs(value); mag >= 1e-4 && mag < 1e16) {
        const auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        std::string out(buf, fixed.ptr);
        if (out.find('.') == std::string::npos) out += ".0";
        return out;
    }

    // Shortest round-trip digits in scientific form: "d.ddde+XX".
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);

    std::string sign;
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto e_pos = sci.find('e');
    std::string digits = sci.substr(0, e_pos);
    const int exponent = std::atoi(sci.c_str() + e_pos + 1);
    if (digits.size() > 1) digits.erase(1, 1);  // drop the '.'
    // decpt: the value is 0.DIGITS x 10^decpt
    const int decpt = exponent + 1;

    std::string out = sign;
    if (decpt <= -4 || decpt > 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        const int e = decpt - 1;
        out += e < 0 ? "e-" : "e+";
        const int abs_e = e < 0 ? -e : e;
        if (abs_e < 10) out += '0';
        out += std::to_string(abs_e);
    } else if (decpt <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-decpt), '0');
        out += digits;
    } else if (static_cast<size_t>(decpt) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(decpt) - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<size_t>(decpt));
        out += '.';
        out.append(digits, static_cast<size_t>(decpt), std::string::npos);
    }
    return out;
}

}  // namespace sh
