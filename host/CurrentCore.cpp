#include "host/CurrentCore.h"

#include <mutex>

namespace {
std::mutex g_lock;
ComPtr<IKCore> g_core;
} // namespace

ComPtr<IKCore> CurrentCore() {
    std::lock_guard guard(g_lock);
    return g_core;
}

void SetCurrentCore(ComPtr<IKCore> core) {
    ComPtr<IKCore> old;
    {
        std::lock_guard guard(g_lock);
        old = std::exchange(g_core, std::move(core));
    }
    // old is released here, outside the lock: its Release may call back.
}
