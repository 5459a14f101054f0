// Command 0 with parameter 0, from the network driver or a driver instance:
// open the configurator. The configurator (Qt Widgets) is a library of its
// own, libtremlocfg.so beside this driver library, loaded at the first such
// command and kept loaded for the process's life (Qt cannot be unloaded):
// a service that only polls panels maps no Qt.
//
// Answers -1 when the window was shown, 0 when it was refused or failed
// inside (the configurator shows or logs why). Raises EOleException when the
// configurator library is not installed or cannot be loaded; the message
// names the package to install.
//
// Threads: the calling thread of command 0, which becomes the configurator's
// user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "com/ComPtr.h"
#include "configurator/ConfiguratorEntry.h"
#include "host/korvath/Korvath.h"

std::int16_t ExecuteConfiguratorCommand(const ComPtr<IKCustomDeviceClass>& deviceClass,
                                        std::int32_t configContext);

// Where the configurator library is looked for: beside the module that holds
// this code.
std::string ConfiguratorLibraryPath();

// Tests that drive the window in their own process hand command 0 the entry
// linked into them, so that the window is made by the code they inspect
// (the library's own copy has its own classes and globals).
void UseConfiguratorEntry(TremloOpenConfiguratorEntry entry);
