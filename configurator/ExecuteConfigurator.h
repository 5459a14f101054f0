// The configurator entry: shows a configurator window modally for the
// platform's configuration.
//
// ExecuteConfigurator checks the database link, makes the platform's main
// window the owner of the modal window, runs the window of the given class,
// tells the platform when the configuration was saved, and answers -1 when
// the window was shown, 0 when it was refused (no database). Platform
// failures raise (EOleException); the caller (OpenConfigurator) shows them.
//
// Threads: the user-interface thread (the calling thread of command 0, on
// which the application object lives or is created).
#pragma once

#include <cstdint>

#include "com/ComPtr.h"
#include "host/korvath/Korvath.h"

class TFmDeviceConfig;

// A window class: makes a window with its FormCreate run.
using TConfigWindowClass = TFmDeviceConfig* (*)();

std::int16_t ExecuteConfigurator(const ComPtr<IKCustomDeviceClass>& deviceClass,
                                 TConfigWindowClass windowClass, std::int32_t configContext,
                                 std::int32_t unused);

// The window class of this driver (TFormTremloConfig).
TFmDeviceConfig* TremloConfigWindowClass();

// The native handle of the window that owns the configurator's windows (the
// platform's main window), 0 for none.
std::uintptr_t ApplicationMainWindow();
void SetApplicationMainWindow(std::uintptr_t handle);
