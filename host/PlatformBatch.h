// A bracket around a group of platform calls (IKBatch), for as long as the
// object lives: one read view for Load, one unit of writes for the analysis
// of one reply. On a platform core without IKBatch it does nothing and the
// calls go one by one, as they always did.
//
// The bracket always ends with the object, also when a failure unwinds
// through it; a failing End is not raised from the destructor (the platform
// keeps or reports what it could not write).
//
// Threads: the thread that made the object must be the one that destroys it
// (the platform's bracket belongs to the calling thread).
#pragma once

#include "com/ComPtr.h"
#include "host/korvath/KBatch.h"
#include "host/korvath/KCore.h"

class TPlatformBatch {
public:
    enum class Mode { Read, Write };

    TPlatformBatch(IUnknown* core, Mode mode) {
        if (!core)
            return;
        ComPtr<IKBatch> batch = ComPtr<IUnknown>(core).As<IKBatch>();
        if (batch && SUCCEEDED(batch->Begin(mode == Mode::Read ? -1 : 0)))
            m_batch = std::move(batch);
    }
    TPlatformBatch(const ComPtr<IKCore>& core, Mode mode) : TPlatformBatch(core.Get(), mode) {}
    ~TPlatformBatch() {
        if (m_batch)
            m_batch->End();
    }
    TPlatformBatch(const TPlatformBatch&) = delete;
    TPlatformBatch& operator=(const TPlatformBatch&) = delete;

    // True while a platform bracket is open.
    bool Active() const { return static_cast<bool>(m_batch); }

private:
    ComPtr<IKBatch> m_batch;
};
