// Values of named properties as the platform keeps them, and the conversions
// its property bags make on read: a value written as one number type reads as
// any other (a float 2.5 read as an integer gives 2), and names are matched
// without regard to letter case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct TPropertyValue {
    // Stored in the database as these numbers: keep them.
    enum class Type { Integer = 0, Float = 1, Boolean = 2 };

    Type type = Type::Integer;
    std::int64_t integer = 0; // Integer; Boolean: 1 or 0
    double real = 0.0;        // Float

    static TPropertyValue Int(std::int64_t value) { return {Type::Integer, value, 0.0}; }
    static TPropertyValue Float(double value) { return {Type::Float, 0, value}; }
    static TPropertyValue Bool(bool value) { return {Type::Boolean, value ? 1 : 0, 0.0}; }

    // Integer read: floats are cut towards zero, true reads as -1 (the
    // platform's 16-bit true). Raises std::range_error naming the property
    // when the value has no 32-bit integer (NaN, out of range).
    std::int32_t AsInt32(std::string_view name) const;
    // Float read: true reads as -1.0.
    double AsDouble() const;
    // Boolean read: any non-zero number is true.
    bool AsBool() const;

    bool operator==(const TPropertyValue&) const = default;
};

// Whether writing one value over the other would store the same thing:
// floats compared by their bits, so that -0.0 still replaces 0.0.
bool SameStoredValue(const TPropertyValue& a, const TPropertyValue& b);

// Which bag of an object: its own properties (IKSubDevice) or its state
// properties (IKSubDeviceExtendedState, "Armed").
enum class TPropertyScope { Object = 0, State = 1 };

class TStatement;
// A property's value column as statements bind and read it (its type
// column says how to read it).
void BindPropertyValue(TStatement& statement, int index, const TPropertyValue& value);
TPropertyValue ReadPropertyValue(const TStatement& statement, int typeColumn, int valueColumn);

// The key a property name is matched by: the name case-folded (Unicode, so
// Cyrillic names match too).
std::string FoldPropertyName(std::string_view utf8Name);

} // namespace platform
