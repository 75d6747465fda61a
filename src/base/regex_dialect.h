#pragma once
// The host runtime's regular-expression syntax, rewritten where PCRE2 reads
// the same text differently or not at all:
//   \Z            end of text only            -> \z
//   \v            the vertical tab alone      -> \x0b   (PCRE2: any vertical space)
//   \s, \S        the host's white space      -> an explicit set (PCRE2's differs slightly)
//   \uXXXX, \UXXXXXXXX, \N{NAME}              -> \x{...}
//   x{,n}, x{,}   at most n / any number      -> x{0,n}, x{0,}
//   [ inside a set is a literal               -> \[      (PCRE2: POSIX classes)
//   the flag u (Unicode, always on here)      -> dropped from (?u) and (?iu:...)
// Everything else passes unchanged; what neither side accepts fails to
// compile in PCRE2 as it fails in the host.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sh {

struct TranslatedPattern {
    std::string text;
    // origin[i]: byte offset in the given pattern that produced byte i of
    // `text`; one more entry maps the end. Turns engine error offsets back
    // into positions the pattern's author can find.
    std::vector<size_t> origin;
};

TranslatedPattern translate_host_regex(std::string_view pattern);

}  // namespace sh
