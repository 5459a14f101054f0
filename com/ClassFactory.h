// The in-process server side of a component library: class factories, the
// library's list of them, and its four exported entry points.
//
// A library lists its classes in a table and defines its entry points with
// one macro:
//
//     const com::ServerClassTable kClasses{{
//         {CLSID_CoThing, "Lib.Thing", "Thing", "Both", com::CreateComObject<TThing>},
//     }};
//     KCOM_DEFINE_SERVER_ENTRY_POINTS()
//
// Libraries that need more (type-library information, a category step at
// registration) derive from ClassFactory, override UpdateRegistry and add
// their factories to ComServer::Module() at load time.
//
// Everything here is inline on purpose: compiled into each library, it counts
// that library's objects and locks and finds that library's own file.
#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "com/ClassRegistry.h"
#include "com/ComObject.h"
#include "com/ErrorInfo.h"

// Marks a symbol the library exports (its entry points).
#define KCOM_EXPORT __attribute__((visibility("default")))

namespace com {

// What registration says about a class.
struct ClassDescription {
    CLSID clsid = GUID_NULL;
    std::string progId;
    std::string description;
    std::string threadingModel = "Both";
    std::string version;
    GUID typeLib = GUID_NULL;
};

// Makes a new object of a ComObject class, for tables of classes.
template <class T> ComPtr<IUnknown> CreateComObject() {
    return ComPtr<IUnknown>(MakeComObject<T>()->GetUnknown());
}

// A multi-instance factory: every CreateInstance makes a new object.
//
// Factories belong to the library's ComServer and live until the library is
// unloaded; their reference count does not free them, but every reference a
// client holds counts as a lock of the library (it points into its code), as
// does LockServer. Factories are not counted as objects.
//
// Threads: any. CreateInstance may run on several threads at once; what it
// makes is the subclass's business.
class ClassFactory : public IClassFactory {
public:
    explicit ClassFactory(ClassDescription description) : m_description(std::move(description)) {}
    virtual ~ClassFactory() = default;
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = (iid == IUnknown::iid || iid == IClassFactory::iid) ? this : nullptr;
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override {
        ModuleLockCount().fetch_add(1);
        return std::uint32_t(m_refCount.fetch_add(1) + 1);
    }
    std::uint32_t Release() override {
        ModuleLockCount().fetch_sub(1);
        return std::uint32_t(m_refCount.fetch_sub(1) - 1);
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return ComGuard([&] {
            ComPtr<IUnknown> created = CreateObject();
            if (!created)
                throw EOleException(E_UNEXPECTED, "No object made for class " +
                                                      GuidToString(m_description.clsid));
            return created->QueryInterface(iid, object);
        });
    }

    HRESULT LockServer(std::int32_t lock) override {
        if (lock)
            ModuleLockCount().fetch_add(1);
        else
            ModuleLockCount().fetch_sub(1);
        return S_OK;
    }

    // The registration step of this class, run by DllRegisterServer (true)
    // and DllUnregisterServer (false). Writes or removes the class keys with
    // this library's path; raises on failure. Subclasses add their own steps.
    virtual void UpdateRegistry(bool doRegister) {
        if (doRegister) {
            ClassRegistration r;
            r.clsid = m_description.clsid;
            r.description = m_description.description;
            r.libraryPath = ThisModuleFilePath();
            r.threadingModel = m_description.threadingModel;
            r.progId = m_description.progId;
            r.version = m_description.version;
            r.typeLib = m_description.typeLib;
            RegisterClassKeys(r);
        } else {
            UnregisterClassKeys(m_description.clsid, m_description.progId);
        }
    }

    const ClassDescription& Description() const { return m_description; }
    const CLSID& ClassId() const { return m_description.clsid; }

protected:
    // Makes one new object; may raise (the failure becomes CreateInstance's
    // status and error information).
    virtual ComPtr<IUnknown> CreateObject() = 0;

private:
    ClassDescription m_description;
    std::atomic<long> m_refCount{0};
};

// Factory of a ComObject class T with a default constructor.
template <class T> class ComObjectFactory : public ClassFactory {
public:
    using ClassFactory::ClassFactory;

protected:
    ComPtr<IUnknown> CreateObject() override { return CreateComObject<T>(); }
};

// Factory that makes its objects through a function.
class FunctionClassFactory : public ClassFactory {
public:
    using CreateFunction = ComPtr<IUnknown> (*)();
    FunctionClassFactory(ClassDescription description, CreateFunction create)
        : ClassFactory(std::move(description)), m_create(create) {}

protected:
    ComPtr<IUnknown> CreateObject() override { return m_create(); }

private:
    CreateFunction m_create;
};

// The library's server: its factories, and optionally its type library.
//
// Threads: factories and the type library are added while the library loads
// (static initialisation, which the loader runs on one thread); afterwards
// the lists are only read, from any thread.
class ComServer {
public:
    // The server of the library that compiles this header in.
    static ComServer& Module() {
        static ComServer server;
        return server;
    }

