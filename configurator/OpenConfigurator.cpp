#include "configurator/OpenConfigurator.h"

// This build carries no configurator window, so the window is never shown.
// The entry stays here so that both callers already route command 0 to the
// one place the configurator will take over.
std::int16_t OpenConfigurator(const ComPtr<IKCustomDeviceClass>&, std::int32_t) noexcept {
    return 0;
}
