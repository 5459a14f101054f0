// Property bags as drivers read them: names in any letter case, numbers
// converted between integer, float and boolean, defaults for what is
// missing, and the object's bag kept apart from its state bag.
#include <cmath>

#include "PlatformFixture.h"

using platform::TPropertyScope;
using platform::TPropertyValue;

namespace {

struct ConversionCase {
    const char* label;
    TPropertyValue stored;
    std::int32_t asInt;
    double asFloat;
    std::int16_t asBool;
};

// Traced through the table: Float(2.5) reads as integer 2 and Float(-2.7) as -2, so the integer
// read truncates toward zero. Any nonzero float, even 0.4, reads as boolean -1. True reads as -1
// in all three types.
const ConversionCase kConversions[] = {
    {"integer 7", TPropertyValue::Int(7), 7, 7.0, -1},
    {"integer 0", TPropertyValue::Int(0), 0, 0.0, 0},
    {"integer -3", TPropertyValue::Int(-3), -3, -3.0, -1},
    {"float 2.5", TPropertyValue::Float(2.5), 2, 2.5, -1},
    {"float -2.7", TPropertyValue::Float(-2.7), -2, -2.7, -1},
    {"float 0.4", TPropertyValue::Float(0.4), 0, 0.4, -1},
    {"float 0.0", TPropertyValue::Float(0.0), 0, 0.0, 0},
    {"boolean true", TPropertyValue::Bool(true), -1, -1.0, -1},
    {"boolean false", TPropertyValue::Bool(false), 0, 0.0, 0},
};

} // namespace

// Each case overwrites the same "Value" through the store and then reads it through a bag fetched
// once before the loop, so the bag must see store writes made after it was fetched. The outputs
// start at values no case expects, and the defaults (99, 99.0, 1) match no expected result, so a
// read that leaves its output alone or falls back to the default fails.
TEST_F(PlatformTest, StoredNumbersReadAsEveryType) {
    auto sensor = NewRoot(6);
    auto bag = Properties(sensor);
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(c.label);
        m_store->WriteProperty(Id(sensor), TPropertyScope::Object, "Value", c.stored);
        std::int32_t i = 12345;
        double f = 12345.0;
        std::int16_t b = 5;
        EXPECT_EQ(bag->ReadInt(BString("Value").get(), 99, &i), S_OK);
        EXPECT_EQ(bag->ReadFloat(BString("Value").get(), 99.0, &f), S_OK);
        EXPECT_EQ(bag->ReadBool(BString("Value").get(), 1, &b), S_OK);
        EXPECT_EQ(i, c.asInt);
        EXPECT_DOUBLE_EQ(f, c.asFloat);
        EXPECT_EQ(b, c.asBool);
    }
}

TEST_F(PlatformTest, NamesMatchInAnyLetterCase) {
    auto sensor = NewRoot(6);
    auto bag = Properties(sensor);
    // The configurator writes "Distance" as a float; the run time reads
    // "distance" as an integer.
    ASSERT_EQ(bag->WriteFloat(BString("Distance").get(), 2.5), S_OK);
    // A Cyrillic name checks that letter-case folding covers more than ASCII.
    ASSERT_EQ(bag->WriteInt(BString("Дальность").get(), 40), S_OK);

    const struct {
        const char* name;
        std::int32_t expected;
    } reads[] = {{"distance", 2},   {"DISTANCE", 2},   {"dIsTaNcE", 2},
                 {"ДАЛЬНОСТЬ", 40}, {"дальность", 40}, {"Distanc", 5}};
    for (const auto& read : reads) {
        SCOPED_TRACE(read.name);
        std::int32_t value = 0;
        EXPECT_EQ(bag->ReadInt(BString(read.name).get(), 5, &value), S_OK);
        EXPECT_EQ(value, read.expected);
    }

    // Writing under another spelling changes the one property.
    ASSERT_EQ(bag->WriteInt(BString("DISTANCE").get(), 4), S_OK);
    double distance = 0;
    EXPECT_EQ(bag->ReadFloat(BString("Distance").get(), 5.0, &distance), S_OK);
    EXPECT_DOUBLE_EQ(distance, 4.0);
    // Only two properties exist: "Distance" and the Cyrillic one. The write under "DISTANCE"
    // replaced the float rather than adding a row, and the float read now returns 4.0.
    EXPECT_EQ(m_store->Properties(Id(sensor), TPropertyScope::Object).size(), 2u);
}

