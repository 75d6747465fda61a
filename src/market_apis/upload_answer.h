#pragma once
// The picture upload's request details and the reading of its answer.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "net/form_encoding.h"

namespace sh::market {

inline constexpr double kUploadTimeout = 60;  // seconds, connecting and answering

// IMG_UPLOAD_URL: the upload service's "/api/upload.api".
inline std::string upload_url(const std::string& upload_base) { return upload_base + "/api/upload.api"; }

// IMG_UPLOAD_PARAMS, in order ("floderId" is the service's own spelling).
const net::Fields& upload_params();

// The last component of a path; "/" and "\" both separate (the host runs on
// Windows, where either may be used).
std::string upload_file_name(std::string_view path);
// The extension of a file name, lower-cased and without its dot, as
// os.path.splitext reads it (leading dots do not start one); "png" when none.
std::string upload_extension(std::string_view file_name);
// "image/jpeg" for jpg and jpeg, else "image/" + the extension.
std::string upload_content_type(std::string_view extension);

// The service's "pix" (width, a lower-case x, height): both 0 unless the text
// splits into exactly two integers.
std::pair<std::int64_t, std::int64_t> parse_pix(const Json& pix);

// The answer as UploadedImage record, or {"error": "上传返回缺少 url: ..."}
// (with its warning) when it names no picture address. Throws
// AnswerShapeError when the answer or its "object" is not an object.
Json upload_result(const Json& answer);

}  // namespace sh::market
