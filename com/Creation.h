// Creation of objects by class id, and the per-thread membership in the
// component runtime that creation requires.
//
// A thread joins with CoInitializeEx and leaves with CoUninitialize; the
// joins are counted per thread, and a thread that has not joined (or has left
// as often as it joined) cannot create objects: CO_E_NOTINITIALIZED, as on
// Windows. The apartment mode is recorded so that a second join in the other
// mode is refused, but there is no marshalling here: every object is called
// directly on the caller's thread, whatever apartment created it. Libraries
// therefore register their classes with the threading model "Both" and lock
// their own state.
//
// A class id is looked up in this order: the classes the process registered
// in-process (RegisterInProcessClass), the classes built into this runtime
// (the component categories manager), then the machine hive of the registry:
// CLSID\{clsid}\InprocServer32, default value = path of the library. The
// library is loaded once per process (dlopen, RTLD_NOW | RTLD_LOCAL), kept
// loaded until the process ends, and asked for the factory through its
// exported DllGetClassObject.
//
// Threads: every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/Api.h"
#include "com/Unknown.h"

constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr std::uint32_t CLSCTX_INPROC_HANDLER = 0x2;
constexpr std::uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr std::uint32_t CLSCTX_REMOTE_SERVER = 0x10;
constexpr std::uint32_t CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr std::uint32_t CLSCTX_SERVER =
    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr std::uint32_t CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

constexpr std::uint32_t COINIT_MULTITHREADED = 0x0;
constexpr std::uint32_t COINIT_APARTMENTTHREADED = 0x2;
constexpr std::uint32_t COINIT_DISABLE_OLE1DDE = 0x4;
constexpr std::uint32_t COINIT_SPEED_OVER_MEMORY = 0x8;

// Joins the calling thread: S_OK the first time, S_FALSE when it has already
// joined in the same mode (each success needs its CoUninitialize),
// RPC_E_CHANGED_MODE (not counted) when it joined in the other mode.
// reserved must be null.
KCOM_API HRESULT CoInitializeEx(void* reserved, std::uint32_t coinit);
// Undoes one successful CoInitializeEx of the calling thread; extra calls do
// nothing.
KCOM_API void CoUninitialize();

// Creates a new object of a class and hands back the interface iid.
// CLASS_E_NOAGGREGATION for a non-null outer; otherwise the statuses of
// CoGetClassObject and of the factory's CreateInstance.
KCOM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t clsctx, REFIID iid,
                                  void** object);
// The factory of a class, as the interface iid (normally IClassFactory).
// CO_E_NOTINITIALIZED on a thread that has not joined; REGDB_E_CLASSNOTREG
// when the class is not known or not an in-process class; CO_E_DLLNOTFOUND
// when its library cannot be loaded and CO_E_ERRORINDLL when the library has
// no DllGetClassObject (both with the loader's text as error information);
// otherwise what the library's DllGetClassObject answers (for example
// CLASS_E_CLASSNOTAVAILABLE).
KCOM_API HRESULT CoGetClassObject(REFCLSID clsid, std::uint32_t clsctx, void* reserved, REFIID iid,
                                  void** object);

namespace com {

// Makes a class built into this process creatable by class id (the platform's
// sorter, for example); it takes precedence over the registry. The runtime
// holds a reference to the factory until the class is revoked. Registering an
// id again replaces the earlier factory. Needs no CoInitializeEx.
KCOM_API HRESULT RegisterInProcessClass(REFCLSID clsid, IClassFactory* factory);
// S_OK when the class was registered in-process, S_FALSE when it was not.
KCOM_API HRESULT RevokeInProcessClass(REFCLSID clsid);

// Loads a component library (through the same table as creation) and calls
// its DllRegisterServer (doRegister) or DllUnregisterServer: what regsvr32
// does. Load failures as in CoGetClassObject; a library without the entry
// gives CO_E_ERRORINDLL. Needs no CoInitializeEx; the entry point joins the
// runtime itself when it has to create objects.
KCOM_API HRESULT RegisterServerLibrary(const std::string& path, bool doRegister = true);

// Paths of the component libraries this process has loaded, in load order.
KCOM_API std::vector<std::string> LoadedLibraries();

// Whether the calling thread is currently joined to the runtime.
KCOM_API bool IsThreadInitialized();

} // namespace com
