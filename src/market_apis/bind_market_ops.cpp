// app.market_apis: the business operations of MarketApis, the module's
// constants and helpers.
#include <cmath>
#include <utility>

#include "base/lenient.h"
#include "market_apis/bindings.h"
#include "market_apis/category_answer.h"
#include "market_apis/conversations.h"
#include "market_apis/gateway_calls.h"
#include "market_apis/market_values.h"
#include "market_apis/online_catalog.h"
#include "market_apis/upload_answer.h"
#include "py/args.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/loose_arg_py.h"
#include "py/nogil.h"

namespace sh::market {

namespace pb = pybind11;
using namespace pybind11::literals;
using py::to_py;
using py::without_gil;

namespace {

// Arguments are converted with the GIL held; every operation runs without
// it (each may block on the network and sleep), its result converted back.
Json arg(const pb::handle& obj) { return py::loose_arg(obj); }

// A payload the gateway receives as JSON: refused the way json.dumps(...,
// allow_nan=False) refuses it, rather than sending an object's printed form
// or a bare NaN inside a listing.
void require_json_value(const pb::handle& obj, int depth = 0) {
    // The payload itself is depth 0 and each list, tuple or dict adds one, so a value at depth 200
    // still passes and one at 201 raises ValueError, even a plain number. The test comes first so
    // that a list which contains itself ends in this error instead of recursing until the stack
    // runs out.
    if (depth > 200) throw pb::value_error("payload nested too deeply for JSON");
    // These have a JSON form whatever their value, so nothing below them needs checking. The
    // checks also accept subclasses, so an IntEnum member counts as an integer.
    if (obj.is_none() || PyBool_Check(obj.ptr()) || PyLong_Check(obj.ptr()) || PyUnicode_Check(obj.ptr())) return;
    // A float is the one scalar whose value matters: NaN and the two infinities have no JSON form.
    // The message ends with the value's repr, for example "nan", so the caller can tell which of
    // them it was.
    if (PyFloat_Check(obj.ptr())) {
        if (!std::isfinite(PyFloat_AsDouble(obj.ptr())))
            throw pb::value_error("Out of range float values are not JSON compliant: " + py::text(pb::repr(obj)));
        return;
    }
    // Lists and tuples are walked alike, and the first bad element ends the walk by throwing.
    // Other iterables, such as sets and generators, are not walked and reach the TypeError at the
    // end; walking a generator here would also use it up before the payload is converted.
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
        for (const pb::handle item : obj) require_json_value(item, depth + 1);
        return;
    }
    // PyDict_Check has just proved the type, so reinterpret_borrow only adds a reference and
    // converts nothing. Dict subclasses such as OrderedDict come this way too.
    if (PyDict_Check(obj.ptr())) {
        for (const auto& [key, value] : pb::reinterpret_borrow<pb::dict>(obj)) {
            // A bool key needs no test of its own, since Python's bool is a subclass of int and
            // PyLong_Check accepts it. A tuple key, which Python allows in a dict, is refused here
            // with "not tuple" at the end of the message.
            if (!(key.is_none() || PyUnicode_Check(key.ptr()) || PyLong_Check(key.ptr()) || PyFloat_Check(key.ptr())))
                throw pb::type_error(std::string("keys must be str, int, float, bool or None, not ") +
                                     Py_TYPE(key.ptr())->tp_name);
            // Only values go one level deeper; keys are scalars and were settled above. In {"a":
            // [1]} the list is checked at depth 1 and the number at depth 2.
            require_json_value(value, depth + 1);
        }
        return;
    }
    // Reached by every type not returned on above. A set anywhere in the payload gives "Object of
    // type set is not JSON serializable", worded like Python's own error so that host code sees a
    // familiar TypeError.
    throw pb::type_error(std::string("Object of type ") + Py_TYPE(obj.ptr())->tp_name + " is not JSON serializable");
}

// A path as text: str as is, os.PathLike through os.fspath, None as "".
std::string path_arg(const pb::handle& obj) {
    if (obj.is_none()) return {};
    if (PyUnicode_Check(obj.ptr())) return py::core_text(obj);
    // This may run the object's own __fspath__, which is Python code, so path_arg must be called
    // with the GIL held. On success it returns a new reference that this function has to release.
    PyObject* fs = PyOS_FSPath(obj.ptr());
    if (!fs) {
        // A failed call leaves a Python exception pending, and it must be cleared before more
        // Python calls are made, or it would surface later at an unrelated place. The value's text
        // then serves as the path, so an object that is no path is left for the upload to report.
        PyErr_Clear();
        return py::text(obj);
    }
    // reinterpret_steal takes over the reference PyOS_FSPath returned; reinterpret_borrow would
    // add a second one and leak the object.
    return py::text(pb::reinterpret_steal<pb::object>(fs));
}

// Builds a new Python list on each call, in the order given.
pb::list string_list(std::initializer_list<const char*> items) {
    pb::list out;
    for (const char* s : items) out.append(py::py_text(s));
    return out;
}

// Each gateway operation's name (NAME_API) and address (NAME_URL).
struct GatewayConstant {
    // A prefix, not a whole attribute name: "_API" and "_URL" are appended to it.
    const char* name;
    // Used twice: as the value of the _API attribute and as a part of the address.
    const char* api;
    // Goes into the address only and is not exposed as an attribute of its own.
    const char* version;
    bool with_api;     // ITEM_DETAIL has its address only
    // Must read on after "The gateway name of" and "The address of" and take no full stop, since
    // the loop adds one.
    const char* what;  // the operation, as the docstrings name it
};

// One row makes up to two module attributes. The DELETE row gives DELETE_API with the value
// kDeleteApi and DELETE_URL built from kDeleteApi and "1.1"; ITEM_DETAIL gives ITEM_DETAIL_URL
// alone. Versions belong to single operations, so a new row must state its own instead of copying
// its neighbour's.
constexpr GatewayConstant kGatewayConstants[] = {
    {"ITEM_DETAIL", kItemDetailApi, "1.0", false, "the item detail operation"},
    {"ORDER_LIST", kOrderListApi, "1.0", true, "the sold-order list"},
    {"ORDER_DETAIL", kOrderDetailApi, "1.0", true, "the order detail"},
    {"CONSIGN", kConsignApi, "1.0", true, "the shipping confirmation"},
    {"RATE", kRateApi, "1.0", true, "the buyer review"},
    {"POLISH", kPolishApi, "1.0", true, "the item polish (refresh)"},
    {"RECOMMEND", kRecommendApi, "2.0", true, "the category recogniser"},
    {"LOCATION", kLocationApi, "1.0", true, "the publish location lookup"},
    {"PUBLISH", kPublishApi, "1.0", true, "publishing a listing"},
    {"EDIT", kEditApi, "1.0", true, "editing a listing"},
    {"DELETE", kDeleteApi, "1.1", true, "taking a listing down"},
    {"MY_ITEM", kMyItemApi, "1.0", true, "the seller's own item list"},
    {"SESSION_SYNC", kSessionSyncApi, "3.0", true, "the conversation list"},
};

// Each page tag and the operations it is sent with.
struct SpmConstant {
    // The whole attribute name this time; nothing is appended to it.
    const char* name;
    const char* value;
    // A word that fits between "The page tag sent with" and "operations."
    const char* what;
};

constexpr SpmConstant kSpmConstants[] = {{"SPM_ORDER", kSpmOrder, "order"},
                                         {"SPM_IM", kSpmIm, "messaging"},
                                         {"SPM_PUBLISH", kSpmPublish, "publishing"},
                                         {"SPM_ITEM", kSpmItem, "item"}};

}  // namespace

