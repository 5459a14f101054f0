#include "host/TremloDrvClass.h"

#include "host/CurrentCore.h"

TTremloDriverClass::TTremloDriverClass() : TOPSDeviceClass(kTremloDrvClassClass) {
    InstanceClassId = CLSID_TremloInt;
    NetDriverClassId = CLSID_TremloNet;
}

TTremloDriverClass::~TTremloDriverClass() {
    // The base's end of life detaches the core; here that also means
    // withdrawing it from the configuration tree, if it is still ours.
    if (Core && CurrentCore() == Core)
        SetCurrentCore(nullptr);
}

HRESULT TTremloDriverClass::SetCore(IUnknown* core) {
    const HRESULT hr = TOPSDeviceClass::SetCore(core);
    if (SUCCEEDED(hr))
        SetCurrentCore(Core);
    return hr;
}

HRESULT TTremloDriverClass::Shutdown() {
    const HRESULT hr = TOPSDeviceClass::Shutdown();
    SetCurrentCore(nullptr);
    return hr;
}

HRESULT TTremloDriverClass::GetDriverName(std::int32_t, std::int32_t, BSTR* name) {
    return OutText(kTremloDriverName, name);
}

HRESULT TTremloDriverClass::Reload(std::int32_t objectId) {
    return ComGuard([&] {
        for (const ComPtr<IUnknown>& item : Instances.Snapshot()) {
            // A failing call fails the whole operation here: the instances
            // after it are not reloaded.
            if (objectId != -1) {
                ComPtr<IKDriverInstance> instance = item.As<IKDriverInstance>();
                if (!instance)
                    throw EOleException(E_NOINTERFACE, "The instance is not a driver instance");
                std::int32_t id = 0;
                OleCheck(instance->GetObjectId(&id));
                if (id != objectId)
                    continue;
            }
            ComPtr<ITremloInt> tremlo = item.As<ITremloInt>();
            if (!tremlo)
                throw EOleException(E_NOINTERFACE, "The instance does not offer ITremloInt");
            OleCheck(tremlo->Reload());
        }
    });
}
