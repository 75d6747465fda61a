// A damaged card file is read for what it still holds: any bytes must be read
// without crashing or hanging, every recovered sale must carry a text key that
// a save can write again, and the recovered records must survive a save.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "cardpool/card_file.h"
#include "cardpool/card_recovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const sh::cardpool::RecoveredSales sales = sh::cardpool::recover_sales(bytes);
    if (!sales.used.is_array()) __builtin_trap();
    if (!sales.found_list && !sales.used.empty()) __builtin_trap();
    if (sales.complete != (sales.found_list && sales.broken_at == std::string::npos)) __builtin_trap();
    if (sales.found_list && !sales.complete && sales.broken_at > bytes.size()) __builtin_trap();
    for (const auto& u : sales.used) {
        if (!u.is_object() || !u["key"].is_string() ||
            !sh::utf8_validate_surrogatepass(u["key"].get_ref<const std::string&>()))
            __builtin_trap();
        if (!u["buyer"].is_string() || !u["order"].is_string()) __builtin_trap();
    }
    sh::Json d = sh::Json::object();
    d["item_id"] = "123456";
    d["keys"] = sh::Json::array();
    d["used"] = sales.used;
    d["updated"] = 0.0;
    std::string error;
    const auto again = sh::cardpool::parse_card_text(sh::cardpool::card_file_text(d), "123456", error);
    if (!again || (*again)["used"].size() != sales.used.size()) __builtin_trap();
    (void)sh::cardpool::quoted_texts(bytes);
    if (sales.found_list && !sales.complete) (void)sh::cardpool::quoted_texts(bytes, sales.broken_at);
    return 0;
}
