// Error information and failure statuses across interfaces.
//
// A failing operation leaves a description in the calling thread's error
// information (SetErrorInfo); the caller raises with it through OleCheck.
// ComGuard is the one wrapper every implemented operation runs its body in,
// so that no exception crosses an interface.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "com/Api.h"
#include "com/ComPtr.h"

// The thread's error information: SetErrorInfo replaces it (null clears it),
// GetErrorInfo hands it over and clears it, as on Windows. S_FALSE when none.
KCOM_API HRESULT SetErrorInfo(std::uint32_t reserved, IErrorInfo* info);
KCOM_API HRESULT GetErrorInfo(std::uint32_t reserved, IErrorInfo** info);

// The thread's last error code (the Windows GetLastError value of the Parts).
KCOM_API std::uint32_t GetLastError();
KCOM_API void SetLastError(std::uint32_t code);

namespace com {

// Builds an error information object and makes it the thread's.
KCOM_API void SetErrorText(const std::string& description, const std::string& source = {},
                           REFIID iid = GUID_NULL);
// Takes the thread's error information, if any, and returns its description.
KCOM_API std::string TakeErrorText();
// A short text for a status code, for messages without error information.
KCOM_API std::string StatusText(HRESULT hr);

} // namespace com

// A failure status raised at the call (EOleException of the original host).
class KCOM_API EOleException : public std::runtime_error {
public:
    EOleException(HRESULT code, const std::string& message)
        : std::runtime_error(message), m_code(code) {}
    HRESULT code() const { return m_code; }

private:
    HRESULT m_code;
};

// Raises EOleException on a failure status; the message is the callee's
// error information when it left some, else the status in words.
KCOM_API void OleCheck(HRESULT hr);

// Runs the body of an implemented operation. An EOleException keeps its
// status; bad_alloc becomes E_OUTOFMEMORY; anything else becomes E_FAIL. The
// exception's message becomes the thread's error information.
template <class Body> HRESULT ComGuard(Body&& body) noexcept {
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (const EOleException& e) {
        com::SetErrorText(e.what());
        return e.code();
    } catch (const std::bad_alloc&) {
        com::SetErrorText("Out of memory");
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        com::SetErrorText(e.what());
        return E_FAIL;
    } catch (...) {
        com::SetErrorText("Unknown exception");
        return E_FAIL;
    }
}
