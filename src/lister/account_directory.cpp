#include "lister/account_directory.h"

#include "base/lenient.h"

namespace sh::lister {

std::string AccountDirectory::name_of(const std::string& id) const {
    auto it = names.find(id);
    return it == names.end() ? std::string() : it->second;
}

AccountDirectory read_account_directory(host::ConfigStore& store) {
    const Json doc = store.get();
    AccountDirectory dir;
    const Json* accounts = lenient::truthy_member(doc, "accounts");
    if (!accounts || !accounts->is_array()) return dir;
    for (const Json& entry : *accounts) {
        if (!entry.is_object()) continue;  // no id, no name: nothing to know of it
        std::string id = lenient::text_member(entry, "id");
        dir.names[id] = lenient::trimmed_text_or_empty(lenient::member_or_null(entry, "name"));
        dir.known.insert(std::move(id));
    }
    return dir;
}

}  // namespace sh::lister
