// The Tremlo driver class: creates TremloInt instances and TremloNet network
// drivers, names the driver, publishes the core as CurrentCore for the
// configuration tree, and reloads instances when their configuration
// changed.
#pragma once

#include "host/TremloDrvIntf.h"
#include "host/inKCustomOPSClass.h"

// The driver's name, as the platform shows it.
inline constexpr const char16_t* kTremloDriverName = u"Драйвер ОПС \"Tremlo\"";

class TTremloDriverClass final : public TOPSDeviceClass<ITremloDrvClass> {
public:
    TTremloDriverClass();
    ~TTremloDriverClass() override;

    HRESULT SetCore(IUnknown* core) override;
    HRESULT Shutdown() override;
    HRESULT GetDriverName(std::int32_t, std::int32_t, BSTR* name) override;
    HRESULT Reload(std::int32_t objectId) override;
};
