/*
 * Finds the configurator's entry function in a separately installed shared library and calls it
 * with the current platform core, the device class and the configuration context. LoadEntry caches
 * the function it finds in a process-wide pointer guarded by a mutex. UseConfiguratorEntry can
 * fill that same pointer beforehand, and then no library is looked for at all. Load failures raise
 * EOleException, which ExecuteConfiguratorCommand logs and rethrows.
 */
#include "host/ConfiguratorCommand.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "com/ErrorInfo.h"
#include "configurator/ConfiguratorEntry.h"
#include "host/CurrentCore.h"
#include "support/DriverLog.h"

#ifndef TREMLO_CONFIGURATOR_LIBRARY
#define TREMLO_CONFIGURATOR_LIBRARY "libtremlocfg.so"
#endif
#ifndef TREMLO_CONFIGURATOR_PACKAGE
#define TREMLO_CONFIGURATOR_PACKAGE "korvath-tremlo-configurator"
#endif

namespace {

std::mutex g_entryLock;
TremloOpenConfiguratorEntry g_entry = nullptr;

TremloOpenConfiguratorEntry LoadEntry() {
    // Loaded once; a failed load is tried again at the next command, so that
    // installing the package helps without restarting the host.
    std::lock_guard guard(g_entryLock);
    // A reference, so a resolved entry stays in g_entry for later commands, while any failed
    // attempt leaves it null.
    TremloOpenConfiguratorEntry& entry = g_entry;
    if (entry)
        return entry;
    const std::string path = ConfiguratorLibraryPath();
    std::error_code error;
    // The error_code overload does not throw; an error reading the path yields false and is
    // reported as not installed.
    if (!std::filesystem::exists(path, error))
        throw EOleException(E_FAIL, "the configurator is not installed (no " + path +
                                        "): install the package " TREMLO_CONFIGURATOR_PACKAGE);
    // RTLD_NODELETE: Qt does not survive being unloaded.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) {
        // dlerror may return null, in which case the path stands in the message instead.
        const char* why = dlerror();
        throw EOleException(E_FAIL, "the configurator library cannot be loaded (" +
                                        std::string(why ? why : path) +
                                        "): reinstall the package " TREMLO_CONFIGURATOR_PACKAGE);
    }
    entry =
        reinterpret_cast<TremloOpenConfiguratorEntry>(dlsym(library, TREMLO_CONFIGURATOR_ENTRY));
    if (!entry) {
        // entry is still null here, so the next command tries the whole load again.
        dlclose(library);
        throw EOleException(E_FAIL, path + " is no configurator of this driver version (no " +
                                        TREMLO_CONFIGURATOR_ENTRY "): install the package " +
                                        TREMLO_CONFIGURATOR_PACKAGE " of the driver's version");
    }
    return entry;
}

} // namespace

void UseConfiguratorEntry(TremloOpenConfiguratorEntry entry) {
    std::lock_guard guard(g_entryLock);
    g_entry = entry;
}

std::string ConfiguratorLibraryPath() {
    Dl_info info{};
    // If dladdr cannot name the module holding this function, only the bare file name is returned,
    // which exists() then resolves against the working directory.
    if (dladdr(reinterpret_cast<void*>(&ConfiguratorLibraryPath), &info) == 0 || !info.dli_fname)
        return TREMLO_CONFIGURATOR_LIBRARY;
    std::error_code error;
    // canonical follows symlinks, so the library is sought beside the real file; for example
    // /opt/x/lib/libdrv.so gives /opt/x/lib/libtremlocfg.so. On failure the name as dladdr
    // reported it is used.
    std::filesystem::path module = std::filesystem::canonical(info.dli_fname, error);
    if (error)
        module = info.dli_fname;
    return (module.parent_path() / TREMLO_CONFIGURATOR_LIBRARY).string();
}

std::int16_t ExecuteConfiguratorCommand(const ComPtr<IKCustomDeviceClass>& deviceClass,
                                        std::int32_t configContext) {
    TremloOpenConfiguratorEntry open = nullptr;
    try {
        open = LoadEntry();
    } catch (const std::exception& e) {
        WriteDriverLog(std::string("OpenConfigurator: ") + e.what());
        throw;
    }
    // Called outside the lock; CurrentCore yields null when no driver class has set a core.
    return open(CurrentCore().Get(), deviceClass.Get(), configContext);
}
