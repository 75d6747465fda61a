#include "shipper/record_salvage.h"

#include <algorithm>
#include <optional>
#include <set>

namespace sh::ship {

namespace {

// So many doubtful names at most: a file of anything else is no record.
constexpr size_t kMaxDoubtful = 10000;
constexpr size_t kMaxNameBytes = 256;

// The index just past the closing quote of the string opening at `pos`.
std::optional<size_t> string_end(std::string_view text, size_t pos) {
    for (size_t i = pos + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::nullopt;
}

// The index just past the brace that closes the object opening at `pos`.
std::optional<size_t> object_end(std::string_view text, size_t pos) {
    int depth = 0;
    for (size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const auto end = string_end(text, i);
            if (!end) return std::nullopt;
            i = *end - 1;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i + 1;
        }
    }
    return std::nullopt;
}

size_t skip_space(std::string_view text, size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
    return pos;
}

// The text of a quoted token: its JSON value, or what lies between the
// quotes when its escapes are broken.
std::string unquoted(std::string_view token) {
    try {
        const Json value = parse_json(token);
        if (value.is_string()) return value.get<std::string>();
    } catch (const std::exception&) {
        // broken escapes: the raw text
    }
    return std::string(token.substr(1, token.size() >= 2 ? token.size() - 2 : 0));
}

}  // namespace

RecordSalvage salvage_record(std::string_view text, const std::vector<std::string>& vocabulary) {
    RecordSalvage out;
    std::set<std::string> seen;
    auto doubt = [&](std::string name) {
        if (name.empty() || name.size() > kMaxNameBytes || out.doubtful.size() >= kMaxDoubtful) return;
        if (std::find(vocabulary.begin(), vocabulary.end(), name) != vocabulary.end()) return;
        if (seen.insert(name).second) out.doubtful.push_back(std::move(name));
    };
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t quote = text.find('"', pos);
        if (quote == std::string_view::npos) break;
        const auto end = string_end(text, quote);
        // A text cut short may be any name's first letters: naming it would
        // refuse a conversation that has nothing on record.
        if (!end) break;
        std::string name = unquoted(text.substr(quote, *end - quote));
        const size_t after = skip_space(text, *end);
        const bool member = after < text.size() && text[after] == ':';
        const size_t next = member ? skip_space(text, after + 1) : after;
        const bool opens_object = member && next < text.size() && text[next] == '{';
        if (opens_object && name == "entries") {
            pos = next + 1;  // the record's own map: look at its members one by one
            continue;
        }
        const bool own_member = std::find(vocabulary.begin(), vocabulary.end(), name) != vocabulary.end();
        if (opens_object) {
            if (const auto close = object_end(text, next); close && own_member) {
                pos = *close;  // a part of an entry (its writer): no conversation in it
                continue;
            } else if (close) {
                try {
                    Json value = parse_json(text.substr(next, *close - next));
                    if (value.is_object()) {
                        out.entries.emplace_back(std::move(name), std::move(value));
                        pos = *close;
                        continue;
                    }
                } catch (const std::exception&) {
                    // the member's own bytes are damaged: its name is doubtful
                }
            }
        }
        doubt(std::move(name));
        pos = *end;
    }
    return out;
}

}  // namespace sh::ship
