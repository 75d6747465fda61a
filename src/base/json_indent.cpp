#include "base/json_indent.h"

namespace sh {

namespace {

struct Layout {
    int indent;
    bool ascii;
    std::string_view newline;
};

void line_break(std::string& out, const Layout& l, int level) {
    out += l.newline;
    out.append(static_cast<size_t>(l.indent) * static_cast<size_t>(level), ' ');
}

void write(std::string& out, const Json& v, const Layout& l, int level) {
    if (level > kMaxJsonDepth) throw JsonError("value nested too deeply to write");
    switch (v.type()) {
        case Json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                line_break(out, l, level + 1);
                write(out, e, l, level + 1);
            }
            line_break(out, l, level);
            out += ']';
            return;
        }
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [key, e] : v.items()) {
                if (!first) out += ',';
                first = false;
                line_break(out, l, level + 1);
                append_json_string(out, key, l.ascii);
                out += ": ";
                write(out, e, l, level + 1);
            }
            line_break(out, l, level);
            out += '}';
            return;
        }
        default:
            // Scalars are laid out alike in every style.
            out += dump_json(v, JsonStyle{false, l.ascii, false});
    }
}

}  // namespace

std::string dump_json_indented(const Json& value, int indent, bool ascii, std::string_view newline) {
    std::string out;
    write(out, value, Layout{indent, ascii, newline}, 0);
    return out;
}

}  // namespace sh
