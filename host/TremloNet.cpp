/*
 * Answers the Tremlo network driver's commands. Result starts at 0, and only command 0 with
 * parameter 0 runs the configurator with the owning class and its context.
 */
#include "host/TremloNet.h"

#include "com/ErrorInfo.h"
#include "host/ConfiguratorCommand.h"

HRESULT TTremloNet::ExecuteCommand(std::int32_t, std::int32_t command, std::int32_t parameter,
                                   std::int32_t, std::int32_t, std::int32_t, std::int16_t* result) {
    if (!result)
        return E_POINTER;
    *result = 0;
    if (command != 0 || parameter != 0)
        return S_OK;
    return ComGuard([&] { *result = ExecuteConfiguratorCommand(DeviceClass, ConfigContext); });
}
