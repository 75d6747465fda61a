/*
 * Compiles a JSON list of rules into matchers and finds the first that hits a text. compile_rules
 * settles what it can once (trimming, defaults, lower-casing, building expressions), so
 * match_rules only searches. The order of the list is the priority. A wrong shape throws and
 * yields no set at all, while an unusable single rule is left out and the others remain.
 */
#include "reply_rules/rule_set.h"

#include "base/json_same.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"

namespace sh::rules {

namespace {

// Text of a field value: a text unchanged, a number as its decimal text,
// null as no text, anything else as the host's str() would write it.
std::string text_of(const Json& v) {
    // A keyword configured as the number 123 thus works like the text "123"; booleans, lists and
    // maps take the default branch.
    switch (v.type()) {
        case Json::value_t::string: return v.get<std::string>();
        case Json::value_t::null: return {};
        case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
        case Json::value_t::number_float: return py_float_repr(v.get<double>());
        default: return lenient::host_text(v);
    }
}

const Json& field(const Json& entry, const char* key) {
    // Static because a reference to it is returned; a local would be gone by then.
    static const Json absent;
    const auto it = entry.find(key);
    return it != entry.end() ? *it : absent;
}

}  // namespace

std::string rules_signature(const Json& rules) { return dump_json(rules, JsonStyle{true, false, true}); }

bool same_signature(const Json& a, const Json& b) { return json_same(a, b); }

RuleSet compile_rules(const Json& rules) {
    if (!rules.is_array())
        throw RulesFormatError(std::string("reply.rules must be a list, not ") + py_type_name(rules));
    RuleSet out;
    size_t position = 0;
    for (const Json& entry : rules) {
        // Counts skipped entries too, so the number matches the place in the configured list: an
        // unnamed third entry is "规则3" even when the first two are disabled.
        ++position;
        if (!entry.is_object())
            throw RulesFormatError("reply.rules entry " + std::to_string(position) + " must be a map, not " +
                                   py_type_name(entry));
        // An explicit null switches the rule off; a missing key leaves it on.
        if (entry.contains("enabled") && !lenient::is_present(field(entry, "enabled"))) continue;  // absent: enabled
        const std::string keyword(py_strip(text_of(field(entry, "keyword"))));
        const std::string reply(py_strip(text_of(field(entry, "reply"))));
        const Json& kind_value = field(entry, "kind");
        const std::string kind = lenient::is_present(kind_value) ? py_lower(text_of(kind_value)) : std::string("text");
        const std::string image(py_strip(text_of(field(entry, "image"))));
        // An empty keyword would be found in every text and hide all later rules.
        if (keyword.empty()) continue;
        const bool image_rule = kind == "image";
        // Each kind needs its own body: an image rule with just a reply text is dropped, and so is
        // a text rule with just an image.
        if ((image_rule ? image : reply).empty()) continue;

        const Json& name_value = field(entry, "name");
        const std::string name = lenient::is_present(name_value) ? text_of(name_value)
                                                                 : "规则" + std::to_string(position);

        CompiledRule rule;
        rule.body = image_rule ? image : reply;
        rule.name = name;
        rule.kind = kind;
        rule.is_regex = lenient::is_present(field(entry, "regex"));
        if (rule.is_regex) {
            try {
                RegexOptions options;
                options.caseless = true;
                rule.regex = std::make_shared<const Regex>(keyword, options);
            } catch (const RegexError& e) {
                log_warning("规则[{}] 正则无效({})，已跳过", name, e.what());
                continue;
            }
            // The pattern is not lower-cased, since that would change its meaning (\S would become
            // \s); the caseless option covers letter case instead.
            rule.keyword = keyword;
        } else {
            rule.keyword = py_lower(keyword);
        }
        out.push_back(std::move(rule));
    }
    return out;
}

std::optional<RuleMatch> match_rules(const RuleSet& rules, std::string_view text) {
    std::optional<std::string> folded;  // trimmed and lower-cased, made once when a keyword needs it
    for (const CompiledRule& rule : rules) {
        bool hit = false;
        if (rule.regex) {
            try {
                // An expression sees the text as it came, untrimmed, so anchors such as ^ meet any
                // leading spaces.
                hit = rule.regex->contains(text);
            } catch (const std::exception& e) {
                log_warning("规则[{}] 匹配异常: {}", rule.name, e.what());
                continue;
            }
        } else {
            // With the keyword "Price", stored as "price", the text " What PRICE? " folds to "what
            // price?" and hits at offset 5.
            if (!folded) folded = py_lower(py_strip(text));
            hit = folded->find(rule.keyword) != std::string::npos;
        }
        // The strings are copied, so the match stays valid after the rule set is replaced.
        if (hit) return RuleMatch{rule.body, rule.name, rule.kind};
    }
    return std::nullopt;
}

}  // namespace sh::rules
