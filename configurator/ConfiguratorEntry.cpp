#include "configurator/ConfiguratorEntry.h"

#include <type_traits>

#include "configurator/OpenConfigurator.h"

extern "C" __attribute__((visibility("default"))) std::int16_t
TremloOpenConfigurator1(IKCustomDeviceClass* deviceClass, std::int32_t configContext) noexcept {
    try {
        return OpenConfigurator(ComPtr<IKCustomDeviceClass>(deviceClass), configContext);
    } catch (...) {
        return 0; // OpenConfigurator reports its own failures
    }
}

static_assert(std::is_same_v<decltype(&TremloOpenConfigurator1), TremloOpenConfiguratorEntry>,
              "the entry has the form the driver calls");