// Fills the module with constants and the one free helper. All addresses come from a single
// MarketEndpoints value taken when this runs and are stored as finished strings, so a change of
// settings afterwards does not alter the attributes Python already sees.
void bind_market_values(pb::module_& m, py::ModuleDocs& docs) {
    const MarketEndpoints e = MarketEndpoints::from_settings();
    for (const GatewayConstant& c : kGatewayConstants) {
        // Copied into std::string because the names and descriptions below are put together with
        // +, which does not join two plain C strings.
        const std::string name = c.name, what = c.what;
        // docs.value takes the description and its result is then assigned the value, so a
        // constant and its text are set in one statement. The temporary behind c_str() lives until
        // the end of that statement, which includes the assignment.
        if (c.with_api) docs.value(m, (name + "_API").c_str(), "str", "The gateway name of " + what + ".") = c.api;
        docs.value(m, (name + "_URL").c_str(), "str", "The address of " + what + ".") = e.gateway_url(c.api, c.version);
    }
    for (const SpmConstant& c : kSpmConstants)
        docs.value(m, c.name, "str", std::string("The page tag sent with ") + c.what + " operations.") = c.value;
    docs.value(m, "ITEM_STATUS_MAP", "dict[str, str]", "Item status code (as text) -> display text.") =
        to_py(item_status_map());
    docs.value(m, "IMG_UPLOAD_URL", "str", "The address of the picture upload service.") = upload_url(e.upload_base);
    pb::dict params;
    // Keys and values are turned into Python strings one by one, and the finished dict is
    // published only after the loop.
    for (const auto& [k, v] : upload_params()) params[py::py_text(k)] = py::py_text(v);
    docs.value(m, "IMG_UPLOAD_PARAMS", "dict[str, str]", "The query parameters of every picture upload.") = params;
    docs.value(m, "PUBLISH_STATUS", "list[str]", "The listing states an online item can be in.") =
        string_list({"ON_SALE", "DRAFT", "AUDIT", "OFF_SHELF", "REJECT"});
    // Stays under the GIL, unlike the client's operations: it has no client and only maps one
    // value to a text. The argument is a plain object, so None, an integer and a text all get past
    // pybind11 and are left to arg and normalize_item_status.
    m.def(
        "normalize_item_status", [](const pb::object& code) { return py::py_text(normalize_item_status(arg(code))); },
        "code"_a,
        docs.fn("(code: str | int | None) -> str",
                "The display text of an item status code (None, an integer or a text)."));
}

