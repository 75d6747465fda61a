/*
 * Binds the marketplace operations to the Python class, along with module constants and a few
 * static helpers. An operation's arguments become Json or std::string while the GIL is held, the
 * MarketApis call then runs without the GIL, and the result is turned into a Python object once
 * the GIL is back. run does this for Json results and run_text for text. The static helpers and
 * normalize_item_status skip that path and keep the GIL throughout.
 */
#include "py/market_ops_py.h"

#include <utility>

#include "market_apis/category_answer.h"
#include "market_apis/conversations.h"
#include "market_apis/gateway_calls.h"
#include "market_apis/host_values.h"
#include "market_apis/online_catalog.h"
#include "market_apis/upload_answer.h"
#include "py/json_py.h"
#include "py/loose_arg_py.h"

namespace sh::py {

namespace pb = pybind11;
using namespace pybind11::literals;
using market::MarketApis;

namespace {

// Converts the arguments with the GIL held, runs the operation without it
// (every operation may block on the network and sleep), converts back.
template <typename Fn>
pb::object run(Fn&& fn) {
    // Declared outside the block so that it outlives the release: the closing brace takes the GIL
    // back, and to_py needs it. If fn throws, unwinding the block takes the GIL back as well,
    // before pybind11 turns the exception into a Python one.
    Json result;
    {
        pb::gil_scoped_release release;
        // fn must not touch a Python object, not even to copy one, since that changes a reference
        // count without the GIL. Callers therefore hand over values converted beforehand.
        result = fn();
    }
    return to_py(result);
}

// The same steps as run, for operations that answer with plain text. The text has to be valid
// UTF-8, because pb::str decodes it.
template <typename Fn>
pb::str run_text(Fn&& fn) {
    std::string result;
    {
        pb::gil_scoped_release release;
        result = fn();
    }
    return pb::str(result);
}

// An outermost int beyond the signed 64-bit range arrives as text: 2**63 becomes
// "9223372036854775808", although from_py would keep it as an unsigned number. Ints nested in a
// list or dict go through from_py and stay numbers.
Json arg(const pb::handle& obj) { return loose_arg(obj); }

// A path as text: str as is, os.PathLike through os.fspath, None as "".
std::string path_arg(const pb::handle& obj) {
    if (obj.is_none()) return {};
    if (PyUnicode_Check(obj.ptr())) return str_utf8(obj);
    PyObject* fs = PyOS_FSPath(obj.ptr());
    if (!fs) {
        // The object is not path-like, or its __fspath__ failed. The error is dropped and the
        // str() form serves as the path, so 5 is read as "5".
        PyErr_Clear();
        return str_utf8(pb::str(obj));
    }
    // PyOS_FSPath returns a new reference, which is taken over here and not counted again.
    const pb::object path = pb::reinterpret_steal<pb::object>(fs);
    if (PyUnicode_Check(path.ptr())) return str_utf8(path);
    return str_utf8(pb::str(path));
}

pb::list string_list(std::initializer_list<const char*> items) {
    pb::list out;
    for (const char* s : items) out.append(pb::str(s));
    return out;
}

// The values are computed once, when the module is bound. The bindings below pass none of these
// attributes to MarketApis, so assigning to one from Python does not redirect a call.
void bind_constants(pb::module_& m) {
    const market::MarketEndpoints e = market::MarketEndpoints::from_settings();
    // The version is part of the address and differs between the interfaces, so it is spelled out
    // per constant: most use 1.0, but RECOMMEND_URL has 2.0, DELETE_URL 1.1 and SESSION_SYNC_URL
    // 3.0.
    auto url = [&](const char* api, const char* version) { return e.gateway_url(api, version); };
    m.attr("ITEM_DETAIL_URL") = url(market::kItemDetailApi, "1.0");
    m.attr("ORDER_LIST_API") = market::kOrderListApi;
    m.attr("ORDER_LIST_URL") = url(market::kOrderListApi, "1.0");
    m.attr("ORDER_DETAIL_API") = market::kOrderDetailApi;
    m.attr("ORDER_DETAIL_URL") = url(market::kOrderDetailApi, "1.0");
    m.attr("CONSIGN_API") = market::kConsignApi;
    m.attr("CONSIGN_URL") = url(market::kConsignApi, "1.0");
    m.attr("RATE_API") = market::kRateApi;
    m.attr("RATE_URL") = url(market::kRateApi, "1.0");
    m.attr("POLISH_API") = market::kPolishApi;
    m.attr("POLISH_URL") = url(market::kPolishApi, "1.0");
    m.attr("SPM_ORDER") = market::kSpmOrder;
    m.attr("SPM_IM") = market::kSpmIm;
    m.attr("SPM_PUBLISH") = market::kSpmPublish;
    m.attr("SPM_ITEM") = market::kSpmItem;
    // Python gets a converted copy. Changing this dict has no effect on the map held by the core.
    m.attr("ITEM_STATUS_MAP") = to_py(market::item_status_map());
    // The upload address is built from its own base, not through gateway_url like the other
    // addresses here.
    m.attr("IMG_UPLOAD_URL") = market::upload_url(e.upload_base);
    pb::dict params;
    for (const auto& [k, v] : market::upload_params()) params[pb::str(k)] = pb::str(v);
    m.attr("IMG_UPLOAD_PARAMS") = params;
    m.attr("RECOMMEND_API") = market::kRecommendApi;
    m.attr("RECOMMEND_URL") = url(market::kRecommendApi, "2.0");
    m.attr("LOCATION_API") = market::kLocationApi;
    m.attr("LOCATION_URL") = url(market::kLocationApi, "1.0");
    m.attr("PUBLISH_API") = market::kPublishApi;
    m.attr("PUBLISH_URL") = url(market::kPublishApi, "1.0");
    m.attr("EDIT_API") = market::kEditApi;
    m.attr("EDIT_URL") = url(market::kEditApi, "1.0");
    m.attr("DELETE_API") = market::kDeleteApi;
    m.attr("DELETE_URL") = url(market::kDeleteApi, "1.1");
    m.attr("PUBLISH_STATUS") = string_list({"ON_SALE", "DRAFT", "AUDIT", "OFF_SHELF", "REJECT"});
    m.attr("MY_ITEM_API") = market::kMyItemApi;
    m.attr("MY_ITEM_URL") = url(market::kMyItemApi, "1.0");
    m.attr("SESSION_SYNC_API") = market::kSessionSyncApi;
    m.attr("SESSION_SYNC_URL") = url(market::kSessionSyncApi, "3.0");
}

}  // namespace

// cls must already be registered with pybind11, as methods are added to it here. Default values
// are converted to Python objects during this call, not at the time a method is used.
void bind_market_ops(pb::module_& m, MarketApisClass& cls) {
    bind_constants(m);
    // Called directly, without run: the GIL stays held, and pybind11 converts the result itself.
    m.def(
        "normalize_item_status", [](const pb::object& code) { return market::normalize_item_status(arg(code)); },
        "code"_a);

    // ---- items, orders, shipping confirmation, reviews, polish
    cls.def(
           "get_item_info",
           [](MarketApis& api, const pb::object& item_id, std::int64_t retry) {
               // The capture id = arg(item_id) is evaluated while the lambda is being built, so
               // before run gives up the GIL. The bindings below follow this pattern. Capturing
               // api and retry by reference is fine because run returns before they go away. retry
               // is a C++ integer, so pybind11 refuses text for it, while item_id may be an int or
               // a str.
               return run([&, id = arg(item_id)] { return api.get_item_info(id, retry); });
           },
           "item_id"_a, "retry"_a = 0)
        .def(
            "list_sold_orders",
            [](MarketApis& api, const pb::object& page, const pb::object& rows, const pb::object& query_code,
               const pb::object& order_ids) {
                // Page, row count and ids are passed on in the type the caller used: 1 stays a
                // number and "1" stays text. Making sense of them is left to the operation.
                return run([&, p = arg(page), r = arg(rows), q = arg(query_code), o = arg(order_ids)] {
                    return api.list_sold_orders(p, r, q, o);
                });
            },
            "page"_a = 1, "rows"_a = 20, "query_code"_a = "ALL", "order_ids"_a = "")
        .def(
            "get_order_list",
            [](MarketApis& api, const pb::object& page, const pb::object& page_size, const pb::object& query_code) {
                return run([&, p = arg(page), s = arg(page_size), q = arg(query_code)] {
                    return api.get_order_list(p, s, q);
                });
            },
            "page"_a = 1, "page_size"_a = 20, "query_code"_a = "ALL")
        .def(
            "get_order_detail",
            [](MarketApis& api, const pb::object& order_id) {
                return run([&, id = arg(order_id)] { return api.get_order_detail(id); });
            },
            "order_id"_a)
        .def(
            "confirm_shipping",
            [](MarketApis& api, const pb::object& order_id, const pb::object& trade_text, const pb::object& pic_list) {
                // Leaving out pic_list passes a Json null, which the operation can tell apart from
                // an empty list.
                return run([&, id = arg(order_id), t = arg(trade_text), p = arg(pic_list)] {
                    return api.confirm_shipping(id, t, p);
                });
            },
            "order_id"_a, "trade_text"_a = "", "pic_list"_a = pb::none())
        .def(
            "rate_order",
            [](MarketApis& api, const pb::object& order_id, const pb::object& item_id, const pb::object& rating,
               const pb::object& content) {
                // The default content comes from the core's own constant, so the text that Python
                // shows as the default cannot drift from it.
                return run([&, o = arg(order_id), i = arg(item_id), r = arg(rating), c = arg(content)] {
                    return api.rate_order(o, i, r, c);
                });
            },
            "order_id"_a, "item_id"_a = "", "rating"_a = 5, "content"_a = market::kDefaultRateContent)
        .def(
            "polish_item",
            [](MarketApis& api, const pb::object& item_id) {
                return run([&, id = arg(item_id)] { return api.polish_item(id); });
            },
            "item_id"_a);

    // ---- image upload
    cls.def(
           "upload_image",
           [](MarketApis& api, const pb::object& file_path) {
               // path_arg may run Python code (__fspath__ or __str__), so it belongs in the
               // capture and not in the body.
               return run([&, path = path_arg(file_path)] { return api.upload_image(path); });
           },
           "file_path"_a)
        .def(
            "upload_media",
            [](MarketApis& api, const pb::object& file_path) {
                // upload_media answers with a string and not a Json, hence run_text: Python
                // receives a str where upload_image gives the converted record.
                return run_text([&, path = path_arg(file_path)] { return api.upload_media(path); });
            },
            "file_path"_a);

    // ---- category recognition and publish location
    cls.def(
           "recommend_category",
           [](MarketApis& api, const pb::object& title, const pb::object& image_infos) {
               return run([&, t = arg(title), i = arg(image_infos)] { return api.recommend_category(t, i); });
           },
           "title"_a, "image_infos"_a = pb::none())
        .def(
            "get_default_location",
            [](MarketApis& api, const pb::object& longitude, const pb::object& latitude) {
                return run([&, lo = arg(longitude), la = arg(latitude)] { return api.get_default_location(lo, la); });
            },
            "longitude"_a = market::kDefaultLongitude, "latitude"_a = market::kDefaultLatitude)
        .def_static(
            "_cat_candidates",
            [](const pb::object& raw) {
                // A static helper, usable without a MarketApis object. The candidates are gathered
                // in one Json array and converted together; when there are none, Python gets an
                // empty list and not None.
                Json list = Json::array();
                for (const market::CategoryCandidate& c : market::cat_candidates(arg(raw))) list.push_back(c.to_json());
                return to_py(list);
            },
            "raw"_a);

    // ---- publish, edit, take-down, re-price
    cls.def(
           "publish_item",
           [](MarketApis& api, const pb::object& payload) {
               // The whole payload is copied into Json before the GIL is released, so another
               // thread that changes the dict during the call does not affect what is sent. A
               // payload nested too deeply raises ValueError here, before publish_item is called.
               return run([&, p = arg(payload)] { return api.publish_item(p); });
           },
           "payload"_a)
        .def(
            "edit_item",
            [](MarketApis& api, const pb::object& payload) {
                return run([&, p = arg(payload)] { return api.edit_item(p); });
            },
            "payload"_a)
        .def(
            "offshelf_item",
            [](MarketApis& api, const pb::object& item_id) {
                return run([&, id = arg(item_id)] { return api.offshelf_item(id); });
            },
            "item_id"_a)
        .def(
            "edit_price",
            [](MarketApis& api, const pb::object& item_id, const pb::object& price) {
                // The price keeps the caller's type: "12.50" arrives as text with its trailing
                // zero, 12.5 as a floating-point number.
                return run([&, id = arg(item_id), p = arg(price)] { return api.edit_price(id, p); });
            },
            "item_id"_a, "price"_a);

    // ---- the online catalog
    cls.def(
           "list_my_items",
           [](MarketApis& api, const pb::object& page, const pb::object& page_size) {
               return run([&, p = arg(page), s = arg(page_size)] { return api.list_my_items(p, s); });
           },
           "page"_a = 1, "page_size"_a = 20)
        .def(
            "list_all_my_items",
            [](MarketApis& api, const pb::object& limit) {
                return run([&, l = arg(limit)] { return api.list_all_my_items(l); });
            },
            "limit"_a = 200)
        .def_static(
            "_extract_my_item",
            [](const pb::object& card_data) -> pb::object {
                // An empty optional becomes None, so a card that yields no item can be told from
                // an item with empty fields.
                const std::optional<market::OnlineItem> item = market::extract_my_item(arg(card_data));
                return item ? to_py(item->to_json()) : pb::none();
            },
            "card_data"_a);

    // ---- the conversation list
    cls.def(
           "session_sync",
           [](MarketApis& api, const pb::object& fetch_num) {
               return run([&, n = arg(fetch_num)] { return api.session_sync(n); });
           },
           "fetch_num"_a = 50)
        .def(
            "query_order_item_id",
            [](MarketApis& api, const pb::object& peer_user_id, const pb::object& peer_nick) {
                // Both arguments default to an empty str, so a caller may give either one alone,
                // by keyword.
                return run_text([&, u = arg(peer_user_id), n = arg(peer_nick)] {
                    return api.query_order_item_id(u, n);
                });
            },
            "peer_user_id"_a = "", "peer_nick"_a = "")
        .def_static(
            "_pick_item_id",
            [](const pb::object& node, int depth) { return market::pick_item_id(arg(node), depth); }, "node"_a,
            "depth"_a = 0);
}

}  // namespace sh::py