    ClassFactory& Add(std::unique_ptr<ClassFactory> factory) {
        if (!factory)
            throw std::invalid_argument("ComServer::Add: no factory");
        if (Find(factory->ClassId()))
            throw std::logic_error("ComServer::Add: class " + GuidToString(factory->ClassId()) +
                                   " is listed twice");
        m_factories.push_back(std::move(factory));
        return *m_factories.back();
    }

    // The type library that registration registers before the classes; its
    // path is filled in with the library's own.
    void SetTypeLibrary(TypeLibRegistration typeLibrary) {
        m_typeLibrary = std::move(typeLibrary);
        m_hasTypeLibrary = true;
    }

    ClassFactory* Find(REFCLSID clsid) const {
        for (const auto& factory : m_factories)
            if (factory->ClassId() == clsid)
                return factory.get();
        return nullptr;
    }
    const std::vector<std::unique_ptr<ClassFactory>>& Factories() const { return m_factories; }

    // DllGetClassObject: the class's factory as iid, or
    // CLASS_E_CLASSNOTAVAILABLE and a null object.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        ClassFactory* factory = Find(clsid);
        if (!factory)
            return CLASS_E_CLASSNOTAVAILABLE;
        return factory->QueryInterface(iid, object);
    }

    HRESULT CanUnloadNow() const { return ModuleCanUnloadNow(); }

    // DllRegisterServer / DllUnregisterServer: the type library, then every
    // factory's UpdateRegistry, stopping at the first failure, which gives
    // E_FAIL with its message as error information.
    HRESULT UpdateRegistry(bool doRegister) const {
        try {
            if (m_hasTypeLibrary) {
                if (doRegister) {
                    TypeLibRegistration r = m_typeLibrary;
                    r.libraryPath = ThisModuleFilePath();
                    RegisterTypeLibKeys(r);
                } else {
                    UnregisterTypeLibKeys(m_typeLibrary.libid, m_typeLibrary.majorVersion,
                                          m_typeLibrary.minorVersion);
                }
            }
            for (const auto& factory : m_factories)
                factory->UpdateRegistry(doRegister);
            return S_OK;
        } catch (const std::exception& e) {
            SetErrorText(e.what());
        } catch (...) {
            SetErrorText("Unknown exception during registration");
        }
        return E_FAIL;
    }
    HRESULT RegisterServer() const { return UpdateRegistry(true); }
    HRESULT UnregisterServer() const { return UpdateRegistry(false); }

private:
    ComServer() = default;

    std::vector<std::unique_ptr<ClassFactory>> m_factories;
    TypeLibRegistration m_typeLibrary;
    bool m_hasTypeLibrary = false;
};

// One row of a library's class table.
struct ServerClass {
    CLSID clsid;
    const char* progId;
    const char* description;
    const char* threadingModel;
    FunctionClassFactory::CreateFunction create;
};

// Enters a table of classes into the library's server when the library loads;
// declare one at namespace scope.
class ServerClassTable {
public:
    ServerClassTable(std::initializer_list<ServerClass> classes) {
        for (const ServerClass& c : classes) {
            ClassDescription d;
            d.clsid = c.clsid;
            d.progId = c.progId ? c.progId : "";
            d.description = c.description ? c.description : "";
            d.threadingModel = c.threadingModel ? c.threadingModel : "";
            ComServer::Module().Add(std::make_unique<FunctionClassFactory>(std::move(d), c.create));
        }
    }
};

} // namespace com

// The four entry points of an in-process server, answered by the library's
// ComServer. Use once, at namespace scope, in one source file of the library.
#define KCOM_DEFINE_SERVER_ENTRY_POINTS()                                                          \
    extern "C" KCOM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {  \
        return ::com::ComServer::Module().GetClassObject(clsid, iid, object);                      \
    }                                                                                              \
    extern "C" KCOM_EXPORT HRESULT DllCanUnloadNow() {                                             \
        return ::com::ComServer::Module().CanUnloadNow();                                          \
    }                                                                                              \
    extern "C" KCOM_EXPORT HRESULT DllRegisterServer() {                                           \
        return ::com::ComServer::Module().RegisterServer();                                        \
    }                                                                                              \
    extern "C" KCOM_EXPORT HRESULT DllUnregisterServer() {                                         \
        return ::com::ComServer::Module().UnregisterServer();                                      \
    }
