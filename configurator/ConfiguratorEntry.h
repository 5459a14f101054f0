// The one entry of the configurator library (libtremlocfg.so), which the
// driver library loads with dlopen when command 0 asks for the window. A C
// function: no C++ exception and no library type crosses between the two
// modules, only component interfaces and numbers. The library has its own
// copies of the driver's process-wide pieces, so the platform core that the
// tree reads through is handed over with the call.
#pragma once

#include <cstdint>

struct IKCore;
struct IKCustomDeviceClass;

// The symbol the driver looks up; the number is that of this entry's form, so
// a library of another form is refused rather than called wrongly.
#define TREMLO_CONFIGURATOR_ENTRY "TremloOpenConfigurator2"

extern "C" {
// Shows the configurator for the driver class's configuration, modally on
// the calling thread: -1 when the window was shown, 0 otherwise. Never
// raises. core (the driver's current platform core) and deviceClass are
// borrowed for the call.
using TremloOpenConfiguratorEntry = std::int16_t (*)(IKCore* core, IKCustomDeviceClass* deviceClass,
                                                     std::int32_t configContext) noexcept;
}
