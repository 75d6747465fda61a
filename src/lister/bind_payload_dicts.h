#pragma once
// The host's dicts of a normalised template and of a publish payload, built
// directly (no Json in between): the keys and constant texts made once per
// process, values taken unchanged from the host's records passed on as the
// host's own objects where they are immutable (str, int, float, bool, None)
// and converted otherwise, as before. Every record and list of a payload is
// new, the constant ones (a picture's extraInfo) too, since the host may
// change what it is handed.
//
// Thread rule: GIL held.
#include <pybind11/pybind11.h>

#include <optional>

#include "base/json.h"
#include "lister/templates.h"

namespace sh::lister {

// Makes the shared key and text objects; at module load (see
// prepare_item_shelf for why not at first use).
void prepare_payload_dicts();

// The host's dict of the template a host value normalises to, read in place.
pybind11::object template_dict(pybind11::handle raw);

// The payload of the host's records read in place, along the one road
// (build_payload_with), when the build needs no gateway call (pictures,
// category and address all given or the template's own); nothing otherwise,
// and the caller takes the road again on the core's side, where it may
// fetch. `settings` as payload_settings read them for this build.
std::optional<pybind11::object> payload_in_place(const Json& settings, pybind11::handle tpl,
                                                 pybind11::handle image_infos, pybind11::handle cat_info,
                                                 pybind11::handle location);

}  // namespace sh::lister
