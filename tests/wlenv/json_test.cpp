// The JSON reader behind sway's IPC: what sway sends is read whole, and text that is not JSON
// is refused with an error, never read wrong or crashed on.
#include "json.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace wlenv::json {
namespace {

TEST(Json, ReadsTheValuesOfATreeNode) {
    const Value v = Parse(R"( {"id": 7, "rect": {"x": -3, "width": 2.5e2}, "app_id": null,
        "focused": true, "urgent": false, "nodes": [], "marks": ["a", "b"]} )");
    EXPECT_EQ(v.Number("id"), 7);
    ASSERT_NE(v.Find("rect"), nullptr);
    EXPECT_EQ(v.Find("rect")->Number("x"), -3);
    EXPECT_EQ(v.Find("rect")->Number("width"), 250);
    EXPECT_EQ(v.Find("app_id")->kind, Value::Kind::kNull);
    EXPECT_EQ(v.String("app_id"), ""); // null reads as no string
    EXPECT_TRUE(v.Bool("focused"));
    EXPECT_FALSE(v.Bool("urgent"));
    EXPECT_TRUE(v.Find("nodes")->array.empty());
    ASSERT_EQ(v.Find("marks")->array.size(), 2u);
    EXPECT_EQ(v.Find("marks")->array[1].string, "b");
    EXPECT_EQ(v.Number("missing", -1), -1);
}

struct StringCase {
    const char* json;
    std::string text;
};

TEST(Json, DecodesEscapesToUtf8) {
    const StringCase cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9")", "A\xC3\xA9"},
        {R"("\u20AC")", "\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"}, // a surrogate pair
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},        // UTF-8 passes as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Parse(c.json).string, c.text);
    }
}

TEST(Json, RefusesWhatIsNotJson) {
    const std::string deep(1000, '[');
    const char* faults[] = {
        "",        "{",         "[1,]",        "[1 2]",       R"({"a" 1})", R"({a: 1})", R"("abc)",
        R"("\x")", R"("\u12")", R"("\ud800")", R"("\ude00")", "\"a\nb\"",   "nan",       "inf",
        "+1",      "tru",       "[1] x",       "{\"a\": }",   deep.c_str(),
    };
    for (const char* text : faults) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Parse(text), std::runtime_error);
    }
}

} // namespace
} // namespace wlenv::json
