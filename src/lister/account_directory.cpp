/*
 * Builds the id set and the id-to-name map in one pass over a single read of the configuration.
 * The first entry that is not a record ends the pass with an exception, so a caller gets the whole
 * directory or none of it.
 */
#include "lister/account_directory.h"

#include "base/lenient.h"
#include "base/pyish.h"

namespace sh::lister {

std::string AccountDirectory::name_of(const std::string& id) const {
    auto it = names.find(id);
    return it == names.end() ? std::string() : it->second;
}

AccountDirectory read_account_directory(host::ConfigStore& store) {
    const Json doc = store.get();
    // a document that is no record holds no "accounts" member to go by: it
    // cannot say which accounts are gone
    if (!doc.is_object()) throw AccountsUnreadable(std::string("配置文档不是记录（") + py_type_name(doc) + "）");
    AccountDirectory dir;
    const Json* accounts = lenient::truthy_member(doc, "accounts");
    if (!accounts) return dir;
    if (!accounts->is_array())
        throw AccountsUnreadable(std::string("账号列表不是列表（") + py_type_name(*accounts) + "）");
    for (const Json& entry : *accounts) {
        if (!entry.is_object())
            throw AccountsUnreadable(std::string("账号列表含非账号记录的条目（") + py_type_name(entry) + "）");
        std::string id = lenient::member_text_if_truthy(entry, "id");
        dir.names[id] = lenient::member_trimmed_if_truthy(entry, "name");
        // The move must stay last: the map above still needs the id as its key.
        dir.known.insert(std::move(id));
    }
    return dir;
}

}  // namespace sh::lister
