#pragma once
// The HTML5 character-reference tables, generated at build time from the
// standard list (see gen_html5_entities.py). Each table is sorted by its key.
#include <cstddef>
#include <string_view>

namespace sh::plans {

struct HtmlEntity {
    std::string_view name;   // "amp;", "amp", "NotNestedGreaterGreater;" ...
    std::string_view value;  // UTF-8, one or two code points
};

// Numeric references that HTML5 maps to another text (windows-1252 for the
// C1 range, U+FFFD for NUL, CR kept as CR).
struct HtmlCharrefFix {
    char32_t code;
    std::string_view value;
};

extern const HtmlEntity kHtml5Entities[];
extern const std::size_t kHtml5EntityCount;
extern const HtmlCharrefFix kHtml5CharrefFixes[];
extern const std::size_t kHtml5CharrefFixCount;
// Code points a numeric reference may not produce: it then yields nothing.
extern const char32_t kHtml5DroppedCodepoints[];
extern const std::size_t kHtml5DroppedCodepointCount;

}  // namespace sh::plans
