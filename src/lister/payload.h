#pragma once
// The publish payload: amounts in whole cents (`to_cent`), the account's
// default publish address with the Lister's cache (`get_location`), and the
// assembly of the eighteen-key PublishPayload from a normalised template
// (`build_payload`), uploading, recognising and looking up only what the
// caller did not supply.
//
// Threads: any thread, never with the GIL held. Each cache lookup and store
// is one step under the Lister's cache mutex, never held across a gateway
// call. The client's credential errors pass through unchanged.
#include <string>
#include <string_view>

#include "base/json.h"
#include "lister/lister.h"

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
// range are refused before any gateway call.
Json build_payload(Lister& lister, const Json& tpl, market::MarketApis* apis, std::string_view account_id,
                   const PayloadInputs& in);

}  // namespace sh::lister
