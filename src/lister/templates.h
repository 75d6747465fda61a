#pragma once
// Listing templates: the one normalisation every reader and writer of a
// template passes through (the eighteen ListingTemplate keys in order), the
// saved list under listing.templates and the check whether a template may be
// published.
//
// Threads: no state and no lock of their own; `read_templates` and
// `save_templates` call the configuration store, so never with the GIL held.
#include <optional>
#include <string>

#include "base/json.h"
#include "host/config_store.h"

namespace sh::lister {

// Upper bound of a price, an original price and a postage, in yuan.
inline constexpr double MAX_AMOUNT = 99999999.0;

// A new ListingTemplate from any value (an empty value reads as an empty
// record, anything else that is no record too). Shares nothing with `t`.
Json normalize_template(const Json& t);

// The stored templates of a listing section (as Lister::cfg() gives it),
// each normalised, in stored order.
Json templates_of(const Json& listing);

// Normalises each entry, gives an empty id a new one, drops records with
// neither name nor title, writes the list as listing.templates in one
// update and returns it (also when the write failed: logged "保存模板失败: ").
Json save_templates(host::ConfigStore& store, const Json& templates);

// Nothing when `tpl` may be published, else the text of the first failed check.
std::optional<std::string> validate_template(const Json& tpl);

// The first ten hex digits of a new version-4 UUID.
std::string new_template_id();

}  // namespace sh::lister
