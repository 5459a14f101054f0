/*
 * Keeps one error information object and one last-error code per thread, and supplies the
 * runtime's own error information object, which holds a description, a source and an interface id.
 * SetErrorText builds such an object and hands it to SetErrorInfo, which takes a reference and
 * releases the one it replaces. GetErrorInfo passes the held reference to the caller and empties
 * the slot, so each report can be taken only once. OleCheck turns a failing status into an
 * EOleException, preferring the taken description and falling back to StatusText's wording.
 */
#include "com/ErrorInfo.h"

#include <cstdio>

#include "com/ComObject.h"

namespace {

// The thread's error information; released when the thread ends, as the
// runtime does when a thread leaves it for the last time.
struct ThreadErrorInfo {
    IErrorInfo* info = nullptr;
    ~ThreadErrorInfo() {
        if (info)
            info->Release();
    }
};
// One slot per thread, so a report set on one thread is never seen by GetErrorInfo on another.
thread_local ThreadErrorInfo t_error;
thread_local std::uint32_t t_lastError = 0;

class TErrorInfo final : public ComObject<IErrorInfo> {
public:
    TErrorInfo(std::string description, std::string source, const GUID& iid)
        : m_description(std::move(description)), m_source(std::move(source)), m_iid(iid) {}

    HRESULT GetGUID(GUID* iid) override {
        if (!iid)
            return E_POINTER;
        *iid = m_iid;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return Out(m_source, source); }
    HRESULT GetDescription(BSTR* description) override { return Out(m_description, description); }
    HRESULT GetHelpFile(BSTR* helpFile) override { return Out({}, helpFile); }
    HRESULT GetHelpContext(std::uint32_t* helpContext) override {
        if (!helpContext)
            return E_POINTER;
        *helpContext = 0;
        return S_OK;
    }

private:
    // Shared by the three text getters: a new string is allocated from the stored text on every
    // call, so repeated calls each get their own.
    static HRESULT Out(const std::string& text, BSTR* out) {
        if (!out)
            return E_POINTER;
        *out = AllocBstr(text);
        return S_OK;
    }
    std::string m_description;
    std::string m_source;
    GUID m_iid;
};

} // namespace

// The new object is AddRef'd before the old one is released, so passing the object already held
// does not free it in between. The reserved argument is ignored.
HRESULT SetErrorInfo(std::uint32_t, IErrorInfo* info) {
    if (info)
        info->AddRef();
    if (IErrorInfo* old = std::exchange(t_error.info, info))
        old->Release();
    return S_OK;
}

// The held reference moves to the caller, who must release it; a second call with no SetErrorInfo
// in between yields null and S_FALSE.
HRESULT GetErrorInfo(std::uint32_t, IErrorInfo** info) {
    if (!info)
        return E_POINTER;
    *info = std::exchange(t_error.info, nullptr);
    return *info ? S_OK : S_FALSE;
}

std::uint32_t GetLastError() { return t_lastError; }
void SetLastError(std::uint32_t code) { t_lastError = code; }

namespace com {

void SetErrorText(const std::string& description, const std::string& source, REFIID iid) {
    auto info = MakeComObject<TErrorInfo, IErrorInfo>(description, source, iid);
    SetErrorInfo(0, info.Get());
}

// Returns empty when no report is held or its description cannot be read; in both cases the slot
// ends up empty, because GetErrorInfo clears it.
std::string TakeErrorText() {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info)
        return {};
    BString description;
    if (FAILED(info->GetDescription(description.Out())))
        return {};
    return description.utf8();
}

std::string StatusText(HRESULT hr) {
    switch (hr) {
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "Interface not supported";
    case E_POINTER: return "Invalid pointer";
    case E_FAIL: return "Unspecified error";
    case E_UNEXPECTED: return "Catastrophic failure";
    case E_OUTOFMEMORY: return "Out of memory";
    case E_INVALIDARG: return "The parameter is incorrect";
    case CLASS_E_CLASSNOTAVAILABLE: return "ClassFactory cannot supply requested class";
    case REGDB_E_CLASSNOTREG: return "Class not registered";
    case CO_E_NOTINITIALIZED: return "CoInitialize has not been called";
    case CO_E_DLLNOTFOUND: return "DLL for class not found";
    case CO_E_ERRORINDLL: return "Error in the DLL";
    case RPC_E_CHANGED_MODE: return "Cannot change thread mode after it is set";
    case REGDB_E_READREGDB: return "Could not read key from registry";
    case REGDB_E_WRITEREGDB: return "Could not write key to registry";
    case CAT_E_CATIDNOEXIST: return "Category does not exist";
    case CAT_E_NODESCRIPTION: return "Description not found";
    case E_ACCESSDENIED: return "Access is denied";
    case SELFREG_E_CLASS: return "Failed to register/unregister class";
    default: break;
    }
    // Unlisted codes are shown in hex: CLASS_E_NOAGGREGATION gives "OLE error 80040110", 18
    // characters, well within the 32-byte buffer.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "OLE error %08X", static_cast<unsigned>(hr));
    return buffer;
}

} // namespace com

// Success statuses, S_FALSE included, return without touching the thread's error information.
void OleCheck(HRESULT hr) {
    if (SUCCEEDED(hr))
        return;
    std::string message = com::TakeErrorText();
    if (message.empty())
        message = com::StatusText(hr);
    throw EOleException(hr, message);
}
