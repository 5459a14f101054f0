// ITremloLineDiag: the driver instance's view of its serial line for the
// host: whether the polling thread completes passes, whether the port is
// open, and per panel whether it answers and how well. A host that does not
// know the interface never asks for it; one that does asks the driver
// instance (IKDriverInstance) with QueryInterface.
//
// The figures are counted in memory since the line was last loaded (Reload
// starts them over) and read without stopping the line; a line that is not
// loaded answers an inactive port and no panels.
//
// Threads: any thread may call, at any time, also while the platform's
// thread runs Restore, Wait or Reload on the same instance.
#pragma once

#include <cstdint>
#include <type_traits>

#include "com/Unknown.h"

// The line as a whole.
struct TTremloLineInfo {
    std::int32_t PortNumber = 0; // the serial port's number (0: no serial-port object)
    std::int32_t PortState = 0;  // 0 not serving (not restored, or stopped), 1 open,
                                 // 2 down: not opened or the device went away; being retried
    std::int32_t PanelCount = 0; // panels polled
    std::int32_t PortDownS = 0;  // seconds the port has been down in all
    std::uint64_t Passes = 0;    // passes completed (a round with the port down is none)
    // Since the polling thread's last round ended (monotonic), a pass or one
    // with the port down; -1 before the first.
    std::int64_t LastPassAgeMs = -1;
    double LastPassEnded = 0.0;     // the same instant as a date-time (days since 30.12.1899,
                                    // local time); 0 before the first
    std::int64_t LastPassUs = 0;    // how long the last pass took (the 100 ms wait excluded)
    std::int64_t SlowestPassUs = 0; // the slowest pass so far
    std::uint64_t BytesIn = 0;      // bytes read from the line, stray bytes thrown away included
    std::uint64_t BytesOut = 0;     // bytes written
    std::uint64_t PortLosses = 0;   // times the open port went down
};
static_assert(std::is_standard_layout_v<TTremloLineInfo> && sizeof(TTremloLineInfo) == 80);

// One panel of the line.
struct TTremloPanelInfo {
    std::int32_t Address = 0;
    std::int32_t LinkState = 1;        // 1 not yet known, 2 offline, 3 answering
    std::uint64_t Replies = 0;         // valid replies taken
    std::uint64_t Silences = 0;        // polls without a reply taken (rejected ones included)
    std::uint64_t BadCheckSum = 0;     // replies rejected for a wrong CRC-8 or CRC-16
    std::uint64_t BadLength = 0;       // ... for a length no reply has
    std::uint64_t BadCode = 0;         // ... for a code no reply has, or not the one asked for
    std::uint64_t ForeignAddress = 0;  // ... for carrying another panel's address
    std::uint64_t LateBytes = 0;       // stray bytes thrown away before this panel's requests
    std::int64_t LastRoundTripUs = -1; // request written to reply complete; -1 before the first
    std::int64_t WorstRoundTripUs = -1;
};
static_assert(std::is_standard_layout_v<TTremloPanelInfo> && sizeof(TTremloPanelInfo) == 80);

struct ITremloLineDiag : IUnknown {
    static constexpr GUID iid = MakeGuid("{7F53F12D-69B1-4237-B4D0-6C1515502B37}");
    using Base = IUnknown;
    virtual HRESULT GetLineInfo(TTremloLineInfo* info) = 0; // 1
    // Copies the first `maximum` panels, in polling order, into panels (may be
    // null when maximum is 0); count receives how many panels the line has,
    // which may be more than were copied.
    virtual HRESULT GetPanelInfo(std::int32_t maximum, TTremloPanelInfo* panels,
                                 std::int32_t* count) = 0; // 2
};

// The pass times of the line as a histogram, for monitoring (a separate
// interface, so a host asks a driver that lacks it and goes without).
inline constexpr int kTremloPassTimeBuckets = 15; // bounds at most

struct TTremloPassTimes {
    std::int32_t BoundCount = 0; // bounds given, at most kTremloPassTimeBuckets
    std::int32_t Reserved = 0;
    double UpperBoundS[kTremloPassTimeBuckets] = {}; // ascending, in seconds
    // Passes per bucket, not cumulative: Counts[i] took at most
    // UpperBoundS[i] and more than the bound before; Counts[BoundCount]
    // took longer than every bound.
    std::uint64_t Counts[kTremloPassTimeBuckets + 1] = {};
    double SumS = 0.0; // all passes' times added up, in seconds
};
static_assert(std::is_standard_layout_v<TTremloPassTimes> && sizeof(TTremloPassTimes) == 264);

struct ITremloPassTimes : IUnknown {
    static constexpr GUID iid = MakeGuid("{06751C06-946A-459E-99F3-6C77282C0B27}");
    using Base = IUnknown;
    virtual HRESULT GetPassTimes(TTremloPassTimes* times) = 0; // 1
};
