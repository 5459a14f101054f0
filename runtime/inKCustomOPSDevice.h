// TOPSDevice: the framework base of alarm-panel driver instances. Adds the
// marker interface IKOPSDevice, by which the platform recognises them; no
// operation of its own. Threads as TDriverInst.
#pragma once

#include "host/korvath/KDriver.h"
#include "runtime/inCustomDeviceInst.h"

template <class... Extra> class TOPSDevice : public TDriverInst<IKOPSDevice, Extra...> {
public:
    explicit TOPSDevice(const CoClassInfo& info) : TDriverInst<IKOPSDevice, Extra...>(info) {}
};
