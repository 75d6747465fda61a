#pragma once
// The template editor's questions before anything is submitted: the
// category recognition (pictures uploaded, then the marketplace's
// recommendation), the account's default publish address, and the payload a
// template would produce with placeholders for what is not known yet. None
// of them uses or fills the Lister's caches, touches the task queue or
// writes configuration.
//
// Threads: any thread, without the GIL (the provider and the gateway are
// called); no lock is taken.
#include <string>

#include "base/json.h"
#include "lister/lister.h"

namespace sh::lister {

// RecognizeResult.
Json recognize(Lister&, const Json& title, const Json& images, const std::string& account_id, bool upload);
// LocateResult.
Json locate(Lister&, const std::string& account_id);
// PreviewResult. At most one request: the default address, only when the
// template has none of its own and the account has a client.
Json preview_payload(Lister&, const Json& tpl, const std::string& account_id);

}  // namespace sh::lister
