/*
 * Holds the current frame host in one file-wide pointer, null until set.
 */
#include "configurator/FrameHost.h"

namespace {
IFrameHost* g_host = nullptr;
} // namespace

IFrameHost* CurrentFrameHost() {
    return g_host;
}
void SetCurrentFrameHost(IFrameHost* host) {
    g_host = host;
}
