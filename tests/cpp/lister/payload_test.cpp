// The publish payload along the core's own road (Json in, Json out, as the
// publish executors call it): the same payload, key for key, that the
// binding builds from the host's records, and the address and category
// rules that only records from a fetch or a caller's odd inputs reach.
#include <gtest/gtest.h>

#include <memory>

#include "lister/lister.h"
#include "lister/payload.h"
#include "lister/templates.h"
#include "support/memory_config_store.h"

namespace sh::lister {
namespace {

// Builds publish payloads from JSON records and compares them as serialised text, so the order of
// keys counts as much as their values. engine() makes a Lister whose listing settings sit in an
// in-memory store. build_payload then combines a template, those settings and the pictures,
// category and location handed over in PayloadInputs. The first test compares a whole payload; the
// second looks only at the address, category and text parts, for records that are incomplete or
// odd.
std::shared_ptr<Lister> engine(Json listing) {
    ListerServices s;
    s.config = std::make_shared<testing::MemoryConfigStore>(Json{{"listing", std::move(listing)}});
    return std::make_shared<Lister>(s);
}

// These pictures, not the template's own images, reach the payload: x.png from golden_template()
// is nowhere in the golden text. The first in order becomes the major one.
const Json kPictures = Json::parse(R"([{"url": "https://img/1.png", "width": 800, "height": 600},
                                       {"url": "https://img/2.png", "width": 1, "height": 2}])");
const Json kCategory =
    Json::parse(R"({"cat_id": "50023914", "cat_name": "点卡", "channel_cat_id": "201461105", "tb_cat_id": "t9"})");
// There is no "all" list here, so the address is taken from these fields themselves, and poiId
// stays empty because the record has none.
const Json kLocation = Json::parse(R"({"division_id": "310101", "prov": "上海", "city": "上海市", "area": "黄浦区",
                                       "poi": "人民广场", "gps": "121.4737,31.2304"})");

// The same payload tests/py/test_lister_payload.py holds the binding's road to.
constexpr const char* kGolden =
    R"({"freebies":false,"itemTypeStr":"b","quantity":"5","simpleItem":"true","imageInfoDOList":[)"
    R"({"extraInfo":{"isH":"false","isT":"false","raw":"false"},"isQrCode":false,"url":"https://img/1.png",)"
    R"("heightSize":600,"widthSize":800,"major":true,"type":0,"status":"done"},)"
    R"({"extraInfo":{"isH":"false","isT":"false","raw":"false"},"isQrCode":false,"url":"https://img/2.png",)"
    R"("heightSize":2,"widthSize":1,"major":false,"type":0,"status":"done"}],)"
    R"("itemTextDTO":{"desc":"说明","title":"点卡 100","titleDescSeparate":true},"itemLabelExtList":[],)"
    R"("itemPriceDTO":{"priceInCent":"1250","origPriceInCent":"2000"},)"
    R"("userRightsProtocols":[{"enable":false,"serviceCode":"SKILL_PLAY_NO_MIND"}],)"
    R"("itemPostFeeDTO":{"canFreeShipping":false,"supportFreight":true,"onlyTakeSelf":false,)"
    R"("postPriceInCent":"800","templateId":"0"},)"
    R"("itemAddrDTO":{"area":"黄浦区","city":"上海市","divisionId":"310101","gps":"121.4737,31.2304",)"
    R"("poiId":"","poiName":"人民广场","prov":"上海"},"defaultPrice":false,)"
    R"("itemCatDTO":{"catId":"50023914","catName":"点卡","channelCatId":"201461105","tbCatId":"t9"},)"
    R"("onlyTakeSelf":true,"uniqueCode":"1775897582791680","sourceId":"pcMainPublish","bizcode":"pcMainPublish",)"
    R"("publishScene":"pcMainPublish"})";

Json golden_template() {
    // Amounts become whole cents written as text: 12.5 gives "1250" and 20 gives "2000". The empty
    // delivery leaves the choice to the listing settings, which is why the two builds below differ
    // in freight.
    return normalize_template(Json::parse(R"({"name": "模板一", "title": "点卡 100", "desc": "说明", "price": 12.5,
        "stock": 5, "delivery": "", "orig_price": 20, "images": ["https://img/x.png"], "can_self_pickup": true})"));
}

