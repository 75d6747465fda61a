#include "lister/item_ids.h"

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
const Regex& separator_re() {
    static const Regex re(ID_SEPARATOR_PATTERN);
    return re;
}

std::string first_group(const Regex& re, std::string_view text) {
    try {
        if (auto m = re.search(text)) return std::string(m->group(1));
    } catch (const RegexMatchError&) {
        // these patterns cannot backtrack far; a refused search is no id
    }
    return {};
}

}  // namespace

std::string parse_item_id(std::string_view text) {
    const std::string_view t = py_strip(text);
    if (t.empty()) return {};
    if (std::string id = first_group(key_re(), t); !id.empty()) return id;
    return first_group(bare_re(), t);
}

std::vector<std::pair<std::string, std::string>> split_item_ids(std::string_view raw_text) {
    std::vector<std::pair<std::string, std::string>> out;
    if (py_strip(raw_text).empty()) return out;
    auto take = [&](std::string_view chunk) {
        if (!py_strip(chunk).empty()) out.emplace_back(std::string(chunk), parse_item_id(chunk));
    };
    size_t pos = 0;
    while (pos <= raw_text.size()) {
        std::optional<RegexMatch> m;
        try {
            m = separator_re().search(raw_text, pos);
        } catch (const RegexMatchError&) {
            m.reset();
        }
        if (!m || m->end() == m->start()) break;
        take(raw_text.substr(pos, m->start() - pos));
        pos = m->end();
    }
    if (pos < raw_text.size()) take(raw_text.substr(pos));
    return out;
}

}  // namespace sh::lister
