/*
 * Maps a port number to a device path: a non-empty machine-hive registry value named by the
 * decimal number wins, otherwise the path is derived.
 */
#include "components/comm/PortMap.h"

#include "com/Registry.h"

namespace comm {

std::string DevicePathOfPort(std::int32_t portNumber) {
    if (auto key = RegistryKey::Open(RegistryRoot::LocalMachine, kPortMapKey, false, true))
        if (auto path = key->ReadString(std::to_string(portNumber)); path && !path->empty())
            return *path;
    // The fallback is zero-based, so port 3 gives /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

bool SetDevicePathOfPort(std::int32_t portNumber, const std::string& path) {
    auto key = RegistryKey::Open(RegistryRoot::LocalMachine, kPortMapKey, true);
    return key && key->WriteString(std::to_string(portNumber), path);
}

} // namespace comm
