// app.market_apis: the description of the module's public face (docstrings,
// signatures, stub types) and the client's repr.
#include <string>

#include "market_apis/bindings.h"
#include "py/api_table.h"

namespace sh::py {

namespace pb = pybind11;

namespace {

// Holds the public wording of app.market_apis as data, one row per name, which describe_module at
// the end hands to apply_api_table after it has defined the client's repr. A row is a name, then a
// signature or type, then a text. The row with the empty name speaks for the module itself, a
// dotted name such as CookieJar.get for a member of a class, and rows for classes leave the middle
// part empty. Nothing here binds or computes a value: a default inside a signature is plain text,
// so it must be kept equal to the default in the binding by hand.
constexpr ApiEntry kApi[] = {
    {"", "",
     "The marketplace API client of one account: signed gateway calls, the login check and the IM access token, "
     "and the business operations (items, orders, shipping confirmation, reviews, images, categories, listings, "
     "the online catalog, the conversation list).\n\n"
     "Every operation blocks on the network with the GIL released, so it may be called from any thread."},
    {"generate_sign", "from app.proto_utils", ""},
    {"trans_cookies", "from app.proto_utils", ""},
    {"CookieInvalidError", "",
     "Raised when the marketplace declares the account's login cookies dead; the account needs new cookies."},
    {"RiskControlError", "",
     "Raised when the marketplace demands a risk-control check (slider, second verification) before it answers."},
    {"HttpSession", "", "A persistent HTTP session: default headers, cookie jar, reused connections."},
    {"HttpSession.headers", "dict[str, str]", "A copy of the headers sent with every request."},
    {"HttpSession.cookies", "CookieJar", "The session's cookie jar (live: it changes as responses set cookies)."},
    {"CookieJar", "",
     "The session's cookies: one per (domain, path, name); a lookup by name gives the most recently set one."},
    {"CookieJar.get", "(self, name: str, default: str | None = None) -> str | None",
     "The value of the cookie called name, or default when the jar has none."},
    {"CookieJar.set", "(self, name: str, value: str, domain: str = '', path: str = '/') -> None",
     "Sets a cookie without expiry; an empty domain means the marketplace's cookie domain."},
    {"CookieJar.clear", "(self) -> None", "Removes every cookie."},
    {"CookieJar.get_dict", "(self) -> dict[str, str]", "The cookies as one name -> value map (latest wins)."},
    {"MTOP_HOST", "str", "The base address of the marketplace's signed H5 gateway."},
    {"TOKEN_URL", "str", "The address of the IM access-token request."},
    {"HAS_LOGIN_URL", "str", "The address of the passport's login check."},
    {"ITEM_DETAIL_URL", "str", "The address of the item detail operation."},
    {"ORDER_LIST_API", "str", "The gateway name of the sold-order list."},
    {"ORDER_LIST_URL", "str", "The address of the sold-order list."},
    {"ORDER_DETAIL_API", "str", "The gateway name of the order detail."},
    {"ORDER_DETAIL_URL", "str", "The address of the order detail."},
    {"CONSIGN_API", "str", "The gateway name of the shipping confirmation."},
    {"CONSIGN_URL", "str", "The address of the shipping confirmation."},
    {"RATE_API", "str", "The gateway name of the buyer review."},
    {"RATE_URL", "str", "The address of the buyer review."},
    {"POLISH_API", "str", "The gateway name of the item polish (refresh)."},
    {"POLISH_URL", "str", "The address of the item polish (refresh)."},
    {"RECOMMEND_API", "str", "The gateway name of the category recogniser."},
    {"RECOMMEND_URL", "str", "The address of the category recogniser."},
    {"LOCATION_API", "str", "The gateway name of the publish location lookup."},
    {"LOCATION_URL", "str", "The address of the publish location lookup."},
    {"PUBLISH_API", "str", "The gateway name of publishing a listing."},
    {"PUBLISH_URL", "str", "The address of publishing a listing."},
    {"EDIT_API", "str", "The gateway name of editing a listing."},
    {"EDIT_URL", "str", "The address of editing a listing."},
    {"DELETE_API", "str", "The gateway name of taking a listing down."},
    {"DELETE_URL", "str", "The address of taking a listing down."},
    {"MY_ITEM_API", "str", "The gateway name of the seller's own item list."},
    {"MY_ITEM_URL", "str", "The address of the seller's own item list."},
    {"SESSION_SYNC_API", "str", "The gateway name of the conversation list."},
    {"SESSION_SYNC_URL", "str", "The address of the conversation list."},
    {"SPM_ORDER", "str", "The page tag sent with order operations."},
    {"SPM_IM", "str", "The page tag sent with messaging operations."},
    {"SPM_PUBLISH", "str", "The page tag sent with publishing operations."},
    {"SPM_ITEM", "str", "The page tag sent with item operations."},
    {"ITEM_STATUS_MAP", "dict[str, str]", "Item status code (as text) -> display text."},
    {"IMG_UPLOAD_URL", "str", "The address of the picture upload service."},
    {"IMG_UPLOAD_PARAMS", "dict[str, str]", "The query parameters of every picture upload."},
    {"PUBLISH_STATUS", "list[str]", "The listing states an online item can be in."},
    {"normalize_item_status", "(code: str | int | None) -> str",
     "The display text of an item status code (None, an integer or a text)."},
    {"MarketApis", "",
     "The marketplace client of one account, built from the account's cookie string; sends nothing while it is "
     "built.\n\n"
     "Operations return the gateway's data as a dict, or a dict with an \"error\" text on failure; only "
     "get_token raises CookieInvalidError and RiskControlError. Thread-safe; every call releases the GIL."},
    {"MarketApis.__init__", "(self, cookies_str: str) -> None",
     "Builds the client from the account's cookies as one text (\"k=v; k2=v2\")."},
    {"MarketApis.BIZ_ERROR_HINTS", "dict[str, str]", "Business rejection code -> the hint shown to the seller."},
    {"MarketApis.session", "HttpSession", "The account's HTTP session (owned by the client, never replaced)."},
    {"MarketApis.cookies_str", "str", "The cookie string last given, trimmed (a secret: never log it)."},
    {"MarketApis.user_id", "str", "The account's user id (cookie unb), \"\" when absent."},
    {"MarketApis.user_nick", "str", "The account's nickname (cookie tracknick, percent-decoded), \"\" when absent."},
    {"MarketApis.update_cookies", "(self, cookies_str: str) -> None",
     "Replaces the account's login cookies in the jar; sends nothing."},
    {"MarketApis.has_login", "(self) -> bool",
     "Sends the passport's login check; True when the login is alive. Never raises."},
    {"MarketApis.get_token", "(self, device_id: str, retry: int = 0) -> str",
     "The IM access token for device_id (non-empty). Raises CookieInvalidError or RiskControlError."},
    {"MarketApis.get_item_info", "(self, item_id: str | int, retry: int = 0) -> dict[str, Any]",
     "The item's detail record, or {\"error\": text}."},
    {"MarketApis.list_sold_orders",
     "(self, page: int = 1, rows: int = 20, query_code: str = 'ALL', order_ids: str = '') -> dict[str, Any]",
     "One page of the seller's sold orders, filtered by query_code (\"ALL\", ...) or by order ids."},
    {"MarketApis.get_order_list", "(self, page: int = 1, page_size: int = 20, query_code: str = 'ALL') -> dict[str, "
     "Any]",
     "list_sold_orders with rows = page_size."},
    {"MarketApis.get_order_detail", "(self, order_id: str | int) -> dict[str, Any]",
     "The order's detail record, or {\"error\": text}."},
    {"MarketApis.confirm_shipping",
     "(self, order_id: str | int, trade_text: str = '', pic_list: Sequence[str] | None = None) -> dict[str, Any]",
     "Confirms the order as shipped (virtual goods). Success is the absence of \"error\", often an empty dict."},
    {"MarketApis.rate_order",
     "(self, order_id: str | int, item_id: str | int = '', rating: int = 5, content: str = '不错的买家，交易愉快') -> "
     "dict[str, Any]",
     "Reviews the buyer of a finished order."},
    {"MarketApis.polish_item", "(self, item_id: str | int) -> dict[str, Any]",
     "Polishes (refreshes) one listing."},
    {"MarketApis.upload_image", "(self, file_path: str | os.PathLike[str]) -> dict[str, Any]",
     "Uploads a local picture; {\"url\", \"width\", \"height\", ...} or {\"error\": text}. Never raises."},
    {"MarketApis.upload_media", "(self, file_path: str | os.PathLike[str]) -> str",
     "Uploads a local picture and returns its address, \"\" when the upload failed."},
    {"MarketApis.recommend_category",
     "(self, title: str, image_infos: Sequence[dict[str, Any]] | None = None) -> dict[str, Any]",
     "Asks the category recogniser for the item's category from its title and uploaded pictures."},
    {"MarketApis.get_default_location", "(self, longitude: float = 121.4737, latitude: float = 31.2304) -> dict[str, "
     "Any]",
     "The publish location: the chosen address and, in \"all\", the account's common addresses."},
    {"MarketApis.publish_item", "(self, payload: dict[str, Any]) -> dict[str, Any]",
     "Publishes a new listing from a publish payload; the answer holds the new item's id."},
    {"MarketApis.edit_item", "(self, payload: dict[str, Any]) -> dict[str, Any]", "Edits an existing listing."},
    {"MarketApis.offshelf_item", "(self, item_id: str | int) -> dict[str, Any]", "Takes a listing down."},
    {"MarketApis.edit_price", "(self, item_id: str | int, price: str | float) -> dict[str, Any]",
     "Re-prices a listing (price in yuan)."},
    {"MarketApis.list_my_items", "(self, page: int = 1, page_size: int = 20) -> dict[str, Any]",
     "One page of the seller's online items: {\"items\": [...], \"next_page\": bool} or {\"error\": text}."},
    {"MarketApis.list_all_my_items", "(self, limit: int = 200) -> dict[str, Any]",
     "Up to limit online items over all pages: {\"items\": [...], \"pages\": n} or {\"error\": text}."},
    {"MarketApis.session_sync", "(self, fetch_num: int = 50) -> dict[str, Any]",
     "The newest fetch_num conversations: {\"sessions\": [...]} or {\"error\": text}."},
    {"MarketApis.query_order_item_id", "(self, peer_user_id: str = '', peer_nick: str = '') -> str",
     "The item id of the conversation with that buyer (else the newest one with an item), \"\" when none."},
    {"MarketApis.__repr__", "(self) -> str", "Names the account (user id, nickname); never a cookie."},
};

}  // namespace

// Works in two steps on a module object it is given: first the repr of MarketApis, then the whole
// of kApi. It binds none of the operations or constants the rows name; those come from functions
// such as bind_market_values and bind_market_ops. These also pass signatures and texts of their
// own through docs, with the same wording as the rows here. A changed default, say page_size of
// list_my_items, therefore has to be edited in three places: the argument default in the binding,
// the signature beside it, and the row in kApi.
void describe_module(pb::module_& m) {
    // The repr is defined before the table is applied because kApi has a row for
    // MarketApis.__repr__, and that row describes the method this step supplies. The row promises
    // that the repr names the account and never a cookie, so the function given here has to keep
    // that promise: whatever it returns can turn up wherever Python prints a client, such as a log
    // line, a debugger or a failed assertion.
    define_repr<market::MarketApis>(m, "MarketApis", [](const market::MarketApis& api) {
        // Only the user id and the nickname are read, never cookies_str, which holds the login
        // itself. Both values pass through repr_text instead of being joined raw, since the
        // nickname is free text taken from a cookie. The result is one line with a single space
        // between the two fields, user_id first. A client whose cookies lack unb or tracknick has
        // empty text for that field, and the field's label is still printed, so the shape stays
        // the same for every account. A new field added here must not carry any part of the cookie
        // string.
        return "user_id=" + repr_text(api.user_id()) + " user_nick=" + repr_text(api.user_nick());
    });
    // The table is passed whole, so a new public name needs only a row in kApi and no change here.
    // A renamed or removed binding needs its row changed too, because the rows refer to their
    // targets by text and the C++ compiler cannot notice a name that no longer matches. The static
    // helpers _cat_candidates, _extract_my_item and _pick_item_id are bound on the class but have
    // no row, which keeps them out of the described public face.
    apply_api_table(m, kApi);
}

}  // namespace sh::py