TEST(Payload, TheCoreRoadBuildsTheHostsPayload) {
    // A postage of 8 ends up as postPriceInCent "800".
    auto l = engine(Json{{"delivery", "一口价"}, {"postage", 8}});
    const Json out = build_payload(*l, golden_template(), nullptr, "a", PayloadInputs{kPictures, kCategory, kLocation});
    // Any new, renamed or reordered key breaks this comparison, so a change of the payload means
    // changing kGolden and the Python test's expectation together.
    EXPECT_EQ(out.dump(), kGolden);
    // settings read by the caller for this build stand in for the store's
    const Json settings =
        Json{{"delivery", "包邮"}, {"postage", 0}, {"dry_run", true}, {"upload_images_in_dry_run", false}};
    // Template and inputs are the same as before; only the settings pointer differs. The store
    // still asks for a postage of 8, yet the answer is free shipping, with postPriceInCent and
    // templateId left out.
    const Json free =
        build_payload(*l, golden_template(), nullptr, "a", PayloadInputs{kPictures, kCategory, kLocation}, &settings);
    EXPECT_EQ(free["itemPostFeeDTO"].dump(), R"({"canFreeShipping":true,"supportFreight":true,"onlyTakeSelf":false})");
}

TEST(Payload, AddressAndCategoryFromTheirRecords) {
    auto l = engine(Json::object());
    // Numeric ids must come out as text, "310101" and "77", and gps is joined with the longitude
    // first: "1.5,2.5".
    const Json raw_a = Json::parse(R"({"prov": "上海", "city": "上海市", "area": "黄浦区", "poi": "人民广场",
        "divisionId": 310101, "poiId": 77, "longitude": 1.5, "latitude": 2.5})");
    // It has no poi, so the name falls back to the outer record's, and without coordinates gps
    // stays empty.
    const Json raw_b = Json::parse(R"({"prov": "浙江", "city": "杭州市", "area": "西湖区", "divisionId": "330106"})");
    struct Case {
        Json location;
        // The exact text of itemAddrDTO, key order included.
        const char* address;
    };
    // The first entry of "all" wins over the outer record: divisionId 310101 beats 999. If that
    // entry is not an object, or the list is empty, the outer fields are used. A gps given there
    // is taken as it stands, and a longitude of 3 without a latitude gives "3,".
    const Case cases[] = {
        {Json{{"prov", "x"}, {"poi", "记录"}, {"division_id", "999"}, {"all", Json::array({raw_a, raw_b})}},
         R"({"area":"黄浦区","city":"上海市","divisionId":"310101","gps":"1.5,2.5","poiId":"77","poiName":"人民广场","prov":"上海"})"},
        {Json{{"poi", "记录"}, {"division_id", "999"}, {"all", Json::array({raw_b})}},
         R"({"area":"西湖区","city":"杭州市","divisionId":"330106","gps":"","poiId":"","poiName":"记录","prov":"浙江"})"},
        {Json{{"division_id", 999}, {"all", Json::array({"junk"})}, {"gps", "9,9"}},
         R"({"area":"","city":"","divisionId":"999","gps":"9,9","poiId":"","poiName":"","prov":""})"},
        {Json{{"division_id", "5"}, {"all", Json::array()}, {"longitude", 3}},
         R"({"area":"","city":"","divisionId":"5","gps":"3,","poiId":"","poiName":"","prov":""})"},
    };
    for (const Case& c : cases) {
        const Json out =
            build_payload(*l, golden_template(), nullptr, "", PayloadInputs{Json::array(), kCategory, c.location});
        EXPECT_EQ(out["itemAddrDTO"].dump(), c.address) << c.location.dump();
    }
    // the template's own ids, a missing one copied over as null; a given record without an id gives way
    Json tpl = Json::parse(R"({"cat_id": "5", "channel_cat_id": "c5", "title": "t", "price": 1})");
    // The category record holds only an error and no id, so the template's ids are used. This
    // template skips normalize_template, which is why its absent desc and cat_name reach the
    // payload as null.
    const Json out = build_payload(*l, tpl, nullptr, "", PayloadInputs{Json::array(), Json{{"error", "x"}}, kLocation});
    EXPECT_EQ(out["itemCatDTO"].dump(), R"({"catId":"5","catName":null,"channelCatId":"c5","tbCatId":null})");
    EXPECT_EQ(out["itemTextDTO"].dump(), R"({"desc":null,"title":"t","titleDescSeparate":true})");
}

}  // namespace
}  // namespace sh::lister
