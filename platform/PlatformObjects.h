// The configuration objects as drivers see them (IKSubDevice with its shown
// state, IKSubDeviceExtendedState) and the object directory
// (IKObjectDirectory with IKObjectListFilter).
//
// A TSubDevice is a handle: an object id and the store. Every operation reads
// or writes the database, so two handles of one id always agree, and a handle
// whose object was deleted answers E_INVALIDARG ("There is no object N")
// except for GetId.
//
// Threads: any, concurrently (the platform's thread, lines' analysis
// threads, the configurator's thread); the store serialises the database.
#pragma once

#include <cstdint>
#include <memory>

#include "com/ComObject.h"
#include "host/korvath/KObjects.h"
#include "platform/HostInterfaces.h"

namespace platform {

// IKSubDevice::GetProperties and IKSubDeviceExtendedState::GetProperties
// share one signature but answer different bags: each interface gets its own
// final override that forwards to a differently named operation.
struct TSubDeviceFace : IKSubDevice {
    HRESULT GetProperties(IKPropertyBag** bag) final { return GetObjectProperties(bag); }
    virtual HRESULT GetObjectProperties(IKPropertyBag** bag) = 0;
};

struct TExtendedStateFace : IKSubDeviceExtendedState {
    HRESULT GetProperties(IKPropertyBag** bag) final { return GetStatePropertyBag(bag); }
    virtual HRESULT GetStatePropertyBag(IKPropertyBag** bag) = 0;
};

class TSubDevice final : public ComObject<TSubDeviceFace, TExtendedStateFace> {
public:
    TSubDevice(std::shared_ptr<TPlatformStore> store, std::int32_t id)
        : m_store(std::move(store)), m_id(id) {}

    // IKSubDevice
    HRESULT GetId(std::int32_t* id) override;
    HRESULT GetNumber(std::int32_t* number) override;
    HRESULT SetNumber(std::int32_t number) override;
    HRESULT GetNetKey1(std::int32_t* key) override;
    HRESULT GetParent(IKSubDevice** parent) override;
    HRESULT GetName(BSTR* name) override;
    HRESULT SetName(BSTR name) override;
    HRESULT GetType(std::int32_t* type) override;
    HRESULT SetType(std::int32_t type) override;
    HRESULT SetLinkState(std::int32_t linkState) override;
    HRESULT GetNetKey2(std::int32_t* key) override;
    HRESULT GetContextKey(std::int32_t* key) override;
    HRESULT GetChildren(IKUnknownList** children) override;
    HRESULT InitFolder(std::int32_t value) override;
    HRESULT GetChildrenOfKind(std::int32_t kind, IKUnknownList** children) override;
    HRESULT SetParentOfKind(std::int32_t kind, IKSubDevice* parent) override;
    HRESULT AddChildOfKind(std::int32_t kind, IKSubDevice* child) override;
    HRESULT RemoveChildOfKind(std::int32_t kind, IKSubDevice* child) override;
    HRESULT GetChildrenForSort(IUnknown** list) override;
    HRESULT ReleaseObject() override;
    HRESULT GetObjectProperties(IKPropertyBag** bag) override;
    HRESULT CreateChild(std::int32_t type, std::int16_t flag, IKSubDevice** child) override;
    HRESULT DeleteChild(IKSubDevice* child) override;

    // IKSubDeviceExtendedState
    HRESULT SetState(std::int32_t stateCode, double time, IUnknown** context) override;
    HRESULT ResetState() override;
    HRESULT GetStateProperties(IUnknown** bag) override;
    HRESULT SetStateWithContext(std::int32_t stateCode, double time, IKPropertyBag* bag,
                                IUnknown** context) override;
    HRESULT GetStatePropertyBag(IKPropertyBag** bag) override;

private:
    std::shared_ptr<TPlatformStore> m_store;
    std::int32_t m_id;
};

ComPtr<IKSubDevice> MakeSubDevice(const std::shared_ptr<TPlatformStore>& store, std::int32_t id);

class TObjectDirectory final : public ComObject<IKObjectDirectory, IKObjectListFilter> {
public:
    // The filter code that narrows a list to the driver objects to show.
    static constexpr std::int32_t kDriverObjectsFilter = 26;

    explicit TObjectDirectory(std::shared_ptr<TPlatformStore> store) : m_store(std::move(store)) {}

    HRESULT FindObject(std::int32_t id, IKSubDevice** object) override;
    HRESULT UpdateObject(IKSubDevice* object) override;
    HRESULT FindConfigObject(std::int32_t id, IKSubDevice** object) override;
    HRESULT GetAllObjects(IUnknown** list) override;
    HRESULT NotifyConfigSaved(std::int32_t configContext, std::int16_t saved) override;
    HRESULT GetObjectsOfType(std::int32_t type, IKUnknownList** list) override;

    HRESULT FilterList(IKUnknownList* list, std::int32_t filterCode,
                       IKUnknownList** result) override;

private:
    std::shared_ptr<TPlatformStore> m_store;
};

} // namespace platform
