#pragma once
// The seller's global reply rules (the list `reply.rules` of the
// configuration) compiled for matching, and the matching itself.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/regex.h"

namespace sh::rules {

// The `rules` value cannot be read as a list of rule maps.
struct RulesFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One usable rule, in configuration order.
struct CompiledRule {
    std::shared_ptr<const Regex> regex;  // a regular-expression rule; null for a plain keyword
    std::string keyword;                 // the lower-cased keyword, or the expression's source
    std::string body;                    // the image reference of an image rule, else the reply text
    std::string name;
    bool is_regex = false;
    std::string kind;  // lower-cased as configured; "image" makes an image rule
};

using RuleSet = std::vector<CompiledRule>;

// A hit: what the reply decision and the sender read.
struct RuleMatch {
    std::string payload;
    std::string name;
    std::string kind;
    Json to_json() const { return Json{{"payload", payload}, {"name", name}, {"kind", kind}}; }
};

// JSON text with sorted keys and non-ASCII characters as they are; two rules
// values are the same rule list exactly when their signatures are equal.
std::string rules_signature(const Json& rules);
// The same answer as comparing signatures, without writing either.
bool same_signature(const Json& a, const Json& b);

// Compiles the usable entries; a pattern that does not compile is logged and
// left out. Throws RulesFormatError when `rules` is not a list of maps.
RuleSet compile_rules(const Json& rules);

// The first rule that hits `text` (non-empty). A rule whose search fails is
// logged and counts as no hit.
std::optional<RuleMatch> match_rules(const RuleSet& rules, std::string_view text);

}  // namespace sh::rules
