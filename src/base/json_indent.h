#pragma once
// The host's indented JSON layout (its dump with indent=N): one member or
// element per line, ": " after a name, "," at line ends, "[]" and "{}" for
// empty containers, floats in repr form, no line break after the last line.
// Files that people and the host read by hand are written in it.
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh {

// `ascii` escapes non-ASCII (the host's ensure_ascii); `newline` ends lines
// (the platform's line ending for files). Throws JsonError like dump_json.
std::string dump_json_indented(const Json& value, int indent = 2, bool ascii = false, std::string_view newline = "\n");
// The same text appended to `out`, for a writer that reuses one buffer (a
// large file is then written without growing and faulting in a new one).
void append_json_indented(std::string& out, const Json& value, int indent = 2, bool ascii = false,
                          std::string_view newline = "\n");
// The text of `value` as it stands `level` levels deep inside a larger
// document (its inner lines indented to match), for a writer that lays out
// the document's outer levels itself.
void append_json_indented_at(std::string& out, const Json& value, int level, int indent = 2, bool ascii = false,
                             std::string_view newline = "\n");

// The platform's line ending for text files.
#ifdef _WIN32
inline constexpr std::string_view kPlatformNewline = "\r\n";
#else
inline constexpr std::string_view kPlatformNewline = "\n";
#endif

}  // namespace sh