// A missing name is not an error: each typed read returns S_OK and hands back the caller's default
// unchanged.
TEST_F(PlatformTest, MissingPropertiesReadAsTheDefault) {
    auto port = NewRoot(42);
    auto bag = Properties(port);
    std::int32_t i = 0;
    double f = 0;
    std::int16_t b = 0;
    EXPECT_EQ(bag->ReadInt(BString("BaudRate").get(), 5, &i), S_OK);
    EXPECT_EQ(bag->ReadFloat(BString("Distance").get(), 5.0, &f), S_OK);
    EXPECT_EQ(bag->ReadBool(BString("Armed").get(), -1, &b), S_OK);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(f, 5.0);
    EXPECT_EQ(b, -1);
}

// The property "address" is not stored. Read in any case, it answers the object's number (7), and
// a write to it is refused with E_INVALIDARG and an error text naming it.
TEST_F(PlatformTest, AddressReadsAsTheNumberAndCannotBeWritten) {
    auto panel = NewRoot(5);
    ASSERT_EQ(panel->SetNumber(7), S_OK);
    auto bag = Properties(panel);
    std::int32_t address = 0;
    EXPECT_EQ(bag->ReadInt(BString("address").get(), -1, &address), S_OK);
    EXPECT_EQ(address, 7);
    EXPECT_EQ(bag->WriteInt(BString("Address").get(), 9), E_INVALIDARG);
    EXPECT_NE(com::TakeErrorText().find("Address"), std::string::npos);
}

// 1e12 is accepted as a float but cannot fit std::int32_t, so the integer read fails and names the
// property rather than clamping or wrapping. NaN and an empty name are refused when written.
TEST_F(PlatformTest, ValuesWithoutAnIntegerFailTheIntegerRead) {
    auto sensor = NewRoot(6);
    auto bag = Properties(sensor);
    ASSERT_EQ(bag->WriteFloat(BString("Huge").get(), 1e12), S_OK);
    std::int32_t value = 17;
    EXPECT_EQ(bag->ReadInt(BString("Huge").get(), 0, &value), E_INVALIDARG);
    EXPECT_NE(com::TakeErrorText().find("Huge"), std::string::npos);
    EXPECT_EQ(bag->WriteFloat(BString("Nothing").get(), std::nan("")), E_INVALIDARG);
    EXPECT_EQ(bag->WriteInt(BString("").get(), 1), E_INVALIDARG);
}

// Each bag answers a name held only by the other with the caller's default, which shows the two
// scopes share no entries.
TEST_F(PlatformTest, ObjectAndStatePropertiesAreSeparateBags) {
    auto zone = NewRoot(13);
    auto own = Properties(zone);
    auto state = StateProperties(zone);
    ASSERT_EQ(state->WriteInt(BString("Armed").get(), 0), S_OK);
    ASSERT_EQ(own->WriteInt(BString("Number").get(), 3), S_OK);

    std::int16_t armed = 1;
    EXPECT_EQ(own->ReadBool(BString("Armed").get(), -1, &armed), S_OK);
    EXPECT_EQ(armed, -1) << "the object's own bag has no \"Armed\"";
    EXPECT_EQ(state->ReadBool(BString("Armed").get(), -1, &armed), S_OK);
    EXPECT_EQ(armed, 0);
    std::int32_t number = 0;
    EXPECT_EQ(state->ReadInt(BString("Number").get(), -5, &number), S_OK);
    EXPECT_EQ(number, -5) << "the state bag has no \"Number\"";
}

TEST_F(PlatformTest, ContextBagConvertsLikeStoredBags) {
    auto zone = NewRoot(13);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(zone.As<IKSubDeviceExtendedState>()->GetStateProperties(unknown.GetAddressOf()),
              S_OK);
    auto bag = unknown.As<IKPropertyBag>();
    ASSERT_TRUE(bag);
    ASSERT_EQ(bag->WriteFloat(BString("distance").get(), 0.75), S_OK);
    std::int32_t i = -1;
    double f = 0;
    EXPECT_EQ(bag->ReadInt(BString("DISTANCE").get(), 9, &i), S_OK);
    EXPECT_EQ(bag->ReadFloat(BString("Distance").get(), 9, &f), S_OK);
    EXPECT_EQ(i, 0);
    EXPECT_DOUBLE_EQ(f, 0.75);
    // Nothing of it reaches the object's stored state properties.
    EXPECT_TRUE(m_store->Properties(Id(zone), TPropertyScope::State).empty());
}
