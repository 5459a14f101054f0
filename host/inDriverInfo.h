// TDriverInfo: the framework's catalogue object. The platform creates it from
// the driver category first and learns from it the driver's version, the type
// code of the driver's configuration object, the class id of the driver class
// and the database update script of each newer version.
//
// A driver derives from it, sets the fields in its constructor and passes its
// own interfaces on as template arguments. The fields never change after
// construction, so every thread may call at once.
#pragma once

#include <string>
#include <vector>

#include "com/ErrorInfo.h"
#include "com/TypedComObject.h"
#include "com/Variant.h"
#include "host/korvath/KDriver.h"

namespace driver_info {
// The versions after fromVersion (compared as ANSI texts, byte for byte):
// those following its first occurrence, or all of them when it is not listed.
std::vector<std::string> VersionsAfter(const std::vector<std::string>& versions,
                                       const std::string& fromVersion);
// Reads the update script of a version below the host directory into
// script (VT_BSTR), or leaves it VT_NULL when there is none. A version that
// is not a plain file name counts as none, so the caller cannot reach files
// outside the updates folder.
HRESULT ScriptForVersion(const std::string& updatesDir, const std::u16string& version,
                         VARIANT* script);
} // namespace driver_info

template <class... More> class TDriverInfo : public TTypedComObject<IKDriverInfo2, More...> {
public:
    HRESULT GetVersion(BSTR* version) override {
        return ComGuard([&] {
            if (!version)
                throw EOleException(E_POINTER, "GetVersion: no result");
            *version = AllocBstr(Version);
        });
    }
    HRESULT GetUpdateVersions(BSTR fromVersion, VARIANT* versions) override {
        return ComGuard([&] {
            if (!versions)
                throw EOleException(E_POINTER, "GetUpdateVersions: no result");
            // An out-argument: whatever it holds is not ours to free.
            VariantInit(versions);
            const std::string from =
                Utf16ToUtf8({fromVersion ? fromVersion : u"", SysStringLen(fromVersion)});
            OleCheck(com::MakeStringArray(driver_info::VersionsAfter(Versions, from), 0, versions));
        });
    }
    HRESULT GetScriptForVersion(BSTR version, VARIANT* script) override {
        return ComGuard([&] {
            return driver_info::ScriptForVersion(
                UpdatesDir, std::u16string(version ? version : u"", SysStringLen(version)), script);
        });
    }
    HRESULT GetTypeCode(std::int32_t* typeCode) override {
        if (!typeCode)
            return E_POINTER;
        *typeCode = TypeCode;
        return S_OK;
    }
    HRESULT GetDriverClassId(GUID* classId) override {
        if (!classId)
            return E_POINTER;
        *classId = DriverClassId;
        return S_OK;
    }

protected:
    explicit TDriverInfo(const CoClassInfo& info) : TTypedComObject<IKDriverInfo2, More...>(info) {}

    GUID DriverClassId = GUID_NULL;
    std::int32_t TypeCode = 0;
    std::string UpdatesDir = "Updates"; // below the host directory, '\' as separator
    std::string Version = "0";
    std::vector<std::string> Versions{"0"};
};
