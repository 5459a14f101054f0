// Messages to the maker's debug service (class CoDravikDebug, an outside
// component; libkdebug.so stands in for it here), sent when the registry's
// debug switch HKEY_LOCAL_MACHINE\Software\Orvessa\DDebug "DebugMode" is on.
//
// The switch and this library's file name are read once when the library is
// loaded; a missing key or value, or one that is not a number, means on, and
// the switch is never written. Each message creates the service afresh, up
// to six times without pause until one attempt delivers it (IDravikDebug2
// first, IDravikDebug as the fallback); an undeliverable message is dropped.
// The caller never sees a failure.
//
// Threads: any thread that has joined the component runtime (CoInitializeEx);
// on other threads creation fails and the message is dropped. The call is
// synchronous on the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "com/Unknown.h"

void SendDebugMessage(std::uint16_t code, std::string_view text, std::int32_t extra) noexcept;

namespace support {

// printf formatting into a string; an empty text for a null format.
std::string FormatPrintf(const char* format, ...);

// Lets printf-style arguments be given as std::string too.
inline const char* PrintfArgument(const std::string& value) {
    return value.c_str();
}
template <class T> const T& PrintfArgument(const T& value) {
    return value;
}

// The debug switch as last read (at load, or by ReloadDebugMode).
bool DebugMode();

} // namespace support

// SendDebugMessageFmt(code, format, args..., extra): formats the text like
// printf, then behaves as SendDebugMessage. The last argument is the extra
// value: SendDebugMessageFmt(192, "An error has occurred in %s", where, 0).
template <class... Args>
void SendDebugMessageFmt(std::uint16_t code, const char* format, Args&&... argsThenExtra) noexcept {
    static_assert(sizeof...(Args) >= 1, "the last argument is the extra value");
    if (!support::DebugMode())
        return;
    try {
        constexpr std::size_t count = sizeof...(Args);
        const auto all = std::forward_as_tuple(argsThenExtra...);
        const auto extra = static_cast<std::int32_t>(std::get<count - 1>(all));
        const std::string text = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return support::FormatPrintf(format, support::PrintfArgument(std::get<I>(all))...);
        }
        (std::make_index_sequence<count - 1>{});
        SendDebugMessage(code, text, extra);
    } catch (...) {
    }
}

namespace support {

// How many times one message tries to reach the service.
constexpr int kDebugAttempts = 6;

// The function that creates the service (CoCreateInstance's signature).
// Tests put a counting one in its place; nullptr restores CoCreateInstance.
// Returns the previous one.
using DebugObjectCreator = HRESULT (*)(REFCLSID clsid, IUnknown* outer, std::uint32_t clsctx,
                                       REFIID iid, void** object);
DebugObjectCreator SetDebugObjectCreator(DebugObjectCreator creator);

// Reads the debug switch again, as done at load, and returns it.
bool ReloadDebugMode();

// The file name (no directory) of the module that holds this code, as sent
// with every message.
const std::string& DebugLibraryName();

} // namespace support