// The bindings share one pattern. Arguments arrive as plain Python objects, so pybind11 does not
// refuse a text where a number is usual. The init-captures of the inner lambda convert them while
// the GIL is still held, because the lambda is built before without_gil is entered. Its body then
// runs without the GIL and must touch no Python object, only the converted copies, and the result
// is converted back once the GIL is held again. Moving an arg() call into the body would break
// this.
void bind_market_ops(MarketApisClass& cls, py::ModuleDocs& docs) {
    // ---- items, orders, shipping confirmation, reviews, polish
    cls.def(
           "get_item_info",
           [](MarketApis& api, const pb::object& item_id, std::int64_t retry) {
               // retry is a C++ integer that pybind11 converts by itself, so a text there raises
               // TypeError before this body runs, while item_id accepts either form. Capturing
               // retry by reference is fine without the GIL, as it is no Python object and the
               // call ends before the reference does.
               return to_py(without_gil([&, id = arg(item_id)] { return api.get_item_info(id, retry); }));
           },
           "item_id"_a, "retry"_a = 0,
           docs.fn("(self, item_id: str | int, retry: int = 0) -> dict[str, Any]",
                   "The item's detail record, or {\"error\": text}."))
        .def(
            "list_sold_orders",
            [](MarketApis& api, const pb::object& page, const pb::object& rows, const pb::object& query_code,
               const pb::object& order_ids) {
                // All four filters are converted before the call starts, so a change another
                // Python thread makes to the caller's objects during the request cannot reach it.
                return to_py(without_gil([&, p = arg(page), r = arg(rows), q = arg(query_code), o = arg(order_ids)] {
                    return api.list_sold_orders(p, r, q, o);
                }));
            },
            "page"_a = 1, "rows"_a = 20, "query_code"_a = "ALL", "order_ids"_a = "",
            docs.fn(
                "(self, page: int = 1, rows: int = 20, query_code: str = 'ALL', order_ids: str = '') -> dict[str, Any]",
                "One page of the seller's sold orders, filtered by query_code (\"ALL\", ...) or by order ids."))
        .def(
            "get_order_list",
            [](MarketApis& api, const pb::object& page, const pb::object& page_size, const pb::object& query_code) {
                return to_py(without_gil([&, p = arg(page), s = arg(page_size), q = arg(query_code)] {
                    return api.get_order_list(p, s, q);
                }));
            },
            "page"_a = 1, "page_size"_a = 20, "query_code"_a = "ALL",
            docs.fn("(self, page: int = 1, page_size: int = 20, query_code: str = 'ALL') -> dict[str, Any]",
                    "list_sold_orders with rows = page_size."))
        .def(
            "get_order_detail",
            [](MarketApis& api, const pb::object& order_id) {
                return to_py(without_gil([&, id = arg(order_id)] { return api.get_order_detail(id); }));
            },
            "order_id"_a,
            docs.fn("(self, order_id: str | int) -> dict[str, Any]",
                    "The order's detail record, or {\"error\": text}."))
        .def(
            "confirm_shipping",
            [](MarketApis& api, const pb::object& order_id, const pb::object& trade_text, const pb::object& pic_list) {
                // pic_list is converted whole in the capture. The caller may reuse or change its
                // list while the request is still under way.
                return to_py(without_gil([&, id = arg(order_id), t = arg(trade_text), p = arg(pic_list)] {
                    return api.confirm_shipping(id, t, p);
                }));
            },
            "order_id"_a, "trade_text"_a = "", "pic_list"_a = pb::none(),
            docs.fn("(self, order_id: str | int, trade_text: str = '', pic_list: Sequence[str] | None = None) -> "
                    "dict[str, Any]",
                    "Confirms the order as shipped (virtual goods). Success is the absence of \"error\", often an "
                    "empty dict."))
        .def(
            "rate_order",
            [](MarketApis& api, const pb::object& order_id, const pb::object& item_id, const pb::object& rating,
               const pb::object& content) {
                // The default text comes from kDefaultRateContent, but the signature below and the
                // one in kApi spell it out. Changing the constant means editing both signatures as
                // well, or help() will show a text that is no longer sent.
                return to_py(without_gil([&, o = arg(order_id), i = arg(item_id), r = arg(rating), c = arg(content)] {
                    return api.rate_order(o, i, r, c);
                }));
            },
            "order_id"_a, "item_id"_a = "", "rating"_a = 5, "content"_a = kDefaultRateContent,
            docs.fn("(self, order_id: str | int, item_id: str | int = '', rating: int = 5, content: str = "
                    "'不错的买家，交易愉快') -> dict[str, Any]",
                    "Reviews the buyer of a finished order."))
        .def(
            "polish_item",
            [](MarketApis& api, const pb::object& item_id) {
                return to_py(without_gil([&, id = arg(item_id)] { return api.polish_item(id); }));
            },
            "item_id"_a, docs.fn("(self, item_id: str | int) -> dict[str, Any]", "Polishes (refreshes) one listing."));

    // ---- image upload
    cls.def(
           "upload_image",
           [](MarketApis& api, const pb::object& file_path) {
               // path_arg takes the place of arg so that a pathlib.Path becomes its file system
               // path. It sits in the capture because looking up __fspath__ needs the GIL.
               return to_py(without_gil([&, path = path_arg(file_path)] { return api.upload_image(path); }));
           },
           "file_path"_a,
           docs.fn(
               "(self, file_path: str | os.PathLike[str]) -> dict[str, Any]",
               "Uploads a local picture; {\"url\", \"width\", \"height\", ...} or {\"error\": text}. Never raises."))
        .def(
            "upload_media",
            [](MarketApis& api, const pb::object& file_path) {
                // The operation returns a plain string, so py_text converts it where to_py serves
                // the operations that return a record. A failed upload therefore reaches Python as
                // an empty str, not as None or a dict with an error.
                return py::py_text(without_gil([&, path = path_arg(file_path)] { return api.upload_media(path); }));
            },
            "file_path"_a,
            docs.fn("(self, file_path: str | os.PathLike[str]) -> str",
                    "Uploads a local picture and returns its address, \"\" when the upload failed."));

    // ---- category recognition and publish location
    cls.def(
           "recommend_category",
           [](MarketApis& api, const pb::object& title, const pb::object& image_infos) {
               return to_py(
                   without_gil([&, t = arg(title), i = arg(image_infos)] { return api.recommend_category(t, i); }));
           },
           "title"_a, "image_infos"_a = pb::none(),
           docs.fn("(self, title: str, image_infos: Sequence[dict[str, Any]] | None = None) -> dict[str, Any]",
                   "Asks the category recogniser for the item's category from its title and uploaded pictures."))
        .def(
            "get_default_location",
            [](MarketApis& api, const pb::object& longitude, const pb::object& latitude) {
                // The defaults come from kDefaultLongitude and kDefaultLatitude, while the
                // signatures show them as numbers; the two must be changed together. Both
                // coordinates pass as loose values, so it is get_default_location that decides
                // what to do with one that is no number.
                return to_py(without_gil(
                    [&, lo = arg(longitude), la = arg(latitude)] { return api.get_default_location(lo, la); }));
            },
            "longitude"_a = kDefaultLongitude, "latitude"_a = kDefaultLatitude,
            docs.fn("(self, longitude: float = 121.4737, latitude: float = 31.2304) -> dict[str, Any]",
                    "The publish location: the chosen address and, in \"all\", the account's common addresses."))
        .def_static(
            "_cat_candidates",
            [](const pb::object& raw) {
                // Starting from an explicit array makes the answer a list even when no candidate
                // is found: Python then gets [] and not None. The helper is static and works on
                // the given value alone, so it needs no client and keeps the GIL.
                Json list = Json::array();
                for (const CategoryCandidate& c : cat_candidates(arg(raw))) list.push_back(c.to_json());
                return to_py(list);
            },
            "raw"_a);

    // ---- publish, edit, take-down, re-price
    cls.def(
           "publish_item",
           [](MarketApis& api, const pb::object& payload) {
               // Has to come before arg, which is lenient and would turn an unsuitable object into
               // some text. A payload with a NaN price raises ValueError here and one holding a
               // set raises TypeError, in both cases before the GIL is released and before
               // publish_item is called, so no listing is sent.
               require_json_value(payload);
               return to_py(without_gil([&, p = arg(payload)] { return api.publish_item(p); }));
           },
           "payload"_a,
           docs.fn("(self, payload: dict[str, Any]) -> dict[str, Any]",
                   "Publishes a new listing from a publish payload; the answer holds the new item's id."))
        .def(
            "edit_item",
            [](MarketApis& api, const pb::object& payload) {
                return to_py(without_gil([&, p = arg(payload)] { return api.edit_item(p); }));
            },
            "payload"_a, docs.fn("(self, payload: dict[str, Any]) -> dict[str, Any]", "Edits an existing listing."))
        .def(
            "offshelf_item",
            [](MarketApis& api, const pb::object& item_id) {
                return to_py(without_gil([&, id = arg(item_id)] { return api.offshelf_item(id); }));
            },
            "item_id"_a, docs.fn("(self, item_id: str | int) -> dict[str, Any]", "Takes a listing down."))
        .def(
            "edit_price",
            [](MarketApis& api, const pb::object& item_id, const pb::object& price) {
                // The price is taken as a loose value and not as a double, so the binding itself
                // does not push a text such as "9.90" through binary floating point.
                return to_py(without_gil([&, id = arg(item_id), p = arg(price)] { return api.edit_price(id, p); }));
            },
            "item_id"_a, "price"_a,
            docs.fn("(self, item_id: str | int, price: str | float) -> dict[str, Any]",
                    "Re-prices a listing (price in yuan)."));

    // ---- the online catalog
    cls.def(
           "list_my_items",
           [](MarketApis& api, const pb::object& page, const pb::object& page_size) {
               return to_py(without_gil([&, p = arg(page), s = arg(page_size)] { return api.list_my_items(p, s); }));
           },
           "page"_a = 1, "page_size"_a = 20,
           docs.fn(
               "(self, page: int = 1, page_size: int = 20) -> dict[str, Any]",
               "One page of the seller's online items: {\"items\": [...], \"next_page\": bool} or {\"error\": text}."))
        .def(
            "list_all_my_items",
            [](MarketApis& api, const pb::object& limit) {
                // The whole walk over the pages is one stretch without the GIL, so other Python
                // threads keep running however many pages it takes; the result is converted once,
                // at the end.
                return to_py(without_gil([&, l = arg(limit)] { return api.list_all_my_items(l); }));
            },
            "limit"_a = 200,
            docs.fn("(self, limit: int = 200) -> dict[str, Any]",
                    "Up to limit online items over all pages: {\"items\": [...], \"pages\": n} or {\"error\": text}."))
        .def_static(
            "_extract_my_item",
            [](const pb::object& card_data) -> pb::object {
                // An empty optional means the card holds no usable item. It becomes None, which a
                // caller can tell apart from an item whose fields are empty. The lambda states its
                // return type because the two outcomes are different pybind11 types.
                const std::optional<OnlineItem> item = extract_my_item(arg(card_data));
                return item ? to_py(item->to_json()) : pb::none();
            },
            "card_data"_a);

    // ---- the conversation list
    cls.def(
           "session_sync",
           [](MarketApis& api, const pb::object& fetch_num) {
               return to_py(without_gil([&, n = arg(fetch_num)] { return api.session_sync(n); }));
           },
           "fetch_num"_a = 50,
           docs.fn("(self, fetch_num: int = 50) -> dict[str, Any]",
                   "The newest fetch_num conversations: {\"sessions\": [...]} or {\"error\": text}."))
        .def(
            "query_order_item_id",
            [](MarketApis& api, const pb::object& peer_user_id, const pb::object& peer_nick) {
                // The answer is text in every case, with "" for no match, so Python callers test
                // for emptiness and not for None. Both arguments default to "", which lets the
                // operation be called without naming a buyer.
                return py::py_text(without_gil(
                    [&, u = arg(peer_user_id), n = arg(peer_nick)] { return api.query_order_item_id(u, n); }));
            },
            "peer_user_id"_a = "", "peer_nick"_a = "",
            docs.fn(
                "(self, peer_user_id: str = '', peer_nick: str = '') -> str",
                "The item id of the conversation with that buyer (else the newest one with an item), \"\" when none."))
        .def_static(
            "_pick_item_id", [](const pb::object& node, int depth) { return pick_item_id(arg(node), depth); }, "node"_a,
            "depth"_a = 0);
}

}  // namespace sh::market
