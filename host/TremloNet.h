// The Tremlo network driver: command 0 with parameter 0 opens the
// configurator under the platform's configuration lock; every other command
// answers 0 without effect.
#pragma once

#include "host/TremloDrvIntf.h"
#include "host/inNetDriver.h"

class TTremloNet final : public TNetDriver<ITremloNet> {
public:
    TTremloNet() : TNetDriver(kTremloNetClass) {}
    HRESULT ExecuteCommand(std::int32_t objectId, std::int32_t command, std::int32_t parameter,
                           std::int32_t value1, std::int32_t value2, std::int32_t value3,
                           std::int16_t* result) override;
};
