#include "lister/item_ids.h"

#include <algorithm>

#include "base/id_list.h"
#include "base/pyish.h"
#include "base/regex.h"
#include "lister/lister_constants.h"

namespace sh::lister {

namespace {

const Regex& key_re() {
    static const Regex re(ID_KEY_PATTERN);
    return re;
}
const Regex& bare_re() {
    static const Regex re(ID_BARE_PATTERN);
    return re;
}

std::string_view first_group(const Regex& re, std::string_view text) {
    try {
        if (auto m = re.search(text)) return m->group(1);
    } catch (const RegexMatchError&) {
        // these patterns cannot backtrack far; a refused search is no id
    }
    return {};
}

// The id as a view into `text`.
std::string_view id_in(std::string_view text) {
    const std::string_view t = py_strip(text);
    if (t.empty()) return {};
    // every key of a link ends in "=": a chunk without one is searched for a bare id alone
    if (t.find('=') != std::string_view::npos)
        if (std::string_view id = first_group(key_re(), t); !id.empty()) return id;
    // a chunk that is one bare id of ASCII digits is its own first match
    if (t.size() >= 8 && t.size() <= 20 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return t;
    return first_group(bare_re(), t);
}

}  // namespace

std::string parse_item_id(std::string_view text) { return std::string(id_in(text)); }

std::vector<IdChunk> split_item_ids(std::string_view raw_text) {
    std::vector<IdChunk> out;
    for (std::string_view chunk : split_id_list(raw_text)) out.push_back({chunk, id_in(chunk)});
    return out;
}

}  // namespace sh::lister
