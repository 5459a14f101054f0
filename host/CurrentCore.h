// The platform core, process-wide, while the driver class holds one: the
// configuration tree reaches the platform's objects through it while the
// configurator runs. Set and cleared by the driver class; read by anyone.
#pragma once

#include "com/ComPtr.h"
#include "host/korvath/Korvath.h"

ComPtr<IKCore> CurrentCore();
void SetCurrentCore(ComPtr<IKCore> core);
