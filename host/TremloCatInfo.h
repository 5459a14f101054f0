// The Tremlo driver's catalogue object: version 1.0.1, configuration objects
// of type 261, the driver class TremloDrvClass, update scripts in
// Drivers\Tremlo\Updates below the host directory.
#pragma once

#include "host/TremloDrvIntf.h"
#include "host/inDriverInfo.h"

class TTremloCatInfo final : public TDriverInfo<ITremloCatInfo> {
public:
    TTremloCatInfo();
};

inline constexpr std::int32_t kTremloDriverTypeCode = 261;
