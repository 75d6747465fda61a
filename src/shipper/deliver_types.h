#pragma once
// The fixed vocabulary of delivery content: the seven delivery types a
// shipping rule may name, in their order, with the labels the admin interface
// shows, and the card-key message used where a rule gives none. Bound once,
// never read from the configuration. Safe from any thread.
#include <array>
#include <string_view>
#include <utility>

namespace sh::ship {

inline constexpr std::array<std::string_view, 7> DELIVER_TYPES{"text",   "image", "card", "link",
                                                               "random", "combo", "api"};

// type -> label, in the order of DELIVER_TYPES.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> DELIVER_TYPE_LABEL{{
    {"text", "固定文字"},
    {"image", "图片"},
    {"card", "卡密库存"},
    {"link", "链接/网盘模板"},
    {"random", "随机话术池"},
    {"combo", "组合发货"},
    {"api", "接口取货"},
}};

// A card rule or a combo card line without a template of its own uses this;
// a real card template naming no key placeholder gets it on a new line, so
// every message that takes a key shows it.
inline constexpr std::string_view DEFAULT_CARD_TEMPLATE = "您的卡密：{卡密}";

bool is_deliver_type(std::string_view type);
// The label of a type; the type itself when it has none.
std::string_view deliver_label(std::string_view type);

}  // namespace sh::ship
