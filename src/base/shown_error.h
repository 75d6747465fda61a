#pragma once
// The text a person reads for a failure. A notice or a warning line shows a
// failure as the system words it, followed by the failure's own message; for
// most failures that is what(), but a failure that carries more for the
// core's log (a host exception: the call's name and the exception's type
// before its message) gives the shorter text through ShownError.
//
// Threads: any; nothing here keeps state.
#include <exception>
#include <optional>
#include <string>

namespace sh {

class ShownError {
public:
    virtual ~ShownError() = default;
    // The text to show instead of what(); none when what() is that text.
    virtual const std::optional<std::string>& shown_message() const = 0;
};

inline std::string shown_text(const std::exception& e) {
    if (const auto* shown = dynamic_cast<const ShownError*>(&e); shown && shown->shown_message())
        return *shown->shown_message();
    return e.what();
}

}  // namespace sh
