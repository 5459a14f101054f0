/*
 * Turns the component's integer setting codes into termios settings. A table indexed by the baud
 * code gives both the bits-per-second figure and the speed_t constant, so BaudRateOfCode and
 * ApplyCodes accept the same range, 0..10. ApplyCodes checks baud rate, data bits, parity and stop
 * bits in that order and returns the first unsupported one as text. Fields it has already applied
 * stay changed in tio, so a caller should discard tio on error.
 */
#include "components/comm/SerialCodes.h"

#include <array>

namespace comm {

namespace {
struct BaudRate {
    int bitsPerSecond;
    speed_t speed;
};
constexpr std::array<BaudRate, 11> kBaudRates{{{300, B300},
                                               {600, B600},
                                               {1200, B1200},
                                               {2400, B2400},
                                               {4800, B4800},
                                               {9600, B9600},
                                               {19200, B19200},
                                               {38400, B38400},
                                               {57600, B57600},
                                               {115200, B115200},
                                               {230400, B230400}}};
} // namespace

std::optional<int> BaudRateOfCode(std::int32_t code) {
    // A negative code, or any code from 11 upward, yields nullopt.
    if (code < 0 || code >= std::int32_t(kBaudRates.size()))
        return std::nullopt;
    return kBaudRates[std::size_t(code)].bitsPerSecond;
}

std::optional<std::string> ApplyCodes(const SerialCodes& codes, termios& tio) {
    if (!BaudRateOfCode(codes.baudRate))
        return "unsupported baud-rate code " + std::to_string(codes.baudRate);
    const speed_t speed = kBaudRates[std::size_t(codes.baudRate)].speed;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);

    // Clears every bit the switches below may set, so flags already in tio cannot mix with the
    // chosen ones.
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (codes.dataBits) {
    case 1:
        tio.c_cflag |= CS5;
        break;
    case 2:
        tio.c_cflag |= CS6;
        break;
    case 3:
        tio.c_cflag |= CS7;
        break;
    case 4:
        tio.c_cflag |= CS8;
        break;
    default:
        return "unsupported data-bits code " + std::to_string(codes.dataBits);
    }
    switch (codes.parity) {
    case 0:
        tio.c_cflag |= PARENB;
        break;
    case 1:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        // With CMSPAR the parity bit is fixed: PARODD set sends it as 1 (mark), and PARODD clear
        // sends it as 0 (space, code 3).
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case 3:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    case 4:
        break;
    default:
        return "unsupported parity code " + std::to_string(codes.parity);
    }
    // Data-bits code 1 means 5-bit words, where CSTOPB gives one and a half stop bits. Codes 1 and
    // 2 therefore set the same flag and differ only in the word size they accept.
    const bool fiveBitWords = codes.dataBits == 1;
    switch (codes.stopBits) {
    case 0:
        break;
    case 1:
        if (!fiveBitWords)
            return "one and a half stop bits need 5 data bits";
        tio.c_cflag |= CSTOPB;
        break;
    case 2:
        if (fiveBitWords)
            return "two stop bits need 6 to 8 data bits";
        tio.c_cflag |= CSTOPB;
        break;
    default:
        return "unsupported stop-bits code " + std::to_string(codes.stopBits);
    }
    return std::nullopt;
}

} // namespace comm
