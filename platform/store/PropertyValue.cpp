/*
 * Converts stored property values between number types and moves them through database statements.
 * Each value carries a type tag, with its number in either the integer or the real field. Reads
 * convert from that tag, and ReadPropertyValue rebuilds a value from a type column whose numbers
 * match the Type enum.
 */
#include "platform/store/PropertyValue.h"

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "com/CaseFold.h"
#include "platform/store/Database.h"

namespace platform {

// Bit comparison makes 0.0 and -0.0 differ, and a NaN equal to an identical NaN.
bool SameStoredValue(const TPropertyValue& a, const TPropertyValue& b) {
    return a.type == b.type && a.integer == b.integer &&
           std::bit_cast<std::uint64_t>(a.real) == std::bit_cast<std::uint64_t>(b.real);
}

std::int32_t TPropertyValue::AsInt32(std::string_view name) const {
    switch (type) {
    case Type::Boolean:
        return integer ? -1 : 0;
    case Type::Integer:
        if (integer < std::numeric_limits<std::int32_t>::min() ||
            integer > std::numeric_limits<std::int32_t>::max())
            break;
        return static_cast<std::int32_t>(integer);
    case Type::Float: {
        // Truncating before the range check lets 2147483647.9 pass as 2147483647. NaN and
        // infinities fail isfinite and reach the throw.
        const double cut = std::trunc(real);
        if (!std::isfinite(cut) || cut < double(std::numeric_limits<std::int32_t>::min()) ||
            cut > double(std::numeric_limits<std::int32_t>::max()))
            break;
        return static_cast<std::int32_t>(cut);
    }
    }
    throw std::range_error("The value of property \"" + std::string(name) +
                           "\" does not fit a 32-bit integer");
}

double TPropertyValue::AsDouble() const {
    switch (type) {
    case Type::Boolean:
        return integer ? -1.0 : 0.0;
    case Type::Integer:
        return double(integer);
    case Type::Float:
        return real;
    }
    // Reached only for a tag outside the enum.
    return 0.0;
}

bool TPropertyValue::AsBool() const {
    // Booleans and integers both test the integer field.
    return type == Type::Float ? real != 0.0 : integer != 0;
}

std::string FoldPropertyName(std::string_view utf8Name) {
    return FoldCaseUtf8(utf8Name);
}

void BindPropertyValue(TStatement& statement, int index, const TPropertyValue& value) {
    if (value.type == TPropertyValue::Type::Float)
        statement.Bind(index, value.real);
    else
        statement.Bind(index, value.integer);
}

TPropertyValue ReadPropertyValue(const TStatement& statement, int typeColumn, int valueColumn) {
    // Any other tag, known or not, reads as Integer.
    switch (statement.Int64(typeColumn)) {
    case int(TPropertyValue::Type::Float):
        return TPropertyValue::Float(statement.Real(valueColumn));
    case int(TPropertyValue::Type::Boolean):
        return TPropertyValue::Bool(statement.Int64(valueColumn) != 0);
    default:
        return TPropertyValue::Int(statement.Int64(valueColumn));
    }
}

} // namespace platform
