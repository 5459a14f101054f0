// The settings of one serial line, as read from the line's serial-port
// configuration object and handed unchanged to the serial-port component:
// the four line codes are the component's own, the three read time-outs are
// milliseconds with the meaning of the Windows serial read time-outs.
//
// A value-initialised record has every field 0, which is how the search for
// a serial-port object starts (PortNumber 0 means "not found").
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct TSerialSettings {
    std::int32_t PortNumber = 0;
    std::int32_t BaudRate = 0;
    std::int32_t DataBits = 0;
    std::int32_t ParityBits = 0;
    std::int32_t StopBits = 0;
    std::int32_t ReadInterval = 0;
    std::int32_t ReadTotalMultiplier = 0;
    std::int32_t ReadTotalConstant = 0;

    friend bool operator==(const TSerialSettings&, const TSerialSettings&) = default;
};
static_assert(std::is_standard_layout_v<TSerialSettings> && sizeof(TSerialSettings) == 32);
static_assert(offsetof(TSerialSettings, BaudRate) == 4 &&
              offsetof(TSerialSettings, ReadTotalConstant) == 28);

// The defaults of a line whose object lacks a property: 9600 baud, 8 data
// bits, no parity, one stop bit; 50 ms between bytes, 200 ms per read.
inline constexpr TSerialSettings DefaultSerialSettings{1, 5, 4, 4, 0, 50, 0, 200};
