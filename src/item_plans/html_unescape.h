#pragma once
// Decoding of HTML character references by the HTML5 rules, as the host's
// html.unescape does: named references (also those HTML5 accepts without the
// semicolon, and the longest known prefix of an unknown name), decimal and
// hexadecimal numeric references with HTML5's replacements.
#include <string>

namespace sh::plans {

std::u32string html_unescape(const std::u32string& text);

}  // namespace sh::plans
