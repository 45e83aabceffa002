/*
 * Encodes values and delayed events to property list bytes, decodes them again and compares the
 * results, then feeds the decoders damaged or wrongly shaped input. Both decoders report bad input
 * through a result that tests as false. The event coding uses the same byte format, so its failure
 * cases are built with the plain value encoder and only their structure is wrong.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/tracking/binary_property_list.h"
#include "app/tracking/delayed_event.h"

namespace {

using foundation::Value;
using Data = Value::Data;

TEST(BinaryPropertyListTest, RoundTripsEveryKind) {
    Value::Array many;
    // 300 distinct strings push the object count past 255, so object references no longer fit in
    // one byte. The array length also exceeds 14, the largest count a marker byte can hold.
    for (int i = 0; i < 300; ++i) many.emplace_back("item" + std::to_string(i));
    const Value value(Value::Dictionary{
        {"null", Value()},
        {"yes", true},
        {"no", false},
        {"small", 7},
        {"wide", 70000},
        {"huge", INT64_MAX},
        {"negative", -5},
        {"double", 0.25},
        {"ascii", "plain"},
        {"unicode", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8E\xA7"},
        {"empty", ""},
        {"data", Data{0, 1, 2, 255}},
        {"array", Value::Array{1, "two", Value::Array{}}},
        {"many", many},
        {"long string", std::string(40, 'x')},
    });
    const auto bytes = app::encodeBinaryPropertyList(value);
    // An 8-byte header and a 32-byte trailer are present in any binary property list.
    ASSERT_GE(bytes.size(), 40u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
    const auto back = app::decodeBinaryPropertyList(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, value);
}

TEST(BinaryPropertyListTest, InvalidUTF8IsWrittenWithReplacementCharacters) {
    // The literal is split because `\xFFb` would be read as one longer hex escape. 0xFF cannot
    // occur in UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
    const auto back = app::decodeBinaryPropertyList(app::encodeBinaryPropertyList(Value("a\xFF" "b")));
    ASSERT_TRUE(back && back->stringValue());
    EXPECT_EQ(*back->stringValue(), "a\xEF\xBF\xBD" "b");
}

TEST(BinaryPropertyListTest, GarbageDoesNotDecode) {
    const std::string header = "bplist00";
    EXPECT_FALSE(app::decodeBinaryPropertyList(Data{}));
    EXPECT_FALSE(app::decodeBinaryPropertyList(Data(header.begin(), header.end())));
    // Long enough for a header and a trailer, but without the magic bytes.
    EXPECT_FALSE(app::decodeBinaryPropertyList(Data(64, 0)));
    auto valid = app::encodeBinaryPropertyList(Value(Value::Array{"a", "b"}));
    // Truncated anywhere.
    for (std::size_t n = 0; n < valid.size(); ++n) {
        EXPECT_FALSE(app::decodeBinaryPropertyList(Data(valid.begin(), valid.begin() + static_cast<long>(n)))) << n;
    }
    // Random flips must never crash; most fail, some may decode to something else.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        auto copy = valid;
        copy[random() % copy.size()] = static_cast<std::uint8_t>(random());
        (void)app::decodeBinaryPropertyList(copy);
    }
}

TEST(BinaryPropertyListTest, AnArrayHoldingItselfDoesNotDecode) {
    // header, object 0: array of one ref to object 0, offset table, trailer.
    Data bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA1, 0x00, 0x08};
    // One-byte offsets and references, one object, object 0 on top, offset table at byte 10. There
    // 0x08 points to the marker 0xA1 at byte 8, whose single reference 0x00 leads back to object
    // 0.
    const Data trailer = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10};
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    EXPECT_FALSE(app::decodeBinaryPropertyList(bytes));
}

TEST(DelayedEventsCodingTest, RoundTripsKeepingAbsentParametersAbsent) {
    // A has no parameters and B has an empty set; the two must stay distinct.
    const std::vector<app::DelayedEvent> events{{"A", std::nullopt},
                                                {"B", app::EventParameters{}},
                                                {"C", app::EventParameters{{"name", "K\xC3\xBC" "che"}, {"x", "1"}}}};
    const auto back = app::decodeDelayedEvents(app::encodeDelayedEvents(events));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, events);
    EXPECT_FALSE((*back)[0].parameters);
    ASSERT_TRUE((*back)[1].parameters);
    const auto empty = app::decodeDelayedEvents(app::encodeDelayedEvents({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(DelayedEventsCodingTest, WrongShapesDoNotDecode) {
    // In order: no outer array, no name, a number as name, parameters that are no dictionary, a
    // parameter value that is no string, and a stray string after a good entry, which spoils the
    // whole list.
    const Value shapes[] = {
        Value(Value::Dictionary{{"name", "A"}}),
        Value(Value::Array{Value(Value::Dictionary{{"parameters", Value(Value::Dictionary{})}})}),
        Value(Value::Array{Value(Value::Dictionary{{"name", 5}})}),
        Value(Value::Array{Value(Value::Dictionary{{"name", "A"}, {"parameters", "x"}})}),
        Value(Value::Array{Value(Value::Dictionary{{"name", "A"}, {"parameters", Value(Value::Dictionary{{"k", 1}})}})}),
        Value(Value::Array{Value(Value::Dictionary{{"name", "A"}}), Value("stray")}),
    };
    for (const auto& shape : shapes) EXPECT_FALSE(app::decodeDelayedEvents(app::encodeBinaryPropertyList(shape)));
    EXPECT_FALSE(app::decodeDelayedEvents(Data{'n', 'o', 'p', 'e'}));
}

TEST(DelayedEventsCodingTest, DescribesEventsForTheLog) {
    EXPECT_EQ(app::describeEvent("A", std::nullopt), "A");
    EXPECT_EQ(app::describeEvent("A", app::EventParameters{{"duration", "42"}}),
              "A, Parameters: [\"duration\": \"42\"]");
    EXPECT_EQ(app::describeEvent("A", app::EventParameters{}), "A, Parameters: [:]");
}

}  // namespace
