/*
 * Turns a template's picture references into uploaded image records. upload_images passes each
 * reference through resolve_image, which answers with a web link, a local file path or an empty
 * text. Links are recorded as they are, files go to the client, and anything else becomes an error
 * text. Local files must pass a check of their form and then one of their resolved location before
 * they are handed on.
 */
#include "lister/images.h"

#include <filesystem>

#include "base/lenient.h"
#include "host/base_dir.h"
#include "lister/image_paths.h"
#include "market_apis/market_apis.h"

namespace fs = std::filesystem;

namespace sh::lister {

namespace {

// Going through u8string makes the path read the bytes as UTF-8; a plain char string would be read
// in the system's narrow encoding on Windows.
fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string path_text(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// A regular file (through links) whose real place is no system folder.
bool is_usable_file(const fs::path& p) {
    std::error_code ec;
    // The error_code form makes a missing or unreadable path answer false instead of throwing.
    if (!fs::is_regular_file(p, ec)) return false;
    const fs::path real = fs::canonical(p, ec);
    return !ec && !is_system_path(path_text(real));
}

Json image_info(std::string url, const Json& width, const Json& height) {
    Json out = Json::object();
    auto& f = out.get_ref<Json::object_t&>();
    // Sizes that are not integers, such as "800", 800.5 or null, become 0.
    auto whole = [](const Json& v) -> Json { return v.is_number_integer() ? v : Json(0); };
    f.emplace_back("url", std::move(url));
    f.emplace_back("width", whole(width));
    f.emplace_back("height", whole(height));
    return out;
}

}  // namespace

std::string images_dir() {
    const fs::path dir = utf8_path(host::base_dir_or_cwd()) / "data" / "images";
    fs::create_directories(dir);  // throws: a folder that cannot be made reaches the caller
    return path_text(dir);
}

std::string resolve_image(std::string_view ref) {
    if (ref.empty()) return "";
    // Must come before the path checks, which on Windows would refuse the colon in a link.
    if (is_web_link(ref)) return std::string(ref);
    const PathForm form = path_form(ref);
    if (form.refused) return "";
    if (form.absolute && is_usable_file(utf8_path(ref))) return std::string(ref);
    // Also reached by an absolute path that is not usable: "/old/a.jpg" then looks for "a.jpg" in
    // the images folder. Folders in the reference are dropped.
    const fs::path candidate = utf8_path(images_dir()) / utf8_path(form.name);
    return is_usable_file(candidate) ? path_text(candidate) : std::string();
}

// Each element adds one entry to either infos or errors, so one bad picture does not stop the
// rest. An exception from the client does end the batch, and the records gathered so far are lost
// with it.
Json upload_images(const Json& images, market::MarketApis* apis) {
    Json infos = Json::array(), errors = Json::array();
    for (const Json& el : lenient::is_present(images) && images.is_array() ? images : Json::array()) {
        const std::string ref = el.is_string() ? el.get<std::string>() : lenient::text_or_empty(el);
        const std::string resolved = resolve_image(ref);
        if (resolved.empty()) {
            errors.push_back("图片不存在: " + ref);
            continue;
        }
        if (is_web_link(resolved)) {
            infos.push_back(image_info(resolved, 0, 0));
            continue;
        }
        const std::string name = path_form(resolved).name;
        if (!apis) {
            errors.push_back("无可用接口，图片未上传: " + name);
            continue;
        }
        const Json r = apis->upload_image(resolved);
        // Success is decided by a usable url alone; an error beside it is ignored.
        const Json* url = r.is_object() ? lenient::truthy_member(r, "url") : nullptr;
        if (url) {
            infos.push_back(image_info(lenient::host_text(*url), lenient::member_or_null(r, "width"),
                                       lenient::member_or_null(r, "height")));
            continue;
        }
        const Json* error = lenient::find_member(r, "error");
        const bool known = lenient::is_present(r) && error;
        errors.push_back("图片上传失败 " + name + ": " + (known ? lenient::host_text(*error) : std::string("未知")));
    }
    Json out = Json::object();
    out["infos"] = std::move(infos);
    out["errors"] = std::move(errors);
    return out;
}

}  // namespace sh::lister
