// Port numbers to device paths: the machine hive's
// "Software\Orvessa\Comm\Ports", value named after the number, holds the
// device path; without one, port N is /dev/ttyS<N-1> as COM1 is ttyS0.
#pragma once

#include <cstdint>
#include <string>

namespace comm {

inline constexpr const char* kPortMapKey = "Software\\Orvessa\\Comm\\Ports";

std::string DevicePathOfPort(std::int32_t portNumber);
// Writes one entry of the map; false when the hive cannot be written.
bool SetDevicePathOfPort(std::int32_t portNumber, const std::string& path);

} // namespace comm
