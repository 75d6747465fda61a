/*
 * Prepares the details of a picture upload and turns the service's JSON answer into a record. The
 * request side goes from path to file name, from name to extension and from extension to content
 * type. The answer side goes through upload_result, which needs a usable url, while a missing or
 * unreadable size falls back to defaults.
 */
#include "market_apis/upload_answer.h"

#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "market_apis/gateway_answer.h"
#include "market_apis/market_values.h"
#include "market_apis/records.h"

namespace sh::market {

const net::Fields& upload_params() {
    static const net::Fields params{{"floderId", "0"}, {"appkey", "mk_talk"}, {"_input_charset", "utf-8"}};
    return params;
}

std::string upload_file_name(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string upload_extension(std::string_view name) {
    // Leading dots are passed over: in ".png" the last dot is at 0, before first at 1, so it
    // counts as having no extension, while ".a.JPG" gives "jpg".
    size_t first = 0;
    while (first < name.size() && name[first] == '.') ++first;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < first) return "png";
    std::string ext = py_lower(name.substr(dot + 1));
    return ext.empty() ? std::string("png") : ext;
}

std::string upload_content_type(std::string_view ext) {
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    return "image/" + std::string(ext);
}

std::pair<std::int64_t, std::int64_t> parse_pix(const Json& pix) {
    const std::string text = lenient::host_text(pix);
    const size_t x = text.find('x');
    // A second x refuses the whole text: "800x600" gives 800 and 600, "800x600x2" gives 0 and 0.
    if (x == std::string::npos || text.find('x', x + 1) != std::string::npos) return {0, 0};
    const auto w = py_int_from_text(std::string_view(text).substr(0, x));
    const auto h = py_int_from_text(std::string_view(text).substr(x + 1));
    if (!w || !h) return {0, 0};
    return {*w, *h};
}

Json upload_result(const Json& answer) {
    const Json& doc = require_object(answer);
    const Json& obj = object_member(doc, "object");
    const Json* url = lenient::truthy_member(obj, "url");
    if (!url) {
        const std::string shown = dump_json(answer, kCompact);
        log_warning("图片上传返回无 url: {}", utf8_prefix(shown, 200));
        return error_record("上传返回缺少 url: " + std::string(utf8_prefix(shown, 150)));
    }
    UploadedImage image;
    image.url = lenient::host_text(*url);
    const auto [width, height] = parse_pix(lenient::member_or(obj, "pix", "0x0"));
    image.width = width;
    image.height = height;
    // Kept as the JSON value the service sent, without conversion to a number.
    image.size = lenient::member_or(obj, "size", 0);
    return image.to_json();
}

}  // namespace sh::market
