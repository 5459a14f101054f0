/*
 * Sends debug messages to an in-process component service while a registry-held switch is on. The
 * switch and this module's file name are read into file-scope state during static initialization.
 * SendDebugMessage picks the replaceable creator function, or CoCreateInstance by default, and
 * calls TryOnce up to kDebugAttempts times. Each attempt creates a fresh service object and tries
 * the newer event method before the older one. Every failure is swallowed, so the caller never
 * sees one.
 */
#include "support/DebugMessage.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Creation.h"
#include "com/Registry.h"
#include "host/korvath/DravikDebug.h"
#include "support/OrvessaRegistryKey.h"

namespace {

// Starts on, the same as a missing registry value; ReloadDebugMode overwrites it during load and
// on each later call.
std::atomic<bool> g_debugMode{true};
std::atomic<support::DebugObjectCreator> g_creator{nullptr};

// Asks the dynamic loader which file holds this function's own address, so the result names the
// shared library containing this code rather than the executable; empty when dladdr finds nothing.
std::string ModuleFileName() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&ModuleFileName), &info) == 0 || !info.dli_fname)
        return {};
    return std::filesystem::path(info.dli_fname).filename().string();
}

const std::string g_libraryName = ModuleFileName();

// Read when the library is loaded (after g_libraryName, defined above).
const bool g_debugModeAtLoad = support::ReloadDebugMode();

// One delivery attempt: false when the object cannot be created or neither event call succeeds.
// The newer interface gets the thread id, extra and code; the older event carries only text,
// library and extra, so on that path the code is not sent.
bool TryOnce(support::DebugObjectCreator create, const BString& library, const BString& text,
             std::uint16_t code, std::int32_t extra) {
    ComPtr<IDravikDebug> debug;
    const HRESULT hr = create(CLSID_CoDravikDebug, nullptr, CLSCTX_INPROC_SERVER, IDravikDebug::iid,
                              debug.GetVoidAddressOf());
    if (FAILED(hr) || !debug)
        return false;
    if (const ComPtr<IDravikDebug2> debug2 = debug.As<IDravikDebug2>()) {
        if (SUCCEEDED(debug2->DebugEvent2(library.get(), text.get(), std::uint32_t(::gettid()), 0,
                                          std::uint32_t(extra), code)))
            return true;
    }
    const TDDebugEvent event{text.get(), 0, library.get(), extra};
    return SUCCEEDED(debug->DebugEvent(event));
}

} // namespace

namespace support {

std::string FormatPrintf(const char* format, ...) {
    if (!format)
        return {};
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The size is measured on a copy because vsnprintf consumes a va_list, and args is still
    // needed for the real write.
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (size > 0) {
        // One byte more for the terminator that vsnprintf writes; text is then assigned without
        // it.
        std::vector<char> buffer(std::size_t(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), std::size_t(size));
    }
    va_end(args);
    return text;
}

bool DebugMode() {
    return g_debugMode.load();
}

DebugObjectCreator SetDebugObjectCreator(DebugObjectCreator creator) {
    return g_creator.exchange(creator);
}

bool ReloadDebugMode() {
    bool on = true;
    try {
        // No hive file means no key. Checked first because opening a hive
        // prepares its directory, and a read-only look must leave no trace.
        std::error_code ec;
        if (std::filesystem::exists(RegistryHivePath(RegistryRoot::LocalMachine), ec)) {
            TOrvessaRegistryKey registry("DDebug");
            registry.OpenMachineKey(true);
            on = registry.ReadBool("DebugMode", true);
            registry.CloseKey();
        }
    } catch (...) {
        on = true;
    }
    g_debugMode = on;
    return on;
}

const std::string& DebugLibraryName() {
    return g_libraryName;
}

} // namespace support

void SendDebugMessage(std::uint16_t code, std::string_view text, std::int32_t extra) noexcept {
    if (!g_debugMode.load())
        return;
    try {
        support::DebugObjectCreator create = g_creator.load();
        if (!create)
            create = &CoCreateInstance;
        const BString library(g_libraryName);
        const BString message(text);
        for (int attempt = 0; attempt < support::kDebugAttempts; ++attempt)
            if (TryOnce(create, library, message, code, extra))
                return;
    } catch (...) {
        // The message is lost; the caller carries on.
    }
}
