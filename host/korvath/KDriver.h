// The interfaces a driver library implements for the platform: catalogue
// information, the driver class, network drivers and driver instances.
//
// Implemented by the driver (libtremlodrv.so). The platform calls them from
// any thread (the classes are registered with the threading model "Both");
// the configurator opened by ExecuteCommand runs modally on the calling
// thread. Every operation returns a status and passes results through its
// trailing out-arguments.
//
// Reserved slots here have the arguments the platform passes; a driver
// answers them without effect. Results marked -1 / 0 are 16-bit booleans
// (-1 true, 0 false).
#pragma once

#include <cstdint>

#include "com/Unknown.h"
#include "com/Variant.h"

// The driver category: the platform enumerates the classes registered in it
// and creates each as a catalogue object. Same value as IKCustomDeviceClass.
inline constexpr CATID CATID_KorvathDriversInfo =
    MakeGuid("{43816960-021A-4891-A497-04FDC415F85E}");

// The catalogue object: the driver's version, database update scripts, the
// type code of its configuration object and the class of its driver class.
struct IKDriverInfo : IUnknown {
    static constexpr GUID iid = MakeGuid("{F0BE8550-7CEA-437D-A0AD-E2ACE4E8A615}");
    using Base = IUnknown;
    virtual HRESULT GetVersion(BSTR* version) = 0; // 1
    // The versions after fromVersion, as an array of BSTR (or null).
    virtual HRESULT GetUpdateVersions(BSTR fromVersion, VARIANT* versions) = 0; // 2
    // The update script of a version as one BSTR (null when there is none).
    virtual HRESULT GetScriptForVersion(BSTR version, VARIANT* script) = 0; // 3
    virtual HRESULT GetTypeCode(std::int32_t* typeCode) = 0;                // 4
    virtual HRESULT GetDriverClassId(GUID* classId) = 0;                    // 5
};

// The same table answered under a second id.
struct IKDriverInfo2 : IKDriverInfo {
    static constexpr GUID iid = MakeGuid("{6A4BC5DC-1FA4-4C09-B477-ED3267BC0902}");
    using Base = IKDriverInfo;
};

// The driver class: creates instances and network drivers, names the
// driver, forwards object commands and reloads instances. Also the platform
// interface through which instances and network drivers reach the core.
struct IKCustomDeviceClass : IUnknown {
    static constexpr GUID iid = MakeGuid("{43816960-021A-4891-A497-04FDC415F85E}");
    using Base = IUnknown;
    virtual HRESULT CreateInstance(std::int32_t objectId, std::int32_t initParam,
                                   IUnknown** instance) = 0;       // 1
    virtual HRESULT Reserved1() = 0;                               // 2
    virtual HRESULT Shutdown() = 0;                                // 3
    virtual HRESULT GetCore(IUnknown** core) = 0;                  // 4: callers ask it for IKCore
    virtual HRESULT SetCore(IUnknown* core) = 0;                   // 5: must offer IKCore, or null
    virtual HRESULT Reserved2(std::int32_t a, std::int32_t b) = 0; // 6
    virtual HRESULT ExecuteCommand(std::int32_t objectId, std::int32_t command,
                                   std::int32_t parameter, std::int32_t value1, std::int32_t value2,
                                   std::int32_t value3,
                                   std::int16_t* result) = 0;          // 7
    virtual HRESULT GetConfigContext(std::int32_t* configContext) = 0; // 8
    virtual HRESULT SetConfigContext(std::int32_t configContext) = 0;  // 9
    virtual HRESULT Reserved3(std::int32_t a) = 0;                     // 10
    virtual HRESULT CreateNetDriver(std::int32_t key1, std::int32_t key2,
                                    IUnknown** netDriver) = 0;                     // 11
    virtual HRESULT DestroyNetDriver(std::int32_t key1, std::int32_t key2) = 0;    // 12
    virtual HRESULT Reserved4(std::int32_t a, std::int32_t b) = 0;                 // 13
    virtual HRESULT GetDriverName(std::int32_t a, std::int32_t b, BSTR* name) = 0; // 14
    virtual HRESULT Reserved5() = 0;                                               // 15
    virtual HRESULT Reserved6() = 0;                                               // 16
    virtual HRESULT Reserved7(std::int32_t a, std::int32_t b) = 0;                 // 17
    virtual HRESULT Reserved8(std::int32_t a, std::int32_t b) = 0;                 // 18
    virtual HRESULT GetExtraText(BSTR* text) = 0;                                  // 19
    virtual HRESULT IsOPSClass(std::int16_t* isOps) = 0;                           // 20
    virtual HRESULT FindContextObjectKey(std::int32_t* key) = 0;                   // 21
    virtual HRESULT Reload(std::int32_t objectId) = 0;             // 22: -1 = every instance
    virtual HRESULT Reserved9(std::int32_t a, std::int32_t b) = 0; // 23
};

