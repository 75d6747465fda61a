#pragma once
// The listing engine's fixed names and values: the module constants, the
// class constants of the Lister and the patterns of pasted item ids. The
// texts are the system's own and reach the admin interface unchanged.
//
// Threads: constants; any thread.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/id_list.h"

namespace sh::lister {

inline constexpr std::array<std::string_view, 4> DELIVERY_MODES{"包邮", "按距离计费", "一口价", "无需邮寄"};
inline constexpr std::array<std::pair<std::string_view, int>, 5> STUFF_STATUS{
    {{"全新", 100}, {"几乎全新", 99}, {"轻微使用痕迹", 95}, {"明显使用痕迹", 90}, {"有瑕疵", 80}}};
inline constexpr std::string_view PUBLISH_SCENE = "pcMainPublish";
inline constexpr std::string_view PUBLISH_UNIQUE_CODE = "1775897582791680";
inline constexpr std::array<std::string_view, 5> TASK_STATUS{"pending", "running", "done", "failed", "cancelled"};
inline constexpr std::array<std::string_view, 6> ITEM_STATUS{"ON_SALE",   "DRAFT",  "AUDIT",
                                                             "OFF_SHELF", "REJECT", "UNKNOWN"};
inline constexpr std::int64_t DEFAULT_SERVICE_STOCK = 999;

// Item ids in pasted text: a link's query value, else a bare run of digits
// (the host's dialect: \d is any Unicode decimal digit).
inline constexpr std::string_view ID_KEY_PATTERN = R"((?:itemId|item_id|id)=(\d{8,20}))";
inline constexpr std::string_view ID_BARE_PATTERN = R"((?<!\d)(\d{8,20})(?!\d))";
// What separates pasted chunks (base/id_list.h).
inline constexpr std::string_view ID_SEPARATOR_PATTERN = kIdSeparatorPattern;

// Class constants of the Lister.
inline constexpr std::array<std::string_view, 7> DESC_KEYS{
    "desc", "description", "itemdesc", "detaildesc", "itemdescription", "richtextdesc", "contentdesc"};
inline constexpr std::string_view HTML_TAG_PATTERN = "<[^>]{1,200}>";
inline constexpr std::string_view WS_PATTERN = "[ \\t\\u3000]{2,}";
inline constexpr std::string_view MULTI_STOCK_ERR = "MULTI_INVENTORY";

// Texts of the local list's edits and checks.
inline constexpr std::string_view NO_PASTE_ERROR = "请粘贴商品链接或商品 ID";
inline constexpr std::string_view NO_ID_ERROR = "没能从输入里识别出商品 ID（应为 8~20 位数字，或直接粘贴闲鱼商品链接）";
inline constexpr std::string_view NOTHING_TO_REMOVE_ERROR = "未指定要删除的商品";
inline constexpr std::string_view NO_CLIENT_ERROR = "账号凭证不可用";
inline constexpr std::string_view CHECK_FAILED_ERROR = "校验失败";
// A bare text where a list is taken: its characters are no ids ("712345678"
// would be nine one-digit ids, "acc1" four accounts).
inline constexpr std::string_view IDS_NOT_A_LIST_ERROR = "商品 ID 应以列表传入，收到的是一个字符串";
inline constexpr std::string_view ACCOUNTS_NOT_A_LIST_ERROR = "目标账号应以列表传入，收到的是一个字符串";

}  // namespace sh::lister
