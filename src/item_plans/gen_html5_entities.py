"""Writes the HTML5 character-reference tables as C++ source.

The named references come from the standard list that Python ships
(html.entities.html5, the WHATWG table, names with and without the closing
semicolon); the replacements for invalid numeric references and the code
points that numeric references drop come from the same standard library, so
the decoder agrees with the host's html.unescape.

Usage: gen_html5_entities.py OUTPUT.cpp
"""
import html
import html.entities
import os
import sys


def c_literal(text: str) -> str:
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\?':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append("\\%03o" % byte)  # octal escapes never swallow a following digit
    return '"' + "".join(out) + '"'


def main() -> int:
    target = sys.argv[1]
    entities = sorted(html.entities.html5.items())
    charrefs = sorted(html._invalid_charrefs.items())
    dropped = sorted(html._invalid_codepoints)

    lines = [
        "// Generated at build time by src/item_plans/gen_html5_entities.py; do not edit.",
        '#include "item_plans/html_entities.h"',
        "",
        "namespace sh::plans {",
        "",
        "extern const HtmlEntity kHtml5Entities[] = {",
    ]
    lines += ["    {%s, %s}," % (c_literal(name), c_literal(value)) for name, value in entities]
    lines += [
        "};",
        "extern const std::size_t kHtml5EntityCount = %d;" % len(entities),
        "",
        "extern const HtmlCharrefFix kHtml5CharrefFixes[] = {",
    ]
    lines += ["    {0x%X, %s}," % (code, c_literal(value)) for code, value in charrefs]
    lines += [
        "};",
        "extern const std::size_t kHtml5CharrefFixCount = %d;" % len(charrefs),
        "",
        "extern const char32_t kHtml5DroppedCodepoints[] = {",
    ]
    lines += ["    0x%X," % code for code in dropped]
    lines += [
        "};",
        "extern const std::size_t kHtml5DroppedCodepointCount = %d;" % len(dropped),
        "",
        "}  // namespace sh::plans",
        "",
    ]
    text = "\n".join(lines)
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    tmp = target + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(tmp, target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