// Marker by which the platform recognises the class of an alarm-panel driver.
struct IKOPSDeviceClass : IUnknown {
    static constexpr GUID iid = MakeGuid("{6555B00E-FEA6-4ABB-B246-A139D84322BA}");
    using Base = IUnknown;
};

// The driver's representative for one pair of keys chosen by the platform.
struct IKNetDriver : IUnknown {
    static constexpr GUID iid = MakeGuid("{40DBBBEC-7ABE-4E7F-A930-DCBC53E1B9A0}");
    using Base = IUnknown;
    virtual HRESULT Init(std::int32_t key1, std::int32_t key2, IUnknown* deviceClass) = 0; // 1
    virtual HRESULT Done() = 0;                                                            // 2
    virtual HRESULT GetKey1(std::int32_t* key1) = 0;                                       // 3
    virtual HRESULT GetKey2(std::int32_t* key2) = 0;                                       // 4
    virtual HRESULT ExecuteCommand(std::int32_t objectId, std::int32_t command,
                                   std::int32_t parameter, std::int32_t value1, std::int32_t value2,
                                   std::int32_t value3,
                                   std::int16_t* result) = 0;      // 5
    virtual HRESULT GetDeviceClass(IUnknown** deviceClass) = 0;    // 6
    virtual HRESULT Reserved1(std::int32_t a, std::int32_t b) = 0; // 7
    virtual HRESULT Reserved2(std::int32_t a, std::int32_t b) = 0; // 8
};

// One driver instance: serves the equipment of one driver object.
struct IKDriverInstance : IUnknown {
    static constexpr GUID iid = MakeGuid("{313959D9-23EF-473B-A874-7AD3F992FEF5}");
    using Base = IUnknown;
    virtual HRESULT Initialize(std::int32_t objectId, std::int32_t initParam,
                               IUnknown* deviceClass) = 0; // 1
    virtual HRESULT Finalize() = 0;                        // 2
    virtual HRESULT Reserved1(std::int32_t a, std::int32_t b, std::int32_t c,
                              std::int32_t d) = 0; // 3
    virtual HRESULT ExecuteCommand(std::int32_t objectId, std::int32_t command,
                                   std::int32_t parameter, std::int32_t value1, std::int32_t value2,
                                   std::int32_t value3,
                                   std::int16_t* result) = 0;                         // 4
    virtual HRESULT Reserved2(std::int32_t a, std::int32_t b, std::int16_t* out) = 0; // 5
    virtual HRESULT Reserved3(std::int32_t a, std::int32_t b, std::int16_t* out) = 0; // 6
    virtual HRESULT Reserved4(std::int32_t a, std::uint8_t* out) = 0;                 // 7
    virtual HRESULT Restore() = 0;                                                    // 8
    virtual HRESULT Reserved5(std::int32_t a, std::int32_t b) = 0;                    // 9
    virtual HRESULT Reserved6() = 0;                                                  // 10
    virtual HRESULT Wait() = 0;                                                       // 11
    virtual HRESULT Reserved7() = 0;                                                  // 12
    virtual HRESULT GetObjectId(std::int32_t* objectId) = 0;                          // 13
    virtual HRESULT GetInitParam(std::int32_t* initParam) = 0;                        // 14
    virtual HRESULT GetDeviceClass(IUnknown** deviceClass) = 0;                       // 15
    virtual HRESULT GetName(BSTR* name) = 0;                                          // 16
    virtual HRESULT Reserved8(std::int32_t a) = 0;                                    // 17
    virtual HRESULT Reserved9(std::int32_t a, std::int32_t b) = 0;                    // 18
};

// Marker by which the platform recognises an alarm-panel driver instance.
struct IKOPSDevice : IUnknown {
    static constexpr GUID iid = MakeGuid("{F8FAE993-6AB8-4B4F-9F7E-D275D4578C89}");
    using Base = IUnknown;
};
