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

// The object's text without the commas that stand right before a closing
// brace or bracket (outside strings): a trailing comma, the commonest slip of
// a hand edit, leaves no doubt about what was meant.
std::string without_trailing_commas(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const size_t end = string_end(text, i).value_or(text.size());
            out.append(text.substr(i, end - i));
            i = end - 1;
            continue;
        }
        if (c == ',') {
            const size_t next = skip_space(text, i + 1);
            if (next < text.size() && (text[next] == '}' || text[next] == ']')) continue;
        }
        out.push_back(c);
    }
    return out;
}

std::optional<Json> object_of(std::string_view text) {
    for (const std::string& attempt : {std::string(text), without_trailing_commas(text)}) {
        try {
            Json value = parse_json(attempt);
            if (value.is_object()) return value;
        } catch (const std::exception&) {
            // the next attempt, or the member's own bytes are damaged
        }
    }
    return std::nullopt;
}

// An entry that lost its closing brace holds the entries after it as members
// of its own: each member that is an object with a stage is lifted out again.
void lift_swallowed(const std::string& name, Json value, std::vector<std::pair<std::string, Json>>& entries,
                    const std::vector<std::string>& vocabulary) {
    std::vector<std::pair<std::string, Json>> swallowed;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const bool own = std::find(vocabulary.begin(), vocabulary.end(), it.key()) != vocabulary.end();
        if (!own && it->is_object() && it->contains("state")) swallowed.emplace_back(it.key(), *it);
    }
    for (const auto& [key, _] : swallowed) value.erase(key);
    entries.emplace_back(name, std::move(value));
    for (auto& [key, member] : swallowed) lift_swallowed(key, std::move(member), entries, vocabulary);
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
                // otherwise the member's own bytes are damaged: its name is doubtful
                if (auto value = object_of(text.substr(next, *close - next))) {
                    lift_swallowed(name, std::move(*value), out.entries, vocabulary);
                    pos = *close;
                    continue;
                }
            }
        }
        doubt(std::move(name));
        pos = *end;
    }
    return out;
}

}  // namespace sh::ship
