// Batches: an optional service of a platform core that lets a driver group
// many calls into one unit of the platform's storage.
//
// A driver asks the core for IKBatch with QueryInterface; a platform without
// it is used call by call, as before. Begin opens a bracket on the calling
// thread and End closes it; brackets nest by depth on one thread, an inner
// one joining the outer one, so only the outermost End finishes the unit.
// Inside a bracket the calling thread has the platform's storage to itself:
// other threads' calls wait until the outermost End, so a bracket must be
// short and must not wait for another thread that calls the platform.
//
// readOnly -1 (any non-zero value): the calls only read, and see one
// consistent view. 0: the calls may write; other readers see all of the
// bracket's changes or none of them. End fails when the thread has no open
// bracket or the platform could not finish the unit.
#pragma once

#include <cstdint>

#include "com/Unknown.h"

// The id is this build's own.
struct IKBatch : IUnknown {
    static constexpr GUID iid = MakeGuid("{2FFF2E14-1BA1-4A07-8A17-7D5E494A95AF}");
    using Base = IUnknown;
    virtual HRESULT Begin(std::int32_t readOnly) = 0; // 1
    virtual HRESULT End() = 0;                        // 2
};
