// The local item list's store operations: concurrent writers lose nothing,
// a patch lands on the list as it stands, a failed write still answers.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/pyish.h"
#include "lister/item_list.h"
#include "lister/listing_config.h"
#include "lister/local_item.h"
#include "support/memory_config_store.h"

namespace sh::lister {
namespace {

using testing::MemoryConfigStore;

// Exercises the local item list on an in-memory config store, from edits of the whole list down to
// the normalising of one record. edit_items hands the stored list to a callback and patch_items
// hands over single entries by id; both write the outcome back under listing.my_items. stored()
// reads that document directly, so a test can compare the answer with what was kept. Setting
// fail_calls makes the store fail, which separates operations that still answer from those that
// must throw and leave the list alone.
std::vector<std::string> ids_of(const Json& items) {
    std::vector<std::string> out;
    // get<std::string>() throws on a numeric id, so passing through here also proves that the ids
    // are held as text.
    for (const auto& i : items) out.push_back(i["item_id"].get<std::string>());
    return out;
}

Json stored(MemoryConfigStore& store) { return store.get()["listing"]["my_items"]; }

TEST(ItemList, ConcurrentEditsLoseNothing) {
    MemoryConfigStore store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < 25; ++n)
                edit_items(store, [&](Json items) {
                    // Thread t uses the ids t * 1000 to t * 1000 + 24, so no entry can vanish as a
                    // duplicate. All 8 * 25 = 200 remain only if each read, change and write is
                    // one step.
                    items.push_back(Json{{"item_id", std::to_string(t * 1000 + n)}});
                    return items;
                });
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(stored(store).size(), 200u);
}

TEST(ItemList, PatchLandsOnTheListAsItStands) {
    MemoryConfigStore store(Json::parse(R"({"listing": {"my_items": [
        {"item_id": "1", "title": "a"}, {"item_id": "2", "account_name": "set meanwhile"}, {"item_id": "4"}]}})"));
    ItemPatches patches;
    patches["1"] = [](Json& e) { e["title"] = "checked"; };
    patches["2"] = [](Json& e) {
        // The patch must look at the entry it is handed, not at a copy read earlier: account_name
        // is already filled here, so only the title changes.
        if (e["account_name"].get<std::string>().empty()) e["account_name"] = "from check";
        e["title"] = "checked";
    };
    // No stored entry has id 3, so this patch must be dropped and must not bring the item back.
    patches["3"] = [](Json& e) { e["title"] = "removed meanwhile"; };
    const Json out = patch_items(store, patches);
    EXPECT_EQ(ids_of(out), (std::vector<std::string>{"1", "2", "4"}));
    EXPECT_EQ(out[0]["title"], "checked");
    EXPECT_EQ(out[1]["account_name"], "set meanwhile");
    EXPECT_EQ(stored(store), out);
}

TEST(ItemList, FailedWriteStillAnswersTheCleanedList) {
    MemoryConfigStore store;
    store.fail_calls = true;
    // " 7 " is trimmed to "7", the number 7 becomes the same text and goes as a duplicate, and the
    // empty id is dropped, which leaves one item.
    const Json out = write_items(store, Json::parse(R"([{"item_id": " 7 "}, {"item_id": 7}, {"item_id": ""}])"));
    EXPECT_EQ(ids_of(out), std::vector<std::string>{"7"});
    EXPECT_TRUE(read_items(store).empty());  // a failing read is the empty list
}

TEST(ItemList, AWriterWhoseReadFailedWritesNothing) {
    MemoryConfigStore store(Json::parse(R"({"listing": {"my_items": [{"item_id": "1"}, {"item_id": "2"}]}})"));
    store.fail_calls = true;
    bool changed = false;
    // The callback must not run at all. Given an empty list in place of the unreadable one, it
    // would return a list that overwrites both stored items.
    EXPECT_THROW(edit_items(store,
                            [&](Json items) {
                                changed = true;
                                return items;
                            }),
                 ItemListUnreadable);
    ConfigItemShelf shelf(store);
    EXPECT_THROW(edit_local_items(shelf, [&](LocalItems items) { return items; }), ItemListUnreadable);
    store.fail_calls = false;
    EXPECT_FALSE(changed);
    EXPECT_EQ(ids_of(stored(store)), (std::vector<std::string>{"1", "2"}));
    try {
        store.fail_calls = true;
        // Even an empty set of patches reads the list first and so must throw; ADD_FAILURE catches
        // a quiet return.
        patch_items(store, {});
        ADD_FAILURE();
    } catch (const ItemListUnreadable& e) {
        EXPECT_EQ(unreadable_answer(e), (Json{{"error", "读取本地商品清单失败：config store unavailable (section)"}}));
    }
}

