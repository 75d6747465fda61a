/*
 * Splits a picture reference into components and judges it by text alone, without touching the
 * disk. path_form examines a reference as written, before anything is opened, and yields the name
 * to look up. is_system_path repeats the share, device and system folder tests on a path whose
 * links are already resolved, because a harmless-looking reference can lead elsewhere. Both share
 * the same helpers, and the style argument decides which separators and rules apply.
 */
#include "lister/image_paths.h"

#include <array>
#include <cctype>
#include <vector>

namespace sh::lister {

namespace {

bool is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

// Yields one piece more than there are separators, empty ones included: "a//b/" gives "a", "",
// "b", "". Even an empty path gives one piece, so back() on the result is valid. The pieces are
// views into path, which must outlive them.
std::vector<std::string_view> components(std::string_view path, PathStyle style) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_sep(path[i], style)) {
            out.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // UTF-8 bytes can be where char is signed.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Windows opens a device for these names, whatever extension follows and
// with trailing blanks or dots ignored.
bool is_reserved_windows_name(std::string_view component) {
    // Cut at the first dot, not the last: "nul.tar.gz" leaves "nul", and "con .txt" leaves "con "
    // before the blank is trimmed.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
    const std::string u = upper_ascii(stem);
    static constexpr std::array<std::string_view, 6> kNames{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto n : kNames)
        if (u == n) return true;
    if (u.size() == 4 && (u.starts_with("COM") || u.starts_with("LPT"))) {
        const char d = u[3];
        return d >= '0' && d <= '9';
    }
    // the superscript digits ¹ ² ³ count as well
    if (u.size() == 5 && (u.starts_with("COM") || u.starts_with("LPT")))
        return u.substr(3) == "\xC2\xB9" || u.substr(3) == "\xC2\xB2" || u.substr(3) == "\xC2\xB3";
    return false;
}

bool has_drive(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

// Only the first real component counts, and it must match in full: "/./dev/x" is caught,
// "/home/dev" and "/device" are not. A ".." is not folded here.
bool under_posix_system_folder(const std::vector<std::string_view>& parts) {
    // parts[0] is the empty text before the leading '/'; skip empty and "." parts
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty() || parts[i] == ".") continue;
        return parts[i] == "dev" || parts[i] == "proc" || parts[i] == "sys";
    }
    return false;
}

}  // namespace

bool is_web_link(std::string_view ref) { return ref.starts_with("http://") || ref.starts_with("https://"); }

PathForm path_form(std::string_view ref, PathStyle style) {
    PathForm out;
    const auto parts = components(ref, style);
    std::string_view last = parts.back();
    if (style == PathStyle::windows && parts.size() == 1 && has_drive(last)) last.remove_prefix(2);  // "C:a.jpg"
    out.name = std::string(last);
    const bool two_seps = ref.size() >= 2 && is_sep(ref[0], style) && is_sep(ref[1], style);
    if (style == PathStyle::windows) {
        // "C:a.jpg" and "\a.jpg" are not absolute, since they depend on the current folder or
        // drive.
        out.absolute = two_seps || (has_drive(ref) && ref.size() >= 3 && is_sep(ref[2], style));
        out.refused = two_seps;  // \\server\share, \\?\..., \\.\...
        // Folders count as well as the last name, so "C:\con\a.jpg" is refused.
        for (auto part : parts)
            if (is_reserved_windows_name(part)) out.refused = true;
        // The search starts after the drive's own colon: "C:\a.jpg" passes, "a.jpg:x" does not.
        if (ref.find(':', has_drive(ref) ? 2 : 0) != std::string_view::npos) out.refused = true;  // streams
    } else {
        out.absolute = !ref.empty() && ref[0] == '/';
        out.refused = two_seps || (out.absolute && under_posix_system_folder(parts));
    }
    // A trailing separator leaves an empty last component, so "pics/" is refused in both styles.
    if (last.empty() || last == "." || last == ".." || ref.find('\0') != std::string_view::npos) out.refused = true;
    return out;
}

bool is_system_path(std::string_view resolved, PathStyle style) {
    if (style == PathStyle::windows) {
        const bool two_seps = resolved.size() >= 2 && is_sep(resolved[0], style) && is_sep(resolved[1], style);
        if (two_seps) return true;
        for (auto part : components(resolved, style))
            if (is_reserved_windows_name(part)) return true;
        return false;
    }
    const auto parts = components(resolved, style);
    return resolved.starts_with("//") || (!resolved.empty() && resolved[0] == '/' && under_posix_system_folder(parts));
}

}  // namespace sh::lister
