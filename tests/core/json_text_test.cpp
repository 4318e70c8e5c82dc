/*
 * Pins down the exact text of the JSON writers and the way the readers treat bad input. The same
 * value goes through event_data, with a blank after commas and colons, ascii, which also escapes
 * non-ASCII characters, store, which indents by two, and compact, which leaves the blanks out. On
 * the reading side, parse answers with an empty optional on failure, and the member readers fall
 * back to a given or empty value. The tests share no state and can run in any order.
 */
#include "core/json_text.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using orvant::Json;
namespace json_text = orvant::json_text;

namespace {

// Every expected string below was produced by Python's json.dumps.

TEST(JsonText, ThreeEncodingsOfOneValue) {
    Json v = Json::parse(R"({"a":[1,2.5,"é😀\u007f"],"b":{},"c":[],"d":1e16,"e":1e-05,"f":1.0})");
    EXPECT_EQ(json_text::event_data(v),
              "{\"a\": [1, 2.5, \"é😀\x7f\"], \"b\": {}, \"c\": [], \"d\": 1e+16, \"e\": 1e-05, \"f\": 1.0}");
    // The emoji lies beyond U+FFFF, so it takes a surrogate pair. DEL is escaped here, while the
    // other three writers pass it through raw.
    EXPECT_EQ(json_text::ascii(v), R"({"a": [1, 2.5, "\u00e9\ud83d\ude00\u007f"], "b": {}, "c": [], "d": 1e+16, )"
                                   R"("e": 1e-05, "f": 1.0})");
    EXPECT_EQ(json_text::store(v), "{\n"
                                   "  \"a\": [\n"
                                   "    1,\n"
                                   "    2.5,\n"
                                   "    \"é😀\x7f\"\n"
                                   "  ],\n"
                                   "  \"b\": {},\n"
                                   "  \"c\": [],\n"
                                   "  \"d\": 1e+16,\n"
                                   "  \"e\": 1e-05,\n"
                                   "  \"f\": 1.0\n"
                                   "}");
    EXPECT_EQ(json_text::compact(v), "{\"a\":[1,2.5,\"é😀\x7f\"],\"b\":{},\"c\":[],\"d\":1e+16,\"e\":1e-05,\"f\":1.0}");
}

TEST(JsonText, StoreNestsAndKeepsMemberOrder) {
    Json v = Json::array({Json::array(), Json::object(), Json::array({1, Json::array({2, Json{{"a", Json::array()}}})}),
                          Json{{"x", Json{{"y", "é"}}}}});
    EXPECT_EQ(json_text::store(v), "[\n  [],\n  {},\n  [\n    1,\n    [\n      2,\n      {\n        \"a\": []\n"
                                   "      }\n    ]\n  ],\n  {\n    \"x\": {\n      \"y\": \"é\"\n    }\n  }\n]");
    // "zeta" goes in first and must stay first: members keep the order of insertion and are not
    // sorted.
    Json ordered;
    ordered["zeta"] = 1;
    ordered["alpha"] = 2;
    EXPECT_EQ(json_text::event_data(ordered), R"({"zeta": 1, "alpha": 2})");
    // Empty containers stay on one line even in the indented form.
    EXPECT_EQ(json_text::store(Json::array()), "[]");
    EXPECT_EQ(json_text::store(Json::object()), "{}");
}

TEST(JsonText, StringEscapes) {
    // The big number is 2^64 - 1, which fits only an unsigned 64-bit integer and must not turn
    // negative or into a float.
    Json v = {{"k", "q\"b\\s\n\r\t\b\f\x01\x1f\x7f"},
              {"n", nullptr},
              {"t", true},
              {"neg", -5},
              {"big", 18446744073709551615ull}};
    EXPECT_EQ(json_text::event_data(v),
              "{\"k\": \"q\\\"b\\\\s\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\", \"n\": null, \"t\": true, \"neg\": -5, "
              "\"big\": 18446744073709551615}");
    EXPECT_EQ(json_text::ascii(Json{{"k", "q\"b\\s\n\r\t\b\f\x01\x1f\x7f\u2028"}}),
              R"({"k": "q\"b\\s\n\r\t\b\f\u0001\u001f\u007f\u2028"})");
    // Bad bytes become U+FFFD instead of failing.
    EXPECT_EQ(json_text::event_data(Json("a\xff"
                                         "b")),
              "\"a\uFFFDb\"");
    EXPECT_EQ(json_text::ascii(Json("a\xff")), R"("a\ufffd")");
}

