/*
 * Reads and writes the serial port map as string values under one registry key in the machine
 * hive, one value per port, named by the port's decimal number. All lists the whole map, and
 * CheckDevicePath checks a path before it is stored.
 */
#include "platform/PortMap.h"

#include <stdexcept>

#include "com/Registry.h"

namespace platform {

std::optional<std::string> TRegistryPortMap::Device(std::int32_t port) {
    // A missing key reads as no entry rather than as an error.
    const auto key = RegistryKey::Open(RegistryRoot::LocalMachine, kKeyPath, false, true);
    if (!key)
        return std::nullopt;
    return key->ReadString(std::to_string(port));
}

void TRegistryPortMap::SetDevice(std::int32_t port, const std::optional<std::string>& device) {
    const std::string name = std::to_string(port);
    if (!device) {
        // When the key cannot be opened for removal, the entry is treated as already gone and
        // nothing is raised.
        if (const auto key = RegistryKey::Open(RegistryRoot::LocalMachine, kKeyPath, false))
            key->DeleteValue(name);
        return;
    }
    const auto key = RegistryKey::Open(RegistryRoot::LocalMachine, kKeyPath, true);
    if (!key || !key->WriteString(name, *device))
        throw std::runtime_error("Cannot write the port map in the registry hive '" +
                                 RegistryHivePath(RegistryRoot::LocalMachine) + "'");
}

std::map<std::int32_t, std::string> TRegistryPortMap::All() {
    std::map<std::int32_t, std::string> ports;
    const auto key = RegistryKey::Open(RegistryRoot::LocalMachine, kKeyPath, false, true);
    if (!key)
        return ports;
    for (const std::string& name : key->ValueNames()) {
        std::size_t used = 0;
        int port = 0;
        // Only names that parse completely count: "3" gives port 3, "3a" stops after one of its
        // two characters and is skipped, and "COM" throws and is skipped.
        try {
            port = std::stoi(name, &used);
        } catch (const std::exception&) {
            continue; // not a port number: someone else's value
        }
        if (used != name.size())
            continue;
        if (auto device = key->ReadString(name))
            ports[port] = *device;
    }
    return ports;
}

void CheckDevicePath(const std::string& device) {
    if (device.empty())
        throw std::invalid_argument("the device path is empty");
    // Bytes of 0x80 and above pass, so UTF-8 device paths are accepted.
    for (unsigned char c : device)
        if (c < 0x20 || c == 0x7F)
            throw std::invalid_argument("the device path holds a control character");
}

} // namespace platform
