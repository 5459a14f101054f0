// The guard every operation of the platform objects runs its body in: the
// component runtime's ComGuard, with the store's "no such object" and "value
// does not fit" failures answered as E_INVALIDARG instead of E_FAIL.
#pragma once

#include <stdexcept>
#include <type_traits>

#include "com/ErrorInfo.h"
#include "platform/store/PlatformStore.h"

namespace platform {

template <class Body> HRESULT HostGuard(Body&& body) noexcept {
    return ComGuard([&]() -> HRESULT {
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                return S_OK;
            } else {
                return body();
            }
        } catch (const TInvalidRequest& e) {
            throw EOleException(E_INVALIDARG, e.what());
        } catch (const std::range_error& e) {
            throw EOleException(E_INVALIDARG, e.what());
        }
    });
}

// Raises E_POINTER for a missing out-argument.
template <class T> void RequireOut(T* out, const char* operation) {
    if (!out)
        throw EOleException(E_POINTER, std::string(operation) + ": no place for the result");
}

} // namespace platform
