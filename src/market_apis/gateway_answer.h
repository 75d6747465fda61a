#pragma once
// Reading a gateway answer: its ret text and its result record.
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh::market {

// An answer that is JSON but not of the expected shape.
struct AnswerShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws AnswerShapeError unless the answer is an object.
const Json& require_object(const Json& answer);

// The answer's "ret" as the host's str() of it: "[]" when missing, a text
// unchanged, a list as "['CODE::message', ...]". Tested by substring.
std::string ret_text(const Json& answer);

// The success record: "data" when it is an object, {} when absent,
// {"raw": data} when it is anything else.
Json success_record(const Json& answer);

// Error records: {"error": text}.
Json error_record(std::string text);

inline bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace sh::market
