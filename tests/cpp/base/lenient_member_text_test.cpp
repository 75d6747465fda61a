// The readers of a member as text, side by side: each answers "" for its own
// set of values, and a caller picks one by that set. A row per kind of
// value the host hands in; a column per reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/lenient.h"

using namespace sh;

namespace {

struct Row {
    const char* what;
    std::optional<Json> member;  // nullopt: the record has no such member
    const char* if_truthy;       // str(obj.get(k) or "")
    const char* trimmed;         // the same, stripped
    const char* if_not_null;     // "" for a missing or null member, else str()
    const char* if_found;        // str(obj.get(k, "")): "" only for a missing member
    const char* if_string;       // the member when it is a text, else ""
};

const std::string kBig = "123456789012345678901234567890";
const std::string kNegativeBig = "-" + kBig;

}  // namespace

TEST(LenientMemberText, EachReaderAnswersEmptyForItsOwnValues) {
    const Row rows[] = {
        {"missing", std::nullopt, "", "", "", "", ""},
        {"null", Json(), "", "", "", "None", ""},
        {"false", Json(false), "", "", "False", "False", ""},
        {"true", Json(true), "True", "True", "True", "True", ""},
        {"0", Json(0), "", "", "0", "0", ""},
        {"0.0", Json(0.0), "", "", "0.0", "0.0", ""},
        {"empty text", Json(""), "", "", "", "", ""},
        {"padded text", Json(" x "), " x ", "x", " x ", " x ", " x "},
        {"blank text", Json("\u3000\n"), "\u3000\n", "", "\u3000\n", "\u3000\n", "\u3000\n"},
        {"integer", Json(-7), "-7", "-7", "-7", "-7", ""},
        {"float", Json(1.5), "1.5", "1.5", "1.5", "1.5", ""},
        {"empty list", Json::array(), "", "", "[]", "[]", ""},
        {"list", Json::array({1, " a"}), "[1, ' a']", "[1, ' a']", "[1, ' a']", "[1, ' a']", ""},
        {"empty record", Json::object(), "", "", "{}", "{}", ""},
        {"record", Json{{"k", nullptr}}, "{'k': None}", "{'k': None}", "{'k': None}", "{'k': None}", ""},
        {"big integer", big_integer(kBig), kBig.c_str(), kBig.c_str(), kBig.c_str(), kBig.c_str(), ""},
        {"negative big integer", big_integer(kNegativeBig), kNegativeBig.c_str(), kNegativeBig.c_str(),
         kNegativeBig.c_str(), kNegativeBig.c_str(), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Json obj = {{"other", "y"}};
        if (row.member) obj["k"] = *row.member;
        EXPECT_EQ(lenient::member_text_if_truthy(obj, "k"), row.if_truthy);
        EXPECT_EQ(lenient::member_trimmed_if_truthy(obj, "k"), row.trimmed);
        EXPECT_EQ(lenient::member_text_if_not_null(obj, "k"), row.if_not_null);
        EXPECT_EQ(lenient::member_text_if_found(obj, "k"), row.if_found);
        EXPECT_EQ(lenient::member_text_if_string(obj, "k"), row.if_string);
    }
}

TEST(LenientMemberText, WhatIsNoRecordHasNoMembers) {
    for (const Json& not_record : {Json(), Json("k"), Json::array({"k"}), Json(1), big_integer(kBig)}) {
        SCOPED_TRACE(not_record.is_binary() ? "big integer" : not_record.dump());
        EXPECT_EQ(lenient::member_text_if_truthy(not_record, "k"), "");
        EXPECT_EQ(lenient::member_trimmed_if_truthy(not_record, "k"), "");
        EXPECT_EQ(lenient::member_text_if_not_null(not_record, "k"), "");
        EXPECT_EQ(lenient::member_text_if_found(not_record, "k"), "");
        EXPECT_EQ(lenient::member_text_if_string(not_record, "k"), "");
    }
}
