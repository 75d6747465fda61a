#pragma once
// The publish payload: amounts in whole cents (`to_cent`), the account's
// default publish address with the Lister's cache (`get_location`), and the
// assembly of the eighteen-key PublishPayload from a normalised template
// (`build_payload`), uploading, recognising and looking up only what the
// caller did not supply.
//
// One road builds every payload (`build_payload_with`): the terms (a bad
// amount refuses first), the pictures, the category, the address, then the
// assembly. It reads its inputs through record views, takes what it must
// fetch from PayloadSources and writes through a PayloadWriter, so the
// binding builds the host's dicts from the host's records in place when
// nothing has to be fetched, and the core builds Json otherwise.
//
// Threads: any thread, never with the GIL held. Each cache lookup and store
// is one step under the Lister's cache mutex, never held across a gateway
// call. The client's credential errors pass through unchanged. The road
// with sources that fetch nothing (and its steps) calls no host and takes
// no lock: a binding may run it with the GIL held.
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "base/record_view.h"
#include "host/config_store.h"
#include "lister/lister.h"
#include "lister/payload_writer.h"

namespace sh::market {
class MarketApis;
}

namespace sh::lister {

// Whole cents of an amount in yuan: times 100 in double precision, rounded
// half to even, written as the exact decimal digits of the rounded value.
// "0" for what reads as no number, for a non-finite value and for -0.
std::string to_cent(const Json& v);

// PublishLocation, or {"error": text} ("账号接口不可用" without a client).
Json get_location(Lister& lister, std::string_view account_id, market::MarketApis* apis);

// The inputs a caller may supply; a null value means "find it here".
struct PayloadInputs {
    Json image_infos;  // list of ImageInfo; null: upload the template's pictures
    Json cat_info;     // category record; used when its cat_id is non-empty
    Json location;     // address record; used when its division_id is non-empty
};

// PublishPayload, or {"error": text}. Amounts that are not finite or out of
// range are refused before any gateway call. `settings`: the section's four
// settings as payload_settings read them for this build, null to read them.
Json build_payload(Lister& lister, const Json& tpl, market::MarketApis* apis, std::string_view account_id,
                   const PayloadInputs& in, const Json* settings = nullptr);

// ---- the road, over views of its inputs

// The names to view each input with: the template (a normalised one, or a
// caller's record past normalisation), a category record, an address
// record (also the first entry of its "all"), a picture's ImageInfo.
MemberNames payload_template_names();
MemberNames payload_category_names();
MemberNames payload_location_names();
MemberNames payload_picture_names();

// Every record shape the road opens (for a writer to prepare them).
std::span<const RecordShape> payload_shapes();

// The four settings of the section the build reads, over their defaults.
Json payload_settings(host::ConfigStore& store);

// What the road takes from elsewhere when its caller did not hand it over:
// the template's pictures uploaded, a category recognised, the account's
// address (records as the gateway answers, an "error" among them). Sources
// that cannot fetch (can_fetch false) are never asked: the road then stops
// before it writes anything, for its caller to build again where it can.
class PayloadSources {
public:
    virtual ~PayloadSources() = default;
    virtual bool can_fetch() const = 0;
    virtual Json pictures() = 0;
    virtual Json category() = 0;  // of the title and the pictures
    virtual Json location() = 0;
};

// The one road: writes the payload, or the {"error": text} of its refusal,
// into `w` and returns true; false (nothing written) when it needs what
// `sources` cannot fetch. `infos` null: the template's pictures are to be
// uploaded.
bool build_payload_with(PayloadWriter& w, const Json& settings, const RecordView& tpl, const ListView* infos,
                        const RecordView& cat, const RecordView& loc, PayloadSources& sources);

}  // namespace sh::lister
