/*
 * Reads listing.my_items in whatever shape it was stored. item_desc first takes the entries from
 * local_item_list and then reads each one's fields through local_item_field; both throw on a wrong
 * shape, and item_desc catches that.
 */
#include "live_link/local_items.h"

#include <stdexcept>
#include <string>

#include "base/lenient.h"
#include "base/pyish.h"
#include "base/utf8.h"

namespace sh::live {

// Returns copies, so the result stays valid after a temporary section is gone.
std::vector<Json> local_item_list(const Json& listing_section) {
    std::vector<Json> out;
    if (!listing_section.is_object()) return out;
    const auto it = listing_section.find("my_items");
    if (it == listing_section.end() || !lenient::is_present(*it)) return out;
    const Json& items = *it;
    if (items.is_array()) {
        out.assign(items.begin(), items.end());
    } else if (items.is_object()) {
        for (const auto& [key, value] : items.items()) out.emplace_back(key);
    } else if (items.is_string()) {
        const std::string& text = items.get_ref<const std::string&>();
        for (size_t pos = 0; pos < text.size();) {
            const size_t start = pos;
            // Advances pos by a whole character, so multi-byte text is not split.
            utf8_next(text, pos);
            out.emplace_back(text.substr(start, pos - start));
        }
    } else {
        throw std::runtime_error(std::string("'") + py_type_name(items) + "' object is not iterable");
    }
    return out;
}

// The reference points into entry, or to the static null, so entry must outlive it.
const Json& local_item_field(const Json& entry, const char* key) {
    static const Json kNull;
    if (!entry.is_object())
        throw std::runtime_error(std::string("'") + py_type_name(entry) + "' object has no attribute 'get'");
    const auto it = entry.find(key);
    return it == entry.end() ? kNull : *it;
}

}  // namespace sh::live
