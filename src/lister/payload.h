#pragma once
// The publish payload: amounts in whole cents (`to_cent`), the account's
// default publish address with the Lister's cache (`get_location`), and the
// assembly of the eighteen-key PublishPayload from a normalised template
// (`build_payload`), uploading, recognising and looking up only what the
// caller did not supply.
//
// The assembly itself (`write_payload`) reads its inputs through record
// views and writes through a PayloadWriter, so the binding builds the host's
// dicts from the host's records in place when nothing has to be fetched.
//
// Threads: any thread, never with the GIL held. Each cache lookup and store
// is one step under the Lister's cache mutex, never held across a gateway
// call. The client's credential errors pass through unchanged. The steps
// below build_payload (terms, sources, write_payload) are pure: no log, no
// lock, no host call; a binding may run them with the GIL held.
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

// ---- the steps of the build, over views of its inputs

// The names to view each input with: the template (a normalised one, or a
// caller's record past normalisation), a category record, an address
// record (also the first entry of its "all"), a picture's ImageInfo.
MemberNames payload_template_names();
MemberNames payload_category_names();
MemberNames payload_location_names();
MemberNames payload_picture_names();

// Every record shape write_payload opens (for a writer to prepare them).
std::span<const RecordShape> payload_shapes();

// The four settings of the section the build reads, over their defaults.
Json payload_settings(host::ConfigStore& store);

// The delivery mode and the amounts the payload sends, read before anything
// leaves the process; or the text of the refusal of a bad amount.
struct PayloadTerms {
    std::string mode;
    double postage = 0.0, price = 0.0, orig_price = 0.0;
};
std::variant<PayloadTerms, std::string> payload_terms(const RecordView& tpl, const Json& settings);

// fn(the category the payload takes without asking the recogniser): the
// given record when it has a cat_id, else the template's four ids when it
// has one. false (fn not run) when neither has.
bool with_known_category(const RecordView& given, const RecordView& tpl, RecordFn fn);
// fn(the address the payload takes without asking the account): the given
// record when it has a division_id, else the template's own location when
// it has one. false when neither has.
bool with_known_location(const RecordView& given, const RecordView& tpl, RecordFn fn);
// The category lacks a channel id (the build warns, and sends it empty).
bool lacks_channel(const RecordView& cat);

// The payload of checked terms, a picture list and the chosen category and
// address (views made with the names above).
void write_payload(PayloadWriter& w, const PayloadTerms& terms, const RecordView& tpl, const ListView& infos,
                   const RecordView& cat, const RecordView& loc);

}  // namespace sh::lister
