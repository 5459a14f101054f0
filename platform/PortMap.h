// The serial component's map from port numbers to device paths: the registry
// value HKEY_LOCAL_MACHINE\Software\Orvessa\Comm\Ports, value name N, data
// the device path. Without a value the component uses /dev/ttyS<N-1>.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "components/comm/PortMap.h"

namespace platform {

class TPortMap {
public:
    virtual ~TPortMap() = default;
    virtual std::optional<std::string> Device(std::int32_t port) = 0;
    // nullopt removes the port's entry. Raises std::runtime_error when the
    // map cannot be written.
    virtual void SetDevice(std::int32_t port, const std::optional<std::string>& device) = 0;
    virtual std::map<std::int32_t, std::string> All() = 0;
};

// The map in the registry's machine hive ($KORVATH_REGISTRY_DIR).
class TRegistryPortMap final : public TPortMap {
public:
    // The key the serial component reads.
    static constexpr const char* kKeyPath = comm::kPortMapKey;

    std::optional<std::string> Device(std::int32_t port) override;
    void SetDevice(std::int32_t port, const std::optional<std::string>& device) override;
    std::map<std::int32_t, std::string> All() override;
};

// Checks a device path given for the map: not empty, no control characters.
// Raises std::invalid_argument with the reason.
void CheckDevicePath(const std::string& device);

} // namespace platform
