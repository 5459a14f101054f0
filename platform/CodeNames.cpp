/*
 * Turns the platform's numeric state, event, link-state and object-type codes into readable
 * English names. Each function is a separate switch with no shared state. A code without a case
 * yields a generic label with the number appended, so every code gets a non-empty, distinguishable
 * name.
 */
#include "platform/CodeNames.h"

namespace platform {

// An unlisted code such as 1 falls to the default and reads "state 1".
std::string StateName(std::int32_t code) {
    switch (code) {
    case 0:
        return "Reset";
    case 2:
        return "Link lost";
    case 3:
        return "Disarmed";
    case 4:
        return "Alarm";
    case 5:
        return "Fault";
    case 34:
        return "Armed / normal";
    case 48:
        return "Partly armed";
    case 49:
        return "Second alarm";
    default:
        return "state " + std::to_string(code);
    }
}

// Numbers here do not mean the same as in StateName: 4 is "Panel offline" as an event but "Alarm"
// as a state, so callers must pick the function that matches where the code came from.
std::string EventName(std::int32_t code) {
    switch (code) {
    case 4:
        return "Panel offline";
    case 5:
        return "Armed / restored";
    case 6:
        return "Second alarm";
    case 7:
        return "Alarm";
    case 15:
        return "Serial line cannot be opened";
    case 16:
        return "Disarmed";
    case 18:
        return "Fault";
    case 34:
        return "Arm command accepted";
    case 35:
        return "Disarm command accepted";
    case 36:
        return "Partly armed";
    case 37:
        return "Panel condition 1 active";
    case 38:
        return "Panel condition 1 ended";
    case 39:
        return "Panel condition 2 active";
    case 40:
        return "Panel condition 2 ended";
    case 41:
        return "Panel condition 3 active";
    case 42:
        return "Panel condition 3 ended";
    case 43:
        return "Panel condition 4 active";
    case 44:
        return "Panel condition 4 ended";
    case 45:
        return "Panel condition 5 active";
    case 46:
        return "Panel condition 5 ended";
    case 47:
        return "Panel condition 6 normal";
    case 48:
        return "Panel condition 6 active";
    // kOperatorCommandEvent must differ from every listed number, or the duplicate case label
    // stops compilation.
    case kOperatorCommandEvent:
        return "Operator command";
    default:
        return "event " + std::to_string(code);
    }
}

// Only 0 and 2 are named; 2 is the value IKSubDevice::SetLinkState documents as lost.
std::string LinkStateName(std::int32_t code) {
    switch (code) {
    case 0:
        return "Connected";
    case 2:
        return "Link lost";
    default:
        return "link state " + std::to_string(code);
    }
}

// The cases are the types constants, so those constants must stay distinct; any other value reads
// as "type N".
std::string ObjectTypeName(std::int32_t type) {
    switch (type) {
    case types::kPanel:
        return "panel";
    case types::kSensor:
        return "sensor";
    case types::kZone:
        return "zone";
    case types::kPerimeter:
        return "perimeter";
    case types::kSerialPort:
        return "serial port";
    case types::kFolder:
        return "folder";
    case types::kDriver:
        return "driver";
    default:
        return "type " + std::to_string(type);
    }
}

} // namespace platform
