// The component's setting codes and how they become termios flags.
//
//   baud rate  0..10 = 300, 600, 1200, 2400, 4800, 9600, 19200, 38400,
//                      57600, 115200, 230400
//   data bits  code + 4 (codes 1..4: 5, 6, 7, 8 bits)
//   parity     0 even, 1 odd, 2 mark, 3 space, 4 none
//   stop bits  0 one, 1 one and a half (5 data bits only), 2 two (6..8 bits)
//
// A UART sends one and a half stop bits when told "two" with 5-bit words, so
// code 1 is the 5-bit form of CSTOPB and code 2 the form for longer words;
// other pairings cannot be put on the wire and make the open fail.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

namespace comm {

struct SerialCodes {
    std::int32_t baudRate = 5; // 9600
    std::int32_t dataBits = 4; // 8
    std::int32_t parity = 4;   // none
    std::int32_t stopBits = 0; // one
};

// Baud rate in bits per second for a code; nullopt for an unknown code.
std::optional<int> BaudRateOfCode(std::int32_t code);

// Applies the codes to a raw termios; an error text for an unsupported code.
std::optional<std::string> ApplyCodes(const SerialCodes& codes, termios& tio);

} // namespace comm
