// TDriverClass: the framework's driver-class object. The platform hands it
// the core, asks it for one driver instance per configured driver object and
// one network driver per pair of keys, has it name the driver, forward object
// commands to the network drivers and reload running instances.
//
// Threads: any (threading model "Both"). The two lists lock themselves for
// each single operation and are walked over snapshots; Core and
// ConfigContext are plain fields, as the platform sets them before use.
#pragma once

#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "com/TypedComObject.h"
#include "host/InterfaceList.h"
#include "host/korvath/Korvath.h"

// More lists the extra interfaces a derived driver class answers. A derived class sets
// InstanceClassId and NetDriverClassId, which CreateInstance and CreateNetDriver use to create
// members through the component runtime.
template <class... More> class TDriverClass : public TTypedComObject<IKCustomDeviceClass, More...> {
    using Self = TDriverClass;

public:
    // Drops the references to every created instance, every network driver and the core; after
    // Shutdown the lists are already empty.
    ~TDriverClass() override {
        Instances.Clear();
        NetDrivers.Clear();
        Core = nullptr;
    }

    // Creates an object of InstanceClassId, which must answer IKDriverInstance. It is initialized
    // with the object id, the init parameter and this class, and is handed out only after that. On
    // failure it stays in Instances and *instance is not written.
    HRESULT CreateInstance(std::int32_t objectId, std::int32_t initParam,
                           IUnknown** instance) override {
        return ComGuard([&] {
            ComPtr<IUnknown> created = CreateMember(InstanceClassId, Instances);
            ComPtr<IKDriverInstance> driverInstance = created.template As<IKDriverInstance>();
            if (!driverInstance)
                throw EOleException(E_NOINTERFACE, "The instance is not a driver instance");
            OleCheck(driverInstance->Initialize(objectId, initParam, this->GetUnknown()));
            OleCheck(created.CopyTo(instance));
        });
    }
    HRESULT Reserved1() override { return S_OK; }
    // The core is dropped through SetCore before the lists are emptied; a failing SetCore throws
    // before they are cleared.
    HRESULT Shutdown() override {
        return ComGuard([&] {
            if (Core)
                OleCheck(this->SetCore(nullptr));
            Instances.Clear();
            NetDrivers.Clear();
        });
    }
    // Hands out the core as a new IUnknown reference through QueryInterface, or null with S_OK
    // when no core is set.
    HRESULT GetCore(IUnknown** core) override {
        if (!core)
            return E_POINTER;
        *core = nullptr;
        if (Core)
            return Core->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(core));
        return S_OK;
    }
    // A null core clears Core. A non-null one must answer IKCore; otherwise the As check throws
    // and Core keeps its old value.
    HRESULT SetCore(IUnknown* core) override {
        return ComGuard([&] {
            ComPtr<IKCore> newCore;
            if (core)
                OleCheck(ComPtr<IUnknown>(core).As(&newCore));
            Core = newCore;
        });
    }
    HRESULT Reserved2(std::int32_t, std::int32_t) override { return S_OK; }
    // Finds the object by id in the core's directory and forwards the command to each network
    // driver whose two keys equal the object's net keys. An unknown object, or no matching driver,
    // leaves result as the caller passed it.
    HRESULT ExecuteCommand(std::int32_t objectId, std::int32_t command, std::int32_t parameter,
                           std::int32_t value1, std::int32_t value2, std::int32_t value3,
                           std::int16_t* result) override {
        return ComGuard([&] {
            if (!Core)
                throw EOleException(E_UNEXPECTED, "ExecuteCommand: no platform core");
            ComPtr<IKObjectDirectory> directory;
            OleCheck(Core->GetObjectDirectory(directory.GetAddressOf()));
            ComPtr<IKSubDevice> object;
            OleCheck(directory->FindObject(objectId, object.GetAddressOf()));
            if (!object)
                return;
            std::int32_t objectKey1 = 0, objectKey2 = 0;
            OleCheck(object->GetNetKey1(&objectKey1));
            OleCheck(object->GetNetKey2(&objectKey2));
            // Runs over a snapshot, so drivers added or removed meanwhile do not disturb the walk.
            // With several matches each may write result in turn, and the first failure stops the
            // loop.
            for (const ComPtr<IUnknown>& item : NetDrivers.Snapshot()) {
                ComPtr<IKNetDriver> net = item.template As<IKNetDriver>();
                if (!net)
                    continue;
                std::int32_t key1 = 0, key2 = 0;
                OleCheck(net->GetKey1(&key1));
                OleCheck(net->GetKey2(&key2));
                if (key1 == objectKey1 && objectKey2 == key2)
                    OleCheck(net->ExecuteCommand(objectId, command, parameter, value1, value2,
                                                 value3, result));
            }
        });
    }
    HRESULT GetConfigContext(std::int32_t* configContext) override {
        if (!configContext)
            return E_POINTER;
        *configContext = ConfigContext;
        return S_OK;
    }
    // Stored as is. Network drivers copy it in Init, so a change reaches only network drivers
    // created after it.
    HRESULT SetConfigContext(std::int32_t configContext) override {
        ConfigContext = configContext;
        return S_OK;
    }
    HRESULT Reserved3(std::int32_t) override { return S_OK; }
    // Works like CreateInstance, but with NetDriverClassId and IKNetDriver::Init, which stores the
    // keys and reads this class's ConfigContext. A second call with the same keys adds a second
    // driver.
    HRESULT CreateNetDriver(std::int32_t key1, std::int32_t key2, IUnknown** netDriver) override {
        return ComGuard([&] {
            ComPtr<IUnknown> created = CreateMember(NetDriverClassId, NetDrivers);
            ComPtr<IKNetDriver> net = created.template As<IKNetDriver>();
            if (!net)
                throw EOleException(E_NOINTERFACE, "The object is not a network driver");
            OleCheck(net->Init(key1, key2, this->GetUnknown()));
            OleCheck(created.CopyTo(netDriver));
        });
    }
    // Calls Done on the first driver whose keys both match and removes it from the list. Keys with
    // no match return S_OK with no change. If Done fails, the driver stays listed.
    HRESULT DestroyNetDriver(std::int32_t key1, std::int32_t key2) override {
        return ComGuard([&] {
            for (const ComPtr<IUnknown>& item : NetDrivers.Snapshot()) {
                ComPtr<IKNetDriver> net = item.template As<IKNetDriver>();
                if (!net)
                    continue;
                std::int32_t k1 = 0, k2 = 0;
                OleCheck(net->GetKey1(&k1));
                OleCheck(net->GetKey2(&k2));
                if (k1 == key1 && k2 == key2) {
                    OleCheck(net->Done());
                    NetDrivers.Remove(item);
                    return;
                }
            }
        });
    }
    HRESULT Reserved4(std::int32_t, std::int32_t) override { return S_OK; }
    // The base gives an empty name whatever the keys.
    HRESULT GetDriverName(std::int32_t, std::int32_t, BSTR* name) override {
        return OutText(u"", name);
    }
    HRESULT Reserved5() override { return S_OK; }
    HRESULT Reserved6() override { return S_OK; }
    HRESULT Reserved7(std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT Reserved8(std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT GetExtraText(BSTR* text) override { return OutText(u"", text); }
    // 0 is the 16-bit false; TOPSDeviceClass answers -1.
    HRESULT IsOPSClass(std::int16_t* isOps) override {
        if (!isOps)
            return E_POINTER;
        *isOps = 0;
        return S_OK;
    }
    // The base knows no context object and reports key 0.
    HRESULT FindContextObjectKey(std::int32_t* key) override {
        if (!key)
            return E_POINTER;
        *key = 0;
        return S_OK;
    }
    HRESULT Reload(std::int32_t) override { return S_OK; }
    HRESULT Reserved9(std::int32_t, std::int32_t) override { return S_OK; }

    const CLSID& GetInstanceClassId() const { return InstanceClassId; }
    void SetInstanceClassId(const CLSID& id) { InstanceClassId = id; }

protected:
    explicit TDriverClass(const CoClassInfo& info)
        : TTypedComObject<IKCustomDeviceClass, More...>(info) {}

    static HRESULT OutText(std::u16string_view text, BSTR* out) {
        if (!out)
            return E_POINTER;
        *out = AllocBstr(text);
        return S_OK;
    }

    // Read by network drivers in their Init, and matched against objects' context keys by
    // TOPSDeviceClass.
    std::int32_t ConfigContext = 0;
    // Null until SetCore; ExecuteCommand fails with E_UNEXPECTED without it.
    ComPtr<IKCore> Core;
    // Holds a reference to each created object, including those whose initialization failed.
    // Instances are released only by Shutdown or destruction; network drivers are also released by
    // DestroyNetDriver.
    TInterfaceList Instances;
    TInterfaceList NetDrivers;
    // Both must be set before CreateInstance or CreateNetDriver is called.
    CLSID InstanceClassId = GUID_NULL;
    CLSID NetDriverClassId = GUID_NULL;

private:
    // Creates an object of the class through the component runtime and keeps
    // it in the list (where it stays even if a later step fails).
    static ComPtr<IUnknown> CreateMember(const CLSID& clsid, TInterfaceList& list) {
        ComPtr<IUnknown> created;
        OleCheck(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid,
                                  created.GetVoidAddressOf()));
        list.Add(created);
        return created;
    }
};
