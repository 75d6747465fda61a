#pragma once
// A template's pictures: the local images folder, the resolution of one
// picture reference to a web link or a regular local file, and the batch
// upload into ImageInfo records {url, width, height} with one error text per
// picture that cannot be used (ImageUploadResult {infos, errors}).
//
// Threads: no state and no lock; any thread, several at once, never with the
// GIL held (the base directory and the uploads may call the host or block).
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh::market {
class MarketApis;
}

namespace sh::lister {

// The host's base directory (else the working directory) joined with
// data/images, created when missing; a failure to create it throws
// std::filesystem::filesystem_error.
std::string images_dir();

// The web link unchanged, an existing regular file (an absolute path as
// given, else the reference's last component in the images folder), or ""
// when there is none. Shares, devices and system folders are never returned.
std::string resolve_image(std::string_view ref);

// One reference after another, in order. `apis` null: local pictures are not
// uploaded (web links still count). The client's credential errors pass
// through unchanged.
Json upload_images(const Json& images, market::MarketApis* apis);

}  // namespace sh::lister
