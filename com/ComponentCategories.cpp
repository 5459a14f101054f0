/*
 * Implements the built-in component categories manager on top of the machine hive of the registry.
 * Every interface method runs its registry work inside ComGuard, and the helpers throw
 * EOleException when a write or delete fails. Queries read the registry into a vector, then hand
 * it to a TEnumerator that shares that snapshot, so later registry changes never show through an
 * open enumerator. ComponentCategoriesFactory returns one process-wide factory, and each
 * CreateInstance call on it builds a fresh manager.
 */
#include "com/ComponentCategories.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "com/BuiltInClasses.h"
#include "com/ClassRegistry.h"
#include "com/ComObject.h"
#include "com/ErrorInfo.h"
#include "com/Registry.h"

namespace {

// Every read and write in this file goes to this one hive; nothing here touches any other root.
constexpr RegistryRoot kHive = RegistryRoot::LocalMachine;
const std::string kCategoriesKey = "Component Categories";
const std::string kImplementedKey = "Implemented Categories";
const std::string kRequiredKey = "Required Categories";

// The category's key is kCategoriesKey, a backslash, then the catid as GuidToString spells it.
std::string CategoryKeyPath(REFCATID catid) {
    return kCategoriesKey + "\\" + GuidToString(catid);
}

// Writes uppercase hex with no leading zeros, so 0x409 becomes "409". FindDescription parses names
// back with base 16. Sixteen bytes hold the eight digits of any 32-bit value plus the terminator.
std::string LcidName(LCID lcid) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", unsigned(lcid));
    return buffer;
}

// Raised when the hive refuses a write; becomes REGDB_E_WRITEREGDB.
[[noreturn]] void WriteFailed(const std::string& path) {
    throw EOleException(REGDB_E_WRITEREGDB, "Cannot write registry key " + path);
}

// A failed open throws through WriteFailed, so callers always get a usable key and never check for
// one.
RegistryKey CreateKey(const std::string& path) {
    auto key = RegistryKey::Open(kHive, path, true);
    if (!key)
        WriteFailed(path);
    return *key;
}

// Failure counts only when the key is still there afterwards. Deleting a key that never existed
// therefore succeeds, which lets the unregister calls ignore absent entries.
void DeleteKey(const std::string& path) {
    if (!RegistryKey::DeleteTree(kHive, path) && RegistryKey::KeyExists(kHive, path))
        throw EOleException(REGDB_E_WRITEREGDB, "Cannot delete registry key " + path);
}

// The ids among the subkey names of a key; names that are no id are skipped.
std::vector<GUID> SubKeyIds(const std::string& path) {
    std::vector<GUID> ids;
    // A missing key gives an empty list rather than an error, so a class with no membership list
    // enumerates as empty.
    auto key = RegistryKey::Open(kHive, path, false, true);
    if (!key)
        return ids;
    for (const std::string& name : key->SubKeyNames())
        if (auto id = ParseGuid(name))
            ids.push_back(*id);
    return ids;
}

// Linear search over the caller's array; a count of 0 never matches.
bool Contains(const CATID* ids, std::uint32_t count, const GUID& id) {
    return std::find(ids, ids + count, id) != ids + count;
}

// The description of a category for a locale: that locale, else the same
// primary language, else US English, else the first one stored.
std::optional<std::string> FindDescription(const RegistryKey& key, LCID lcid) {
    std::vector<std::pair<LCID, std::string>> stored;
    // Only names that parse entirely as hex count as locales. The empty name and names with
    // trailing text are skipped.
    for (const std::string& name : key.ValueNames()) {
        if (name.empty())
            continue;
        char* end = nullptr;
        const unsigned long value = std::strtoul(name.c_str(), &end, 16);
        if (*end != '\0')
            continue;
        stored.emplace_back(LCID(value), name);
    }
    // Returns the description of the first stored locale, in ValueNames order, that passes the
    // test.
    auto pick = [&](auto&& match) -> std::optional<std::string> {
        for (const auto& [storedLcid, name] : stored)
            if (match(storedLcid))
                return key.ReadString(name);
        return std::nullopt;
    };
    if (auto d = pick([&](LCID l) { return l == lcid; }))
        return d;
    // The low ten bits are the primary language. A request for 0x809 therefore falls back to a
    // stored 0x409, since both have 0x009.
    if (auto d = pick([&](LCID l) { return (l & 0x3FF) == (lcid & 0x3FF); }))
        return d;
    if (auto d = pick([](LCID l) { return l == 0x409; }))
        return d;
    // The last resort takes whatever is stored first; with no locale values at all the result is
    // nullopt.
    return pick([](LCID) { return true; });
}