TEST(JsonText, FloatsAsPythonRepr) {
    struct Case {
        double value;
        const char* text;
    };
    // The neighbours mark where the notation changes: 1e15 is written out and 1e16 gets an
    // exponent, 0.0001 is written out and 1e-05 is not. Exponents have at least two digits, as in
    // 1.5e-07, and whole values keep ".0".
    const Case cases[] = {
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1e22, "1e+22"},
        {5e-324, "5e-324"},
        {-0.0, "-0.0"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {100.0, "100.0"},
        {-2.5, "-2.5"},
        {2.5e300, "2.5e+300"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json_text::event_data(Json(c.value)), c.text);
    }
}

TEST(JsonText, ParseNeverThrows) {
    EXPECT_EQ(json_text::parse(R"({"a": [1, "x"]})")->at("a").at(1), "x");
    // The last text is a string with an invalid UTF-8 byte: parse refuses it, although the writers
    // replace such bytes.
    for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{} extra", "\"\xff\""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(json_text::parse(bad).has_value());
    }
    // Nesting is bounded (brackets inside strings do not count).
    EXPECT_TRUE(json_text::parse(std::string(1000, '[') + std::string(1000, ']')).has_value());
    // One level more than the accepted 1000, so the limit is exact.
    EXPECT_FALSE(json_text::parse(std::string(1001, '[') + std::string(1001, ']')).has_value());
    // The escaped quote after the brackets must not be taken for the end of the string by whatever
    // counts the depth.
    EXPECT_TRUE(json_text::parse("[\"" + std::string(5000, '[') + "\\\"\"]").has_value());
}

TEST(JsonText, ParseBuildsTheSameValueAsTheLibrary) {
    // Whatever way the value is built, it is the library's own reading, member order and all.
    for (const char* text :
         {R"({"b": {"z": [1, {"y": [true, null, -2, 18446744073709551615, 2.5e3]}], "a": ""}, "a": "é"})",
          R"({"k": 1, "j": [[], {}], "k": 2})", R"("only a text")", R"([[["deep"]], {"x": {}}])", "  7  "}) {
        SCOPED_TRACE(text);
        auto parsed = json_text::parse(text);
        ASSERT_TRUE(parsed.has_value());
        // Comparing the dumped texts makes member order count too, and shows that the repeated "k"
        // is settled as the library does it.
        EXPECT_EQ(parsed->dump(), Json::parse(text).dump());
    }
}

TEST(JsonText, MemberReadsNeverThrow) {
    Json obj = Json::parse(R"({"s": "text", "i": 7, "f": 3.0, "g": 2.5, "b": true, "o": {"x": 1}, "a": [1],
                              "u": 18446744073709551615, "n": null})");
    EXPECT_EQ(json_text::get_string(obj, "s"), "text");
    EXPECT_EQ(json_text::get_string(obj, "i", "dflt"), "dflt");
    EXPECT_EQ(json_text::get_string(obj, "missing", "dflt"), "dflt");
    EXPECT_EQ(json_text::get_int(obj, "i"), 7);
    // A float is accepted when it is whole: 3.0 gives 3, while 2.5 gives the fallback.
    EXPECT_EQ(json_text::get_int(obj, "f"), 3);
    EXPECT_EQ(json_text::get_int(obj, "g", -1), -1);
    EXPECT_EQ(json_text::get_int(obj, "s", -1), -1);
    // 2^64 - 1 is beyond a signed 64-bit integer, so the fallback comes back and not a wrapped
    // value.
    EXPECT_EQ(json_text::get_int(obj, "u", -1), -1);
    EXPECT_EQ(json_text::get_int(obj, "n", -1), -1);
    EXPECT_DOUBLE_EQ(json_text::get_number(obj, "i"), 7.0);
    EXPECT_DOUBLE_EQ(json_text::get_number(obj, "g"), 2.5);
    // A boolean does not count as a number, so true is not read as 1.
    EXPECT_DOUBLE_EQ(json_text::get_number(obj, "b", 1.5), 1.5);
    EXPECT_TRUE(json_text::get_bool(obj, "b"));
    EXPECT_TRUE(json_text::get_bool(obj, "i", true));
    EXPECT_EQ(json_text::get_object(obj, "o"), Json({{"x", 1}}));
    // A member of the wrong kind gives an empty object, just as the array read below gives an
    // empty array.
    EXPECT_EQ(json_text::get_object(obj, "a"), Json::object());
    EXPECT_EQ(json_text::get_array(obj, "a"), Json::array({1}));
    EXPECT_EQ(json_text::get_array(obj, "o"), Json::array());
    // Not an object at all: every read gives its fallback.
    Json list = Json::array({1, 2});
    EXPECT_EQ(json_text::get_string(list, "s", "d"), "d");
    EXPECT_EQ(json_text::get_int(list, "i", 4), 4);
}

} // namespace
