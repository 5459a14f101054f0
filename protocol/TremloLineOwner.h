// What a serial line needs from the driver instance that owns it: the
// exchange-log switch and path, and two reads of the run-time index used to
// build arming maps. Keeping it this narrow lets the line run (and be tested)
// without a platform behind it.
//
// Threads: every operation is called on the polling thread while it runs a
// pass; LogEnabled and LogPath also from SendCommand/ReceiveMessage there.
// The index is not locked: its state words are 32-bit values read whole.
#pragma once

#include <cstdint>
#include <string>

class ITremloLineOwner {
public:
    // The armed flag of a sensor's state word.
    static constexpr std::int32_t sfArmed = 0x01;

    virtual ~ITremloLineOwner() = default;

    // Whether frames are dumped to the exchange log ("EnableLog").
    virtual bool LogEnabled() const = 0;
    // The exchange log of this line.
    virtual std::string LogPath() const = 0;
    // The state word of an object of a panel: kind 1 or 2 is a sensor on
    // line 1 or 2 (number 0..99); an object that does not exist has state 0.
    virtual std::int32_t StateOf(int address, int kind, int number) const = 0;
    // The zone number (1..4) of sensor 0..99 on line 1 or 2 of a panel, -1
    // when it belongs to no zone or does not exist.
    virtual std::int32_t ZoneOf(int address, int line, int sensor) const = 0;
};
