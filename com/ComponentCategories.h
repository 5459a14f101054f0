// The component categories manager: which classes implement (or require)
// which categories, and the categories' descriptions. Same class id,
// interface ids and slot order as the Windows manager, and the same storage
// in the machine hive of the registry:
//
//   Component Categories\{catid}                     value "<lcid hex>" = description
//   CLSID\{clsid}\Implemented Categories\{catid}      (empty key)
//   CLSID\{clsid}\Required Categories\{catid}         (empty key)
//
// The manager is built into this runtime: CoCreateInstance of
// CLSID_StdComponentCategoriesMgr always works on a joined thread, with no
// registration.
//
// Differences from Windows: GetCategoryDesc hands out a BSTR (free it with
// SysFreeString) where Windows hands out a task-memory string. A description
// is looked up for the locale asked, then for the same primary language, then
// for 0x409, then the first one stored. Removing what is not there (a
// category, a class's membership) succeeds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "com/Api.h"
#include "com/Unknown.h"

using LCID = std::uint32_t;
using REFCATID = const GUID&;

constexpr CLSID CLSID_StdComponentCategoriesMgr =
    MakeGuid("{0002E005-0000-0000-C000-000000000046}");

struct CATEGORYINFO {
    CATID catid;
    LCID lcid;
    OLECHAR szDescription[128];
};
static_assert(sizeof(CATEGORYINFO) == 276 && alignof(CATEGORYINFO) == 4,
              "CATEGORYINFO keeps the Windows layout");
static_assert(offsetof(CATEGORYINFO, lcid) == 16 && offsetof(CATEGORYINFO, szDescription) == 20);

// Enumerators hold a snapshot taken when they were made. Next returns S_OK when
// it filled all count slots, S_FALSE when the list ran out first; fetched may
// be null only when count is 1.
struct IEnumGUID : IUnknown {
    static constexpr GUID iid = MakeGuid("{0002E000-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual HRESULT Next(std::uint32_t count, GUID* items, std::uint32_t* fetched) = 0;
    virtual HRESULT Skip(std::uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumGUID** copy) = 0;
};
using IEnumCLSID = IEnumGUID;
using IEnumCATID = IEnumGUID;

struct IEnumCATEGORYINFO : IUnknown {
    static constexpr GUID iid = MakeGuid("{0002E011-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    virtual HRESULT Next(std::uint32_t count, CATEGORYINFO* items, std::uint32_t* fetched) = 0;
    virtual HRESULT Skip(std::uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumCATEGORYINFO** copy) = 0;
};

struct ICatRegister : IUnknown {
    static constexpr GUID iid = MakeGuid("{0002E012-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    // Creates each category key and stores its description under its locale.
    virtual HRESULT RegisterCategories(std::uint32_t count, CATEGORYINFO categories[]) = 0;
    // Removes each category key with all its descriptions.
    virtual HRESULT UnRegisterCategories(std::uint32_t count, CATID catids[]) = 0;
    virtual HRESULT RegisterClassImplCategories(REFCLSID clsid, std::uint32_t count,
                                                CATID catids[]) = 0;
    virtual HRESULT UnRegisterClassImplCategories(REFCLSID clsid, std::uint32_t count,
                                                  CATID catids[]) = 0;
    virtual HRESULT RegisterClassReqCategories(REFCLSID clsid, std::uint32_t count,
                                               CATID catids[]) = 0;
    virtual HRESULT UnRegisterClassReqCategories(REFCLSID clsid, std::uint32_t count,
                                                 CATID catids[]) = 0;
};

// Count of "any" for EnumClassesOfCategories / IsClassOfCategories.
constexpr std::uint32_t CATEGORY_COUNT_ANY = 0xFFFFFFFFu;

struct ICatInformation : IUnknown {
    static constexpr GUID iid = MakeGuid("{0002E013-0000-0000-C000-000000000046}");
    using Base = IUnknown;
    // Every defined category with its description for the locale.
    virtual HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** categories) = 0;
    // CAT_E_CATIDNOEXIST for an undefined category, CAT_E_NODESCRIPTION when it
    // has no description at all.
    virtual HRESULT GetCategoryDesc(REFCATID catid, LCID lcid, BSTR* description) = 0;
    // Classes (walking CLSID\*) that implement at least one of the implemented
    // ids (a count of 0 or CATEGORY_COUNT_ANY: any class) and whose required
    // categories are all among the required ids (CATEGORY_COUNT_ANY: not
    // checked).
    virtual HRESULT EnumClassesOfCategories(std::uint32_t implementedCount,
                                            const CATID implemented[], std::uint32_t requiredCount,
                                            const CATID required[], IEnumGUID** classes) = 0;
    // The same test for one class: S_OK or S_FALSE; REGDB_E_CLASSNOTREG when
    // the class has no key.
    virtual HRESULT IsClassOfCategories(REFCLSID clsid, std::uint32_t implementedCount,
                                        const CATID implemented[], std::uint32_t requiredCount,
                                        const CATID required[]) = 0;
    virtual HRESULT EnumImplCategoriesOfClass(REFCLSID clsid, IEnumGUID** catids) = 0;
    virtual HRESULT EnumReqCategoriesOfClass(REFCLSID clsid, IEnumGUID** catids) = 0;
};