TEST(LocalItem, NumbersThatAreNotFiniteGiveTheDefault) {
    // "1e999" overflows a double to infinity and " -Infinity " is read despite its blanks; neither
    // is finite, so the given default 3.0 is the answer.
    for (const char* v : {R"("nan")", R"("inf")", R"("1e999")", R"(" -Infinity ")"})
        EXPECT_EQ(lenient_number(Json::parse(v), 3.0), 3.0) << v;
    EXPECT_EQ(lenient_number(Json::parse(R"(" 2.5 ")")), 2.5);
    EXPECT_EQ(lenient_number(Json(true)), 1.0);
    EXPECT_EQ(lenient_number(big_integer("1" + std::string(400, '0')), 3.0), 3.0);  // beyond a double
    EXPECT_THROW(normalize_item(Json(5), 0), NotARecordError);
}

TEST(LocalItem, FieldsSetByAChangeNormaliseAsTheRecordWould) {
    // texts a change may set: ends of every kind, printable ASCII ones among them
    const std::vector<std::string> texts = {"",
                                            "a",
                                            "ab",
                                            " a",
                                            "a ",
                                            "\t",
                                            "a\x1f",
                                            "\x1f"
                                            "a",
                                            "~",
                                            "!x!",
                                            "商品",
                                            "商品 ",
                                            "\u3000商品",
                                            "a\u00a0",
                                            "\u0085",
                                            "x\u2028",
                                            "\x7f",
                                            "\x7f ",
                                            "😀",
                                            " 😀 "};
    for (const std::string& t : texts) {
        LocalItem changed;
        for (const LocalItemField& f : local_item_fields())
            if (f.text) changed.*f.text = t;
        // The same text takes two roads: set in the typed fields and renormalised here, or read
        // from a JSON record below. Both get 9.0, so a value taken from it cannot make them
        // differ.
        renormalize(changed, 9.0);
        Json record = {{"added_at", 0.0}};
        for (const LocalItemField& f : local_item_fields())
            if (f.text) record[std::string(f.key)] = t;
        EXPECT_EQ(to_json(changed), to_json(local_item_of(record, 9.0))) << t;
    }
}

TEST(ListingConfig, WorksOnACopyAndSwitchesReadTheirMember) {
    MemoryConfigStore store(Json::parse(R"({"listing": {"templates": null, "dry_run": null, "extra": 1}})"));
    const Json cfg = read_listing(store);
    EXPECT_EQ(cfg["templates"], Json::array());
    // Unlike templates, whose null turns into an empty array, a null switch is kept as null, and
    // the next check reads it as off.
    EXPECT_TRUE(cfg["dry_run"].is_null());
    EXPECT_EQ(cfg["extra"], 1);
    // The fallback true is not used when the key is present: null counts as false. Only the
    // failing store further down brings the fallback out.
    EXPECT_FALSE(listing_switch(store, "dry_run", true));
    EXPECT_FALSE(listing_switch(store, "enabled", false));
    store.fail_calls = true;
    EXPECT_EQ(read_listing(store), default_listing());
    EXPECT_TRUE(listing_switch(store, "dry_run", true));
}

TEST(Pyish, UpperCaseAsTheHost) {
    EXPECT_EQ(py_upper("on_sale"), "ON_SALE");
    // "ß" becomes "SS", so upper-casing can change the number of characters.
    EXPECT_EQ(py_upper("straße 在售"), "STRASSE 在售");
}

}  // namespace
}  // namespace sh::lister
