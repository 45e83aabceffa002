/*
 * Checks the conversion between JSON and loosely typed dictionaries and arrays, in both
 * directions. Decoding chooses a type for each value it meets, and the keyed forms first look the
 * container up under a name. The IfPresent forms treat a missing key as a success without a value,
 * while a value of the wrong kind is still an error. Encoding is narrower than decoding and skips
 * a type it does not support instead of failing.
 */
#include "app/common/dictionary_coding.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using foundation::Value;
using nlohmann::json;

TEST(DictionaryCoding, DecodesFreeFormObjectsByAttemptOrder) {
    const json input = json::parse(R"({"a": 1, "b": 2.5, "c": "x", "d": true, "e": null,
                                       "f": [1, "y"], "g": {"h": false}})");
    auto result = decodeDictionary(input);
    ASSERT_TRUE(result);
    // Whole numbers depend on where they stand: the 1 under "a" is expected as an integer, but the
    // 1 inside the array "f" as the double 1.0.
    const AnyDictionary expected{
        {"a", Value(1)},
        {"b", Value(2.5)},
        {"c", Value("x")},
        {"d", Value(true)},
        {"f", Value(AnyArray{Value(1.0), Value("y")})},
        {"g", Value(AnyDictionary{{"h", Value(false)}})},
    };
    EXPECT_EQ(*result.value, expected);  // null "e" is absent, not true
    EXPECT_EQ(result.value->count("e"), 0u);
}

TEST(DictionaryCoding, ArraysKeepNullsInPlaceAndNest) {
    auto result = decodeArray(json::parse(R"([true, 3, null, [1, [2]], {"k": "v"}])"));
    ASSERT_TRUE(result);
    // The null becomes an empty Value, so the elements after it keep their index.
    const AnyArray expected{Value(true), Value(3.0), Value(), Value(AnyArray{Value(1.0), Value(AnyArray{Value(2.0)})}),
                            Value(AnyDictionary{{"k", Value("v")}})};
    EXPECT_EQ(*result.value, expected);
}

TEST(DictionaryCoding, DecodesForKeysAndReportsContainerFaults) {
    const json input = json::parse(R"({"obj": {"n": 2}, "arr": ["s"], "num": 4, "nul": null})");
    auto dict = decodeDictionary(input, "obj");
    ASSERT_TRUE(dict);
    EXPECT_EQ(*dict.value, (AnyDictionary{{"n", Value(2)}}));
    auto arr = decodeArray(input, "arr");
    ASSERT_TRUE(arr);
    EXPECT_EQ(*arr.value, AnyArray{Value("s")});

    // Four different faults: no such key, a number, an array where an object is wanted, and an
    // explicit null.
    for (const char* key : {"missing", "num", "arr", "nul"}) {
        auto r = decodeDictionary(input, key);
        EXPECT_FALSE(r) << key;
        ASSERT_TRUE(r.error) << key;
        EXPECT_FALSE(r.error->description.empty());
    }
    EXPECT_FALSE(decodeArray(input, "obj"));
    EXPECT_FALSE(decodeDictionary(json::parse("[1]")));
    EXPECT_FALSE(decodeArray(json::parse("{}")));

    auto absent = decodeDictionaryIfPresent(input, "missing");
    ASSERT_TRUE(absent);
    // The value has two layers, the result's own and the optional that tells whether the key was
    // there. One star reaches the inner optional; the two stars below reach the array.
    EXPECT_EQ(*absent.value, std::nullopt);
    auto present = decodeArrayIfPresent(input, "arr");
    ASSERT_TRUE(present);
    EXPECT_EQ(**present.value, AnyArray{Value("s")});
    EXPECT_FALSE(decodeArrayIfPresent(input, "num"));
}

TEST(DictionaryCoding, EncodesStringsIntegersAndBooleansOnly) {
    json container = json::object();
    // The unsupported type is reported on standard output and not through the returned error, so
    // the output is captured around the call.
    testing::internal::CaptureStdout();
    auto error = encodeDictionary(container, AnyDictionary{{"s", Value("x")}, {"i", Value(3)}, {"b", Value(true)},
                                                           {"d", Value(2.5)}});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(out, "Type Double not supported\n");
    EXPECT_EQ(container, json::parse(R"({"s": "x", "i": 3, "b": true})"));

    // An array has no keys to write under, so here the call itself must return an error.
    json notKeyed = json::array();
    EXPECT_TRUE(encodeDictionary(notKeyed, AnyDictionary{{"s", Value("x")}}).has_value());
}

TEST(DictionaryCoding, CodingKeys) {
    ContainerCodingKeys fromInt(7);
    EXPECT_EQ(fromInt.stringValue, "7");
    EXPECT_EQ(fromInt.intValue, 7);
    ContainerCodingKeys fromString(std::string("a"));
    EXPECT_EQ(fromString.stringValue, "a");
    EXPECT_EQ(fromString.intValue, std::nullopt);
    EXPECT_EQ(DynamicKey(std::string("k")).stringValue, "k");
    EXPECT_EQ(DynamicKey(std::string("k")).intValue(), std::nullopt);
    EXPECT_FALSE(DynamicKey::fromInt(3).has_value());
}

}  // namespace
}  // namespace app
