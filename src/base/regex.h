#pragma once
// Regular expressions on outside text (seller patterns, buyer messages, pages
// from the marketplace), through PCRE2.
//
// Patterns are written in the host runtime's dialect and translated where
// PCRE2 reads them differently (see regex_dialect.h). Matching is always
// Unicode-aware (UTF + UCP) and bounded: a match limit, a depth limit and a
// heap limit stop catastrophic backtracking, and the JIT runs on a per-thread
// stack of bounded size, so no pattern on any text can stall or crash the
// process. Hitting a bound raises RegexMatchError; the caller decides what
// that means (usually "no hit").
//
// A compiled Regex is immutable and may be searched from any thread at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;

namespace sh {

// The pattern does not compile. what() is the engine's message followed by
// " at position N" (N counts code points of the pattern as given).
struct RegexError : std::runtime_error {
    RegexError(const std::string& message, size_t position)
        : std::runtime_error(message + " at position " + std::to_string(position)), position(position) {}
    size_t position;
};

// A search gave up: a limit was hit, or the engine failed otherwise. what()
// is the engine's message, e.g. "match limit exceeded".
struct RegexMatchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RegexOptions {
    bool caseless = false;
    bool dotall = false;       // "." also matches a line feed
    bool multiline = false;    // "^" and "$" at every line
    bool host_dialect = true;  // translate the host runtime's syntax (regex_dialect.h)
    // Bounds of one search. Real patterns on real messages stay far below them.
    std::uint32_t match_limit = 1'000'000;
    std::uint32_t depth_limit = 100'000;
    std::uint32_t heap_limit_kib = 64 * 1024;
};

// One match: byte spans into the searched text; a group that took no part
// has no span.
class RegexMatch {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    size_t start(size_t group = 0) const { return group < spans_.size() ? spans_[group].first : npos; }
    size_t end(size_t group = 0) const { return group < spans_.size() ? spans_[group].second : npos; }
    bool has(size_t group) const { return start(group) != npos; }
    // The group's text (empty when it did not take part).
    std::string_view group(size_t group = 0) const {
        return has(group) ? text_.substr(start(group), end(group) - start(group)) : std::string_view();
    }
    size_t groups() const { return spans_.empty() ? 0 : spans_.size() - 1; }

private:
    friend class Regex;
    std::string_view text_;
    std::vector<std::pair<size_t, size_t>> spans_;
};

class Regex {
public:
    // Throws RegexError.
    explicit Regex(std::string_view pattern, RegexOptions options = {});

    const std::string& pattern() const { return pattern_; }
    bool jit() const { return jit_; }

    // Whether the pattern matches anywhere in `text` (an empty match counts).
    // Throws RegexMatchError when the search gives up.
    bool contains(std::string_view text) const;
    // The first match at or after byte `start`. Throws RegexMatchError.
    std::optional<RegexMatch> search(std::string_view text, size_t start = 0) const;
    // Every non-overlapping match replaced by `literal` (no group references).
    std::string replace_all(std::string_view text, std::string_view literal) const;

private:
    int run(std::string_view text, size_t start, void* match_data) const;

    std::string pattern_;
    std::shared_ptr<pcre2_real_code_8> code_;
    std::shared_ptr<pcre2_real_match_context_8> context_;
    size_t group_count_ = 0;
    bool jit_ = false;
};

}  // namespace sh
