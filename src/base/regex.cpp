#include "base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "base/regex_dialect.h"
#include "base/utf8.h"

namespace sh {

namespace {

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "regular expression error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

// The JIT runs on a stack of its own. The default one (32 KiB on the machine
// stack) is too small for ordinary patterns on long texts, so each thread gets
// a bounded one, made on its first search; overflowing it is a clean error.
class ThreadJitStack {
public:
    ~ThreadJitStack() {
        if (stack_) pcre2_jit_stack_free(stack_);
    }
    pcre2_jit_stack* get() {
        if (!stack_) stack_ = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
        return stack_;  // null leaves the JIT on its default stack
    }

private:
    pcre2_jit_stack* stack_ = nullptr;
};

pcre2_jit_stack* jit_stack_for_this_thread(void*) {
    thread_local ThreadJitStack stack;
    return stack.get();
}

// Match data is per thread and grows to the largest pattern searched on it,
// so a search allocates nothing in the common case.
class ThreadMatchData {
public:
    ~ThreadMatchData() {
        if (data_) pcre2_match_data_free(data_);
    }
    pcre2_match_data* get(uint32_t pairs) {
        if (!data_ || pairs_ < pairs) {
            if (data_) pcre2_match_data_free(data_);
            data_ = pcre2_match_data_create(pairs, nullptr);
            pairs_ = data_ ? pairs : 0;
            if (!data_) throw std::bad_alloc();
        }
        return data_;
    }

private:
    pcre2_match_data* data_ = nullptr;
    uint32_t pairs_ = 0;
};

pcre2_match_data* match_data_for_this_thread(uint32_t pairs) {
    thread_local ThreadMatchData data;
    return data.get(pairs);
}

size_t code_points_before(std::string_view text, size_t byte_offset) {
    return utf8_length(text.substr(0, std::min(byte_offset, text.size())));
}

}  // namespace

Regex::Regex(std::string_view pattern, RegexOptions options) : pattern_(pattern) {
    TranslatedPattern translated;
    if (options.host_dialect) {
        translated = translate_host_regex(pattern);
    } else {
        translated.text = std::string(pattern);
        for (size_t k = 0; k <= pattern.size(); ++k) translated.origin.push_back(k);
    }

    uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C;
    if (options.caseless) flags |= PCRE2_CASELESS;
    if (options.dotall) flags |= PCRE2_DOTALL;
    if (options.multiline) flags |= PCRE2_MULTILINE;

    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> compile_context(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    if (!compile_context) throw std::bad_alloc();
    // Only a line feed ends a line, as in the host's engine.
    pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_LF);

    int error = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.text.data()), translated.text.size(),
                                     flags, &error, &error_offset, compile_context.get());
    if (!code) {
        const size_t source = translated.origin[std::min<size_t>(error_offset, translated.origin.size() - 1)];
        throw RegexError(pcre2_message(error), code_points_before(pattern, source));
    }
    code_.reset(code, &pcre2_code_free);
    // Without JIT support (or for a pattern it refuses) the interpreter serves,
    // bounded by the same limits.
    jit_ = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;

    uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    group_count_ = captures;

    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    if (!context) throw std::bad_alloc();
    context_.reset(context, &pcre2_match_context_free);
    pcre2_set_match_limit(context, options.match_limit);
    pcre2_set_depth_limit(context, options.depth_limit);
    pcre2_set_heap_limit(context, options.heap_limit_kib);
    pcre2_jit_stack_assign(context, &jit_stack_for_this_thread, nullptr);
}

int Regex::run(std::string_view text, size_t start, void* match_data) const {
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0,
                               static_cast<pcre2_match_data*>(match_data), context_.get());
    if (rc == PCRE2_ERROR_NOMATCH) return -1;
    if (rc < 0) throw RegexMatchError(pcre2_message(rc));
    return rc;
}

bool Regex::contains(std::string_view text) const {
    // One pair is enough to learn that it matched (rc 0: ovector too small).
    return run(text, 0, match_data_for_this_thread(1)) >= 0;
}

std::optional<RegexMatch> Regex::search(std::string_view text, size_t start) const {
    if (start > text.size()) return std::nullopt;
    const auto pairs = static_cast<uint32_t>(group_count_ + 1);
    pcre2_match_data* data = match_data_for_this_thread(pairs);
    if (run(text, start, data) < 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    RegexMatch m;
    m.text_ = text;
    m.spans_.reserve(pairs);
    for (uint32_t g = 0; g < pairs; ++g) {
        const PCRE2_SIZE a = ovector[2 * g], b = ovector[2 * g + 1];
        if (a == PCRE2_UNSET || b < a)  // b < a: \K games; treat as unset
            m.spans_.emplace_back(RegexMatch::npos, RegexMatch::npos);
        else m.spans_.emplace_back(a, b);
    }
    return m;
}

std::string Regex::replace_all(std::string_view text, std::string_view literal) const {
    std::string out;
    size_t copied = 0, pos = 0;
    while (pos <= text.size()) {
        auto m = search(text, pos);
        if (!m) break;
        const size_t a = m->start(), b = m->end();
        if (a == RegexMatch::npos || a < copied) break;
        out.append(text, copied, a - copied);
        out += literal;
        copied = b;
        if (b > a) {
            pos = b;
        } else {
            // An empty match: step over one whole character so no text is split.
            if (b >= text.size()) break;
            size_t next = b;
            utf8_next(text, next);
            out.append(text, b, next - b);
            copied = pos = next;
        }
    }
    out.append(text.substr(std::min(copied, text.size())));
    return out;
}

}  // namespace sh