// Copies at most 127 characters and the terminator, as CATEGORYINFO holds.
void CopyDescription(const std::string& utf8, OLECHAR (&target)[128]) {
    // A longer text is cut to 127 UTF-16 units so the terminator always fits.
    const std::u16string text = Utf8ToUtf16(utf8);
    const std::size_t length = std::min<std::size_t>(text.size(), 127);
    std::copy_n(text.data(), length, target);
    // Zeroing the whole tail leaves no stale units after the terminator.
    std::fill(target + length, target + 128, OLECHAR(0));
}

// An enumerator over a snapshot. One lock per enumerator keeps Next, Skip and
// Clone whole when clients share it between threads.
template <class I, class Item> class TEnumerator final : public ComObject<I> {
public:
    // Clone passes its current position, so a copy resumes where the original stands.
    explicit TEnumerator(std::shared_ptr<const std::vector<Item>> items, std::size_t position = 0)
        : m_items(std::move(items)), m_position(position) {}

    HRESULT Next(std::uint32_t count, Item* items, std::uint32_t* fetched) override {
        // A null array is accepted only when nothing is asked for.
        if (count > 0 && !items)
            return E_POINTER;
        if (!fetched && count != 1)
            return E_INVALIDARG;
        std::lock_guard guard(m_lock);
        // The position never passes the end, because it only ever advances by what remains.
        // Example: 5 items, position 3, count 4 gives n = 2, fetched = 2 and S_FALSE.
        const std::size_t n = std::min<std::size_t>(count, m_items->size() - m_position);
        std::copy_n(m_items->begin() + std::ptrdiff_t(m_position), n, items);
        m_position += n;
        if (fetched)
            *fetched = std::uint32_t(n);
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(std::uint32_t count) override {
        std::lock_guard guard(m_lock);
        const std::size_t n = std::min<std::size_t>(count, m_items->size() - m_position);
        m_position += n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        std::lock_guard guard(m_lock);
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(I** copy) override {
        if (!copy)
            return E_POINTER;
        // Holding the lock while copying keeps the position from moving mid-clone. The copy shares
        // the same snapshot but has its own position and lock.
        return ComGuard([&] {
            std::lock_guard guard(m_lock);
            *copy = MakeComObject<TEnumerator, I>(m_items, m_position).Detach();
        });
    }

private:
    // Immutable snapshot shared by an enumerator and all its clones; it lives until the last of
    // them is released.
    std::shared_ptr<const std::vector<Item>> m_items;
    std::size_t m_position;
    std::mutex m_lock;
};

using TEnumGuid = TEnumerator<IEnumGUID, GUID>;
using TEnumCategoryInfo = TEnumerator<IEnumCATEGORYINFO, CATEGORYINFO>;

// Moves the items into a shared snapshot and stores the new enumerator in *out with the reference
// Detach hands over.
template <class Enum, class I, class Item> HRESULT HandOut(std::vector<Item> items, I** out) {
    *out = MakeComObject<Enum, I>(std::make_shared<const std::vector<Item>>(std::move(items)))
               .Detach();
    return S_OK;
}

// Validates the id lists of the class queries: a list of 0 or "any" entries
// needs no array.
bool ListValid(std::uint32_t count, const CATID* ids) {
    // A non-zero, non-"any" count needs an array; anything else makes the query fail with
    // E_INVALIDARG before any registry access.
    return count == 0 || count == CATEGORY_COUNT_ANY || ids;
}

// The manager keeps no state of its own: every call reads or writes the
// registry, whose operations are thread-safe, so any thread may call it.
class TComponentCategoriesManager final : public ComObject<ICatRegister, ICatInformation> {
public:
    // Reads each description up to its first zero or all 128 units, so a full array without a
    // terminator still works. Registering a catid and lcid again overwrites that one value and
    // keeps other locales. The first failure stops the loop; entries already written stay.
    HRESULT RegisterCategories(std::uint32_t count, CATEGORYINFO categories[]) override {
        if (count > 0 && !categories)
            return E_POINTER;
        return ComGuard([&] {
            for (std::uint32_t i = 0; i < count; ++i) {
                const CATEGORYINFO& info = categories[i];
                const OLECHAR* end = std::find(info.szDescription, info.szDescription + 128, 0);
                const std::string description =
                    Utf16ToUtf8(std::u16string_view(info.szDescription, end - info.szDescription));
                const std::string path = CategoryKeyPath(info.catid);
                if (!CreateKey(path).WriteString(LcidName(info.lcid), description))
                    WriteFailed(path);
            }
        });
    }

    // Absent categories succeed, as DeleteKey ignores keys that are not there.
    HRESULT UnRegisterCategories(std::uint32_t count, CATID catids[]) override {
        if (count > 0 && !catids)
            return E_POINTER;
        return ComGuard([&] {
            for (std::uint32_t i = 0; i < count; ++i)
                DeleteKey(CategoryKeyPath(catids[i]));
        });
    }

    HRESULT RegisterClassImplCategories(REFCLSID clsid, std::uint32_t count,
                                        CATID catids[]) override {
        return AddMemberships(clsid, kImplementedKey, count, catids);
    }
    HRESULT UnRegisterClassImplCategories(REFCLSID clsid, std::uint32_t count,
                                          CATID catids[]) override {
        return RemoveMemberships(clsid, kImplementedKey, count, catids);
    }
    HRESULT RegisterClassReqCategories(REFCLSID clsid, std::uint32_t count,
                                       CATID catids[]) override {
        return AddMemberships(clsid, kRequiredKey, count, catids);
    }
    HRESULT UnRegisterClassReqCategories(REFCLSID clsid, std::uint32_t count,
                                         CATID catids[]) override {
        return RemoveMemberships(clsid, kRequiredKey, count, catids);
    }

    // Every returned info carries the caller's lcid, not the locale its description was found
    // under. A category with no description gets an empty string.
    HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** categories) override {
        if (!categories)
            return E_POINTER;
        *categories = nullptr;
        return ComGuard([&] {
            std::vector<CATEGORYINFO> infos;
            for (const GUID& catid : SubKeyIds(kCategoriesKey)) {
                CATEGORYINFO info{};
                info.catid = catid;
                info.lcid = lcid;
                if (auto key = RegistryKey::Open(kHive, CategoryKeyPath(catid), false, true))
                    CopyDescription(FindDescription(*key, lcid).value_or(std::string()),
                                    info.szDescription);
                infos.push_back(info);
            }
            return HandOut<TEnumCategoryInfo>(std::move(infos), categories);
        });
    }

    // *description is nulled first, so every failure leaves it null.
    HRESULT GetCategoryDesc(REFCATID catid, LCID lcid, BSTR* description) override {
        if (!description)
            return E_POINTER;
        *description = nullptr;
        return ComGuard([&]() -> HRESULT {
            auto key = RegistryKey::Open(kHive, CategoryKeyPath(catid), false, true);
            if (!key)
                return CAT_E_CATIDNOEXIST;
            auto text = FindDescription(*key, lcid);
            if (!text)
                return CAT_E_NODESCRIPTION;
            *description = AllocBstr(*text);
            return S_OK;
        });
    }

    // Validation happens before the walk, so bad lists cost no registry reads. Only CLSID subkeys
    // whose names parse as ids are tested.
    HRESULT EnumClassesOfCategories(std::uint32_t implementedCount, const CATID implemented[],
                                    std::uint32_t requiredCount, const CATID required[],
                                    IEnumGUID** classes) override {
        if (!classes)
            return E_POINTER;
        *classes = nullptr;
        if (!ListValid(implementedCount, implemented) || !ListValid(requiredCount, required))
            return E_INVALIDARG;
        return ComGuard([&] {
            std::vector<GUID> found;
            for (const GUID& clsid : SubKeyIds("CLSID"))
                if (Matches(clsid, implementedCount, implemented, requiredCount, required))
                    found.push_back(clsid);
            return HandOut<TEnumGuid>(std::move(found), classes);
        });
    }

    HRESULT IsClassOfCategories(REFCLSID clsid, std::uint32_t implementedCount,
                                const CATID implemented[], std::uint32_t requiredCount,
                                const CATID required[]) override {
        if (!ListValid(implementedCount, implemented) || !ListValid(requiredCount, required))
            return E_INVALIDARG;
        return ComGuard([&]() -> HRESULT {
            // This check is needed because Matches alone would accept a class with no key: both
            // its lists read as empty.
            if (!RegistryKey::KeyExists(kHive, com::ClassKeyPath(clsid)))
                return REGDB_E_CLASSNOTREG;
            return Matches(clsid, implementedCount, implemented, requiredCount, required) ? S_OK
                                                                                          : S_FALSE;
        });
    }

    HRESULT EnumImplCategoriesOfClass(REFCLSID clsid, IEnumGUID** catids) override {
        return EnumMemberships(clsid, kImplementedKey, catids);
    }
    HRESULT EnumReqCategoriesOfClass(REFCLSID clsid, IEnumGUID** catids) override {
        return EnumMemberships(clsid, kRequiredKey, catids);
    }

private:
    // For example, the ClassKeyPath of the class followed by "\Implemented Categories".
    static std::string MembershipPath(REFCLSID clsid, const std::string& kind) {
        return com::ClassKeyPath(clsid) + "\\" + kind;
    }

    // The catids are not checked against the defined categories, so a class can join one that has
    // no key under Component Categories.
    static HRESULT AddMemberships(REFCLSID clsid, const std::string& kind, std::uint32_t count,
                                  const CATID catids[]) {
        if (count > 0 && !catids)
            return E_POINTER;
        return ComGuard([&] {
            for (std::uint32_t i = 0; i < count; ++i)
                CreateKey(MembershipPath(clsid, kind) + "\\" + GuidToString(catids[i]));
        });
    }

    static HRESULT RemoveMemberships(REFCLSID clsid, const std::string& kind, std::uint32_t count,
                                     const CATID catids[]) {
        if (count > 0 && !catids)
            return E_POINTER;
        // Entries that are not there succeed, as DeleteKey ignores absent keys.
        return ComGuard([&] {
            const std::string base = MembershipPath(clsid, kind);
            for (std::uint32_t i = 0; i < count; ++i)
                DeleteKey(base + "\\" + GuidToString(catids[i]));
            // The list key goes with its last entry, as it came with the first.
            if (auto key = RegistryKey::Open(kHive, base, false, true);
                key && key->SubKeyNames().empty())
                DeleteKey(base);
        });
    }

    static HRESULT EnumMemberships(REFCLSID clsid, const std::string& kind, IEnumGUID** catids) {
        if (!catids)
            return E_POINTER;
        *catids = nullptr;
        // The snapshot is taken now; registering more memberships later does not change this
        // enumerator.
        return ComGuard(
            [&] { return HandOut<TEnumGuid>(SubKeyIds(MembershipPath(clsid, kind)), catids); });
    }

    // Example: implemented {A, B} passes a class implementing {B, C}. Required {X} fails a class
    // requiring {X, Y}. A required count of 0 rejects every class that requires anything.
    static bool Matches(REFCLSID clsid, std::uint32_t implementedCount, const CATID implemented[],
                        std::uint32_t requiredCount, const CATID required[]) {
        if (implementedCount != 0 && implementedCount != CATEGORY_COUNT_ANY) {
            const auto ids = SubKeyIds(MembershipPath(clsid, kImplementedKey));
            const bool any = std::any_of(ids.begin(), ids.end(), [&](const GUID& id) {
                return Contains(implemented, implementedCount, id);
            });
            if (!any)
                return false;
        }
        if (requiredCount != CATEGORY_COUNT_ANY) {
            // The caller offers the required list; a class needing anything
            // else is not for it.
            for (const GUID& id : SubKeyIds(MembershipPath(clsid, kRequiredKey)))
                if (!Contains(required, requiredCount, id))
                    return false;
        }
        return true;
    }
};

// The factory lives as long as the process; its reference count is only
// nominal. Stateless: any thread may use it.
class TComponentCategoriesFactory final : public IClassFactory {
public:
    // Returns this without counting, matching the nominal AddRef and Release.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = (iid == IUnknown::iid || iid == IClassFactory::iid) ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    // Fixed values: the factory is never freed, so no count is kept.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    // Each call makes a separate manager. The caller receives whatever interface its
    // QueryInterface hands back for iid.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return ComGuard([&] {
            auto manager = MakeComObject<TComponentCategoriesManager>();
            return manager->QueryInterface(iid, object);
        });
    }
    // Nothing to lock: the factory and its code stay loaded for the life of the process.
    HRESULT LockServer(std::int32_t) override { return S_OK; }
};

} // namespace

namespace com::detail {

// The static is built on the first call, which the language makes thread-safe. Every later call
// returns the same pointer.
IClassFactory* ComponentCategoriesFactory() {
    static TComponentCategoriesFactory factory;
    return &factory;
}

} // namespace com::detail
