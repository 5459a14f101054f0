// Every platform interface as the driver sees it, for code that uses
// several groups (the driver library, korvath-host).
#pragma once

#include "host/korvath/KBatch.h"
#include "host/korvath/KComm.h"
#include "host/korvath/KCore.h"
#include "host/korvath/KDriver.h"
#include "host/korvath/KObjects.h"
