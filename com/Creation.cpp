#include "com/Creation.h"

#include <dlfcn.h>

#include <mutex>
#include <unordered_map>
#include <utility>

#include "com/BuiltInClasses.h"
#include "com/ClassRegistry.h"
#include "com/ComPtr.h"
#include "com/ComponentCategories.h"
#include "com/ErrorInfo.h"

namespace {

struct ThreadMembership {
    std::uint32_t count = 0;
    std::uint32_t mode = COINIT_MULTITHREADED;
};
thread_local ThreadMembership t_membership;

using GetClassObjectEntry = HRESULT (*)(REFCLSID, REFIID, void**);
using RegisterEntry = HRESULT (*)();

struct LoadedLibrary {
    std::string path;
    void* handle = nullptr;
};

// Component libraries loaded by this process. A library stays loaded until
// the process ends: objects and factories handed out point into its code,
// and nothing here can tell when the last of them is gone for good.
// Threads: any; one lock serialises loading, so two threads asking for the
// same library at once load it once.
class LibraryTable {
public:
    // The handle of the library, loading it on first use. On failure returns
    // null with the loader's text in *error.
    void* Load(const std::string& path, std::string* error) {
        // Recursive: a library's load-time code may itself create objects.
        std::lock_guard guard(m_lock);
        for (const LoadedLibrary& library : m_libraries)
            if (library.path == path)
                return library.handle;
        dlerror();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* text = dlerror();
            *error = text ? text : "unknown loader error";
            return nullptr;
        }
        // Another spelling of a path already loaded: the loader handed back
        // the same library with one more reference, which is not needed.
        for (const LoadedLibrary& library : m_libraries)
            if (library.handle == handle) {
                dlclose(handle);
                return handle;
            }
        m_libraries.push_back({path, handle});
        return handle;
    }

    std::vector<std::string> Paths() {
        std::lock_guard guard(m_lock);
        std::vector<std::string> paths;
        for (const LoadedLibrary& library : m_libraries)
            paths.push_back(library.path);
        return paths;
    }

private:
    std::recursive_mutex m_lock;
    std::vector<LoadedLibrary> m_libraries;
};

// The tables are never destroyed: libraries and factories may still be in
// use while static objects are torn down at exit.
LibraryTable& Libraries() {
    static auto* table = new LibraryTable;
    return *table;
}

// Factories the process registered. Threads: any; the lock is held only to
// change or copy an entry, never while a factory runs.
class InProcessClasses {
public:
    void Register(REFCLSID clsid, IClassFactory* factory) {
        factory->AddRef();
        IClassFactory* old = nullptr;
        {
            std::lock_guard guard(m_lock);
            IClassFactory*& slot = m_factories[clsid];
            old = std::exchange(slot, factory);
        }
        if (old)
            old->Release();
    }
    bool Revoke(REFCLSID clsid) {
        IClassFactory* old = nullptr;
        {
            std::lock_guard guard(m_lock);
            auto it = m_factories.find(clsid);
            if (it == m_factories.end())
                return false;
            old = it->second;
            m_factories.erase(it);
        }
        old->Release();
        return true;
    }
    ComPtr<IClassFactory> Find(REFCLSID clsid) {
        std::lock_guard guard(m_lock);
        auto it = m_factories.find(clsid);
        return it == m_factories.end() ? nullptr : ComPtr<IClassFactory>(it->second);
    }

private:
    std::mutex m_lock;
    std::unordered_map<GUID, IClassFactory*> m_factories;
};

InProcessClasses& InProcess() {
    static auto* table = new InProcessClasses;
    return *table;
}

void* LoadLibraryOrExplain(const std::string& path, HRESULT* status) {
    std::string error;
    void* handle = Libraries().Load(path, &error);
    if (!handle) {
        com::SetErrorText("Cannot load component library " + path + ": " + error);
        *status = CO_E_DLLNOTFOUND;
    }
    return handle;
}

} // namespace

HRESULT CoInitializeEx(void* reserved, std::uint32_t coinit) {
    constexpr std::uint32_t known =
        COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
    if (reserved || (coinit & ~known))
        return E_INVALIDARG;
    const std::uint32_t mode = coinit & COINIT_APARTMENTTHREADED;
    ThreadMembership& m = t_membership;
    if (m.count == 0) {
        m.mode = mode;
        m.count = 1;
        return S_OK;
    }
    if (m.mode != mode)
        return RPC_E_CHANGED_MODE;
    ++m.count;
    return S_FALSE;
}

void CoUninitialize() {
    if (t_membership.count > 0)
        --t_membership.count;
}

HRESULT CoGetClassObject(REFCLSID clsid, std::uint32_t clsctx, void*, REFIID iid, void** object) {
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    if (t_membership.count == 0)
        return CO_E_NOTINITIALIZED;
    if (!(clsctx & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG; // only in-process servers exist here

    if (ComPtr<IClassFactory> factory = InProcess().Find(clsid))
        return factory->QueryInterface(iid, object);
    if (IClassFactory* factory = com::detail::BuiltInClassFactory(clsid))
        return factory->QueryInterface(iid, object);

    const auto path = com::InprocServerPath(clsid);
    if (!path) {
        com::SetErrorText("Class " + GuidToString(clsid) + " is not registered");
        return REGDB_E_CLASSNOTREG;
    }
    HRESULT status = S_OK;
    void* handle = LoadLibraryOrExplain(*path, &status);
    if (!handle)
        return status;
    auto entry = reinterpret_cast<GetClassObjectEntry>(dlsym(handle, "DllGetClassObject"));
    if (!entry) {
        com::SetErrorText("Component library " + *path + " has no DllGetClassObject");
        return CO_E_ERRORINDLL;
    }
    const HRESULT hr = entry(clsid, iid, object);
    if (FAILED(hr))
        *object = nullptr; // whatever the library left there is not ours to use
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t clsctx, REFIID iid,
                         void** object) {
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    ComPtr<IClassFactory> factory;
    const HRESULT hr =
        CoGetClassObject(clsid, clsctx, nullptr, IClassFactory::iid, factory.GetVoidAddressOf());
    if (FAILED(hr))
        return hr;
    if (!factory)
        return E_UNEXPECTED;
    return factory->CreateInstance(nullptr, iid, object);
}

namespace com {

HRESULT RegisterInProcessClass(REFCLSID clsid, IClassFactory* factory) {
    if (!factory)
        return E_POINTER;
    InProcess().Register(clsid, factory);
    return S_OK;
}

HRESULT RevokeInProcessClass(REFCLSID clsid) {
    return InProcess().Revoke(clsid) ? S_OK : S_FALSE;
}

HRESULT RegisterServerLibrary(const std::string& path, bool doRegister) {
    HRESULT status = S_OK;
    void* handle = LoadLibraryOrExplain(path, &status);
    if (!handle)
        return status;
    const char* name = doRegister ? "DllRegisterServer" : "DllUnregisterServer";
    auto entry = reinterpret_cast<RegisterEntry>(dlsym(handle, name));
    if (!entry) {
        SetErrorText("Component library " + path + " has no " + name);
        return CO_E_ERRORINDLL;
    }
    return entry();
}

std::vector<std::string> LoadedLibraries() {
    return Libraries().Paths();
}

bool IsThreadInitialized() {
    return t_membership.count > 0;
}

namespace detail {

IClassFactory* BuiltInClassFactory(REFCLSID clsid) {
    if (clsid == CLSID_StdComponentCategoriesMgr)
        return ComponentCategoriesFactory();
    return nullptr;
}

} // namespace detail

} // namespace com
