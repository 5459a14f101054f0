// The serial-port component: one CoComm object per serial line.
//
// Implemented by the serial-port component (libkcomm.so). An object is
// created on the platform's thread when a driver instance loads and is then
// used only by that line's polling thread.
//
// Unnamed slots keep the component's order. Their arguments are unknown and
// the driver never calls them, so they take no arguments and answer
// E_NOTIMPL unless the component overrides them: a stray call returns a
// failure instead of reading arguments that are not there.
//
// Baud-rate, data-bit, parity and stop-bit values are the component's own
// codes; flags are 16-bit booleans (-1 true, 0 false).
#pragma once

#include <cstdint>

#include "com/Unknown.h"

inline constexpr CLSID CLSID_CoComm = MakeGuid("{2B344D18-3B52-42ED-93B6-C64891EB4560}");

// Read time-outs of one port, with the meaning of the Windows serial read
// time-outs of the same names (milliseconds).
struct ICommTimeOuts : IUnknown {
    static constexpr GUID iid = MakeGuid("{FD0DA84C-C86C-4CE2-8AFF-E038C33149D3}");
    using Base = IUnknown;
    virtual HRESULT Reserved1() { return E_NOTIMPL; }
    virtual HRESULT SetReadInterval(std::int32_t milliseconds) = 0; // 2
    virtual HRESULT Reserved3() { return E_NOTIMPL; }
    virtual HRESULT SetReadTotalMultiplier(std::int32_t millisecondsPerByte) = 0; // 4
    virtual HRESULT Reserved5() { return E_NOTIMPL; }
    virtual HRESULT SetReadTotalConstant(std::int32_t milliseconds) = 0; // 6
};

// One serial port. The settings are given first, then SetOpened(-1) opens
// the port with them; GetStatus answers 3 after a successful open.
struct IComm : IUnknown {
    static constexpr GUID iid = MakeGuid("{91D4A4E3-E47A-4288-9F30-0552B3F12A21}");
    using Base = IUnknown;
    virtual HRESULT GetOpened(std::int16_t* opened) = 0; // 1: non-zero while open
    virtual HRESULT SetOpened(std::int16_t opened) = 0;  // 2: -1 open, 0 close
    virtual HRESULT Reserved3() { return E_NOTIMPL; }
    virtual HRESULT SetPort(std::int32_t portNumber) = 0; // 4
    virtual HRESULT Reserved5() { return E_NOTIMPL; }
    virtual HRESULT SetBaudRate(std::int32_t code) = 0; // 6
    virtual HRESULT Reserved7() { return E_NOTIMPL; }
    virtual HRESULT GetTimeOuts(ICommTimeOuts** timeOuts) = 0; // 8
    virtual HRESULT GetStatus(std::int32_t* status) = 0;       // 9
    virtual HRESULT Reserved10() { return E_NOTIMPL; }
    // ok is non-zero when all count bytes were written.
    virtual HRESULT Write(const std::uint8_t* buffer, std::int32_t count,
                          std::int16_t* ok) = 0; // 11
    // Up to maximum bytes that arrive within the read time-outs; count 0 if none.
    virtual HRESULT Read(std::uint8_t* buffer, std::int32_t maximum, std::int32_t* count,
                         std::int16_t* ok) = 0; // 12
    virtual HRESULT Reserved13() { return E_NOTIMPL; }
    virtual HRESULT Reserved14() { return E_NOTIMPL; }
    virtual HRESULT Reserved15() { return E_NOTIMPL; }
    virtual HRESULT Reserved16() { return E_NOTIMPL; }
    virtual HRESULT Reserved17() { return E_NOTIMPL; }
    virtual HRESULT Reserved18() { return E_NOTIMPL; }
    virtual HRESULT Reserved19() { return E_NOTIMPL; }
    virtual HRESULT SetParity(std::int32_t code) = 0; // 20
    virtual HRESULT Reserved21() { return E_NOTIMPL; }
    virtual HRESULT SetDataBits(std::int32_t code) = 0; // 22
    virtual HRESULT Reserved23() { return E_NOTIMPL; }
    virtual HRESULT SetStopBits(std::int32_t code) = 0; // 24
};

// ICommLine: what a serial line needs beyond IComm to keep the exchange in
// step. Optional: a component without it still serves, more slowly (the
// driver then drains the input with a read that does not wait).
//
// Threads: as IComm, one thread at a time.
struct ICommLine : IUnknown {
    static constexpr GUID iid = MakeGuid("{C99473D3-1D6E-408D-B20F-DEBE4B421BE1}");
    using Base = IUnknown;
    // Throws away every byte that has arrived and was not read yet. The
    // first `maximum` of them are copied into buffer (which may be null when
    // maximum is 0), so the caller can say what was lost; count receives how
    // many were thrown away in all. Nothing happens on a closed port.
    virtual HRESULT PurgeInput(std::uint8_t* buffer, std::int32_t maximum,
                               std::int32_t* count) = 0; // 1
};
