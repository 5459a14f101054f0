// Command 0 with parameter 0, from a network driver or a driver instance:
// open the configurator for the driver class's configuration, modally on
// the calling thread. Answers -1 when the window was shown, 0 otherwise;
// never raises (every failure ends in the configurator's own error box).
#pragma once

#include <cstdint>

#include "com/ComPtr.h"
#include "host/korvath/Korvath.h"

std::int16_t OpenConfigurator(const ComPtr<IKCustomDeviceClass>& deviceClass,
                              std::int32_t configContext) noexcept;
