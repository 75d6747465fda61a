// A field table both ways, on the rules no record of the deliverables reads
// today: an optional number, a member whose struct default is not empty, a
// field with its own reading.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "base/record_fields.h"

namespace sh {
namespace {

struct Sample {
    std::string name = "unnamed";
    std::optional<double> when;
    std::int64_t count = 5;
};

std::int64_t doubled(const Json& v) { return 2 * py_int_of(v).value_or(0); }

constexpr std::tuple kSample{
    record::field("name", &Sample::name),
    record::field("when", &Sample::when),
    record::field("count", &Sample::count, doubled),
};

TEST(RecordFields, MissingKeepsTheDefaultPresentReadsByItsRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"{}", R"({"name":"unnamed","when":null,"count":5})"},
        {"[]", R"({"name":"unnamed","when":null,"count":5})"},
        {R"({"name":null,"when":null,"count":null})", R"({"name":"","when":null,"count":0})"},
        {R"({"count":"4","when":"1.5","name":3})", R"({"name":"3","when":1.5,"count":8})"},
        {R"({"when":"later","extra":1})", R"({"name":"unnamed","when":null,"count":5})"},
        {R"({"when":2})", R"({"name":"unnamed","when":2.0,"count":5})"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(dump_json(record::write(record::read<Sample>(parse_json(in), kSample), kSample)), out) << in;
}

}  // namespace
}  // namespace sh
