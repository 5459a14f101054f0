// Slot order of the interfaces shared with the platform and the serial
// component. A dropped, added or swapped slot moves the operations after it,
// so every named operation is checked at its number and each interface's
// total slot count is checked through a probe slot appended after the last.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/TremloDrvIntf.h"
#include "host/korvath/Korvath.h"

namespace {

// Itanium C++ ABI (g++, clang): a pointer to a virtual member function holds
// 1 + the byte offset of its vtable slot, with an adjustment of 0 under
// single inheritance. Answers the operation number, counted after
// QueryInterface/AddRef/Release (so the first own operation is 1), or -1
// when the function is not virtual.
template <class C, class R, class... A> int OperationNumber(R (C::*member)(A...)) {
    // The two words of a member function pointer under that ABI: ptr is a plain function address,
    // or 1 plus the slot's byte offset for a virtual, and adj is the this-adjustment.
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    // Refuses to compile where the pointer is not exactly two words, so the memcpy neither reads
    // past the pointer nor leaves part of it unread.
    static_assert(sizeof(member) == sizeof(Representation));
    Representation rep;
    // Copying the bytes reads the pointer's representation; no cast between a member pointer and
    // this struct is allowed.
    std::memcpy(&rep, &member, sizeof rep);
    // An even ptr is a non-virtual function's address, and a nonzero adj points into a base other
    // than the first; both answer -1.
    if ((rep.ptr & 1) == 0 || rep.adj != 0)
        return -1;
    // Example on a 64-bit build: the first own operation follows the three IUnknown slots at byte
    // offset 24, so ptr is 25, (25 - 1) / 8 is 3, and 3 - 2 gives 1.
    return static_cast<int>((rep.ptr - 1) / sizeof(void*)) - 2;
}

// A slot appended after all of I's: its number minus one is I's count.
template <class I> struct Probe : I {
    // Declared in a class derived only from I, so it takes the slot right after I's last; its body
    // only gives the slot a definition.
    virtual HRESULT ProbeSlot() { return S_OK; }
};
template <class I> int OperationCount() {
    // Example: IKCore's operations are 1 to 4, so ProbeSlot lands on 5 and the count is 4. An
    // interface with no operations of its own puts the probe at 1 and gives 0.
    return OperationNumber(&Probe<I>::ProbeSlot) - 1;
}

// One checked operation: its qualified name for the failure message, the number read from its
// member pointer, and the number it must have.
struct Slot {
    std::string name;
    int actual;
    int expected;
};
// Stringizes the interface and operation into the name and takes &I::op, so a misspelt or missing
// operation fails to compile instead of being skipped.
#define SLOT(I, op, n)                                                                             \
    Slot {                                                                                         \
#I "::" #op, OperationNumber(&I::op), n                                                    \
    }

// Reports every mismatched slot instead of stopping at the first, each labelled with its name.
void ExpectSlots(const std::vector<Slot>& slots) {
    for (const auto& slot : slots)
        EXPECT_EQ(slot.actual, slot.expected) << slot.name;
}

// Selected core, lock, shell, database, journal and event operations at their numbers, then each
// interface's total, which also catches a slot added after the last named one.
TEST(InterfaceLayout, CoreGroup) {
    ExpectSlots({
        SLOT(IKCore, GetDatabaseLink, 1),
        SLOT(IKCore, GetObjectDirectory, 2),
        SLOT(IKCore, GetShell, 3),
        SLOT(IKCore, GetEventJournal, 4),
        SLOT(IKLockSource, GetLockManager, 1),
        SLOT(IKLockManager, AcquireLock, 1),
        SLOT(IKLockManager, ReleaseLock, 3),
        SLOT(IKShell, SetModalState, 3),
        SLOT(IKShell, GetMainWindow, 4),
        SLOT(IKDatabaseLink, IsConnected, 1),
        SLOT(IKEventJournal, PostEvent, 1),
        SLOT(IKEventJournal, CreateEvent, 2),
        SLOT(IKEvent, SetTime, 6),
        SLOT(IKEvent, SetValueText, 20),
        SLOT(IKEvent, AttachContext, 32),
    });
    // Gaps in the numbers above, such as slot 2 of IKLockManager, are slots this test does not
    // name; the totals still fix where the named ones sit.
    EXPECT_EQ(OperationCount<IKCore>(), 4);
    EXPECT_EQ(OperationCount<IKLockSource>(), 1);
    EXPECT_EQ(OperationCount<IKLockManager>(), 3);
    // A count of 4 with SetModalState at 3 and GetMainWindow at 4 leaves slots 1 and 2 for the
    // Reserved1 and Reserved2 that the last test calls.
    EXPECT_EQ(OperationCount<IKShell>(), 4);
    EXPECT_EQ(OperationCount<IKDatabaseLink>(), 1);
    EXPECT_EQ(OperationCount<IKEventJournal>(), 2);
    EXPECT_EQ(OperationCount<IKEvent>(), 32);
}

// Directory, sub-device, property bag, list and sorter operations. Many of IKSubDevice's 38 slots
// are not named and are held in place only by its total.
TEST(InterfaceLayout, ObjectsGroup) {
    ExpectSlots({
        SLOT(IKObjectDirectory, FindObject, 1),
        SLOT(IKObjectDirectory, UpdateObject, 3),
        SLOT(IKObjectDirectory, FindConfigObject, 4),
        SLOT(IKObjectDirectory, GetAllObjects, 5),
        SLOT(IKObjectDirectory, NotifyConfigSaved, 9),
        SLOT(IKObjectDirectory, GetObjectsOfType, 10),
        SLOT(IKObjectListFilter, FilterList, 1),
        SLOT(IKSubDevice, GetId, 1),
        SLOT(IKSubDevice, GetNumber, 3),
        SLOT(IKSubDevice, SetNumber, 4),
        SLOT(IKSubDevice, GetNetKey1, 5),
        SLOT(IKSubDevice, GetParent, 7),
        SLOT(IKSubDevice, GetName, 9),
        SLOT(IKSubDevice, SetName, 10),
        SLOT(IKSubDevice, GetType, 11),
        SLOT(IKSubDevice, SetType, 12),
        SLOT(IKSubDevice, SetLinkState, 14),
        SLOT(IKSubDevice, GetNetKey2, 15),
        SLOT(IKSubDevice, GetContextKey, 17),
        SLOT(IKSubDevice, GetChildren, 19),
        SLOT(IKSubDevice, InitFolder, 25),
        SLOT(IKSubDevice, GetChildrenOfKind, 28),
        SLOT(IKSubDevice, SetParentOfKind, 29),
        SLOT(IKSubDevice, AddChildOfKind, 30),
        SLOT(IKSubDevice, RemoveChildOfKind, 32),
        SLOT(IKSubDevice, GetChildrenForSort, 33),
        SLOT(IKSubDevice, ReleaseObject, 35),
        SLOT(IKSubDevice, GetProperties, 36),
        SLOT(IKSubDevice, CreateChild, 37),
        SLOT(IKSubDevice, DeleteChild, 38),
        SLOT(IKSubDeviceExtendedState, SetState, 1),
        SLOT(IKSubDeviceExtendedState, ResetState, 2),
        SLOT(IKSubDeviceExtendedState, GetStateProperties, 7),
        SLOT(IKSubDeviceExtendedState, SetStateWithContext, 8),
        SLOT(IKSubDeviceExtendedState, GetProperties, 9),
        SLOT(IKPropertyBag, ReadBool, 5),
        SLOT(IKPropertyBag, ReadFloat, 7),
        SLOT(IKPropertyBag, WriteFloat, 8),
        SLOT(IKPropertyBag, ReadInt, 9),
        SLOT(IKPropertyBag, WriteInt, 10),
        SLOT(IKUnknownList, GetCount, 1),
        SLOT(IKUnknownList, GetItem, 2),
        SLOT(IKSubDeviceListSorter, SortByProperty, 1),
        SLOT(IKSubDeviceListSorter, SortKindByProperty, 3),
    });
    EXPECT_EQ(OperationCount<IKObjectDirectory>(), 10);
    EXPECT_EQ(OperationCount<IKObjectListFilter>(), 1);
    EXPECT_EQ(OperationCount<IKSubDevice>(), 38);
    EXPECT_EQ(OperationCount<IKSubDeviceExtendedState>(), 9);
    EXPECT_EQ(OperationCount<IKPropertyBag>(), 10);
    EXPECT_EQ(OperationCount<IKUnknownList>(), 2);
    EXPECT_EQ(OperationCount<IKSubDeviceListSorter>(), 3);
}

// Driver-side interfaces. Every slot of IKCustomDeviceClass, IKNetDriver and IKDriverInstance is
// named, reserved ones included, so each operation is pinned to its number.
TEST(InterfaceLayout, DriverGroup) {
    ExpectSlots({
        SLOT(IKDriverInfo, GetVersion, 1),
        SLOT(IKDriverInfo, GetUpdateVersions, 2),
        SLOT(IKDriverInfo, GetScriptForVersion, 3),
        SLOT(IKDriverInfo, GetTypeCode, 4),
        SLOT(IKDriverInfo, GetDriverClassId, 5),
        SLOT(IKCustomDeviceClass, CreateInstance, 1),
        SLOT(IKCustomDeviceClass, Reserved1, 2),
        SLOT(IKCustomDeviceClass, Shutdown, 3),
        SLOT(IKCustomDeviceClass, GetCore, 4),
        SLOT(IKCustomDeviceClass, SetCore, 5),
        SLOT(IKCustomDeviceClass, Reserved2, 6),
        SLOT(IKCustomDeviceClass, ExecuteCommand, 7),
        SLOT(IKCustomDeviceClass, GetConfigContext, 8),
        SLOT(IKCustomDeviceClass, SetConfigContext, 9),
        SLOT(IKCustomDeviceClass, Reserved3, 10),
        SLOT(IKCustomDeviceClass, CreateNetDriver, 11),
        SLOT(IKCustomDeviceClass, DestroyNetDriver, 12),
        SLOT(IKCustomDeviceClass, Reserved4, 13),
        SLOT(IKCustomDeviceClass, GetDriverName, 14),
        SLOT(IKCustomDeviceClass, Reserved5, 15),
        SLOT(IKCustomDeviceClass, Reserved6, 16),
        SLOT(IKCustomDeviceClass, Reserved7, 17),
        SLOT(IKCustomDeviceClass, Reserved8, 18),
        SLOT(IKCustomDeviceClass, GetExtraText, 19),
        SLOT(IKCustomDeviceClass, IsOPSClass, 20),
        SLOT(IKCustomDeviceClass, FindContextObjectKey, 21),
        SLOT(IKCustomDeviceClass, Reload, 22),
        SLOT(IKCustomDeviceClass, Reserved9, 23),
        SLOT(IKNetDriver, Init, 1),
        SLOT(IKNetDriver, Done, 2),
        SLOT(IKNetDriver, GetKey1, 3),
        SLOT(IKNetDriver, GetKey2, 4),
        SLOT(IKNetDriver, ExecuteCommand, 5),
        SLOT(IKNetDriver, GetDeviceClass, 6),
        SLOT(IKNetDriver, Reserved1, 7),
        SLOT(IKNetDriver, Reserved2, 8),
        SLOT(IKDriverInstance, Initialize, 1),
        SLOT(IKDriverInstance, Finalize, 2),
        SLOT(IKDriverInstance, Reserved1, 3),
        SLOT(IKDriverInstance, ExecuteCommand, 4),
        SLOT(IKDriverInstance, Reserved2, 5),
        SLOT(IKDriverInstance, Reserved3, 6),
        SLOT(IKDriverInstance, Reserved4, 7),
        SLOT(IKDriverInstance, Restore, 8),
        SLOT(IKDriverInstance, Reserved5, 9),
        SLOT(IKDriverInstance, Reserved6, 10),
        SLOT(IKDriverInstance, Wait, 11),
        SLOT(IKDriverInstance, Reserved7, 12),
        SLOT(IKDriverInstance, GetObjectId, 13),
        SLOT(IKDriverInstance, GetInitParam, 14),
        SLOT(IKDriverInstance, GetDeviceClass, 15),
        SLOT(IKDriverInstance, GetName, 16),
        SLOT(IKDriverInstance, Reserved8, 17),
        SLOT(IKDriverInstance, Reserved9, 18),
        SLOT(ITremloInt, Reload, 1),
    });
    EXPECT_EQ(OperationCount<IKDriverInfo>(), 5);
    // One table under two ids: the second adds nothing.
    EXPECT_EQ(OperationCount<IKDriverInfo2>(), 5);
    // Counts cover the whole table after the three IUnknown slots, inherited slots included, so 0
    // means an interface's table holds only those three.
    EXPECT_EQ(OperationCount<IKCustomDeviceClass>(), 23);
    EXPECT_EQ(OperationCount<IKOPSDeviceClass>(), 0);
    EXPECT_EQ(OperationCount<IKNetDriver>(), 8);
    EXPECT_EQ(OperationCount<IKDriverInstance>(), 18);
    EXPECT_EQ(OperationCount<IKOPSDevice>(), 0);
    EXPECT_EQ(OperationCount<ITremloCatInfo>(), 0);
    EXPECT_EQ(OperationCount<ITremloDrvClass>(), 0);
    // ITremloInt's single operation is Reload, which is checked at slot 1 above.
    EXPECT_EQ(OperationCount<ITremloInt>(), 1);
    EXPECT_EQ(OperationCount<ITremloNet>(), 0);
}

// Serial-port interfaces shared with the serial component; skipped numbers, such as IComm's 3 and
// 5, are held in place only by the totals.
TEST(InterfaceLayout, CommGroup) {
    ExpectSlots({
        SLOT(IComm, GetOpened, 1),
        SLOT(IComm, SetOpened, 2),
        SLOT(IComm, SetPort, 4),
        SLOT(IComm, SetBaudRate, 6),
        SLOT(IComm, GetTimeOuts, 8),
        SLOT(IComm, GetStatus, 9),
        SLOT(IComm, Write, 11),
        SLOT(IComm, Read, 12),
        SLOT(IComm, SetParity, 20),
        SLOT(IComm, SetDataBits, 22),
        SLOT(IComm, SetStopBits, 24),
        SLOT(ICommTimeOuts, SetReadInterval, 2),
        SLOT(ICommTimeOuts, SetReadTotalMultiplier, 4),
        SLOT(ICommTimeOuts, SetReadTotalConstant, 6),
    });
    EXPECT_EQ(OperationCount<IComm>(), 24);
    EXPECT_EQ(OperationCount<ICommTimeOuts>(), 6);
}

// Ids are how objects are found; two interfaces sharing one would answer
// each other's queries. The driver category deliberately equals the
// driver-class id and is not in this list.
TEST(InterfaceLayout, InterfaceIdsAreDistinct) {
    // Kept as named pairs so that a clash reports both interface names. IUnknown is included so
    // that no interface reuses its id.
    const std::vector<std::pair<const char*, GUID>> ids = {
        {"IKCore", IKCore::iid},
        {"IKLockSource", IKLockSource::iid},
        {"IKLockManager", IKLockManager::iid},
        {"IKShell", IKShell::iid},
        {"IKDatabaseLink", IKDatabaseLink::iid},
        {"IKEventJournal", IKEventJournal::iid},
        {"IKEvent", IKEvent::iid},
        {"IKObjectDirectory", IKObjectDirectory::iid},
        {"IKObjectListFilter", IKObjectListFilter::iid},
        {"IKSubDevice", IKSubDevice::iid},
        {"IKSubDeviceExtendedState", IKSubDeviceExtendedState::iid},
        {"IKPropertyBag", IKPropertyBag::iid},
        {"IKUnknownList", IKUnknownList::iid},
        {"IKSubDeviceListSorter", IKSubDeviceListSorter::iid},
        {"IKDriverInfo", IKDriverInfo::iid},
        {"IKDriverInfo2", IKDriverInfo2::iid},
        {"IKCustomDeviceClass", IKCustomDeviceClass::iid},
        {"IKOPSDeviceClass", IKOPSDeviceClass::iid},
        {"IKNetDriver", IKNetDriver::iid},
        {"IKDriverInstance", IKDriverInstance::iid},
        {"IKOPSDevice", IKOPSDevice::iid},
        {"IComm", IComm::iid},
        {"ICommTimeOuts", ICommTimeOuts::iid},
        {"ITremloCatInfo", ITremloCatInfo::iid},
        {"ITremloDrvClass", ITremloDrvClass::iid},
        {"ITremloInt", ITremloInt::iid},
        {"ITremloNet", ITremloNet::iid},
        {"IUnknown", IUnknown::iid},
    };
    // Each pair is compared once because j starts after i; for the 28 ids listed that makes 28 *
    // 27 / 2 = 378 comparisons.
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t j = i + 1; j < ids.size(); ++j)
            EXPECT_FALSE(ids[i].second == ids[j].second) << ids[i].first << " " << ids[j].first;
}

// An implementation writes only the operations it serves; a call that lands
// on an unnamed slot gets a failure status, not undefined behaviour.
class ShellWithNamedSlotsOnly : public IKShell {
public:
    // A minimal IUnknown that serves no interface. AddRef and Release return fixed counts and
    // delete nothing, since the object lives on the test's stack.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    // Only slots 3 and 4 are written here; the Reserved slots keep the bodies IKShell itself gives
    // them.
    HRESULT SetModalState(std::int16_t) override { return S_OK; }
    HRESULT GetMainWindow(std::uintptr_t* handle) override {
        *handle = 0;
        return S_OK;
    }
};

TEST(InterfaceLayout, UnnamedSlotsAnswerNotImplemented) {
    ShellWithNamedSlotsOnly shell;
    // Called through the IKShell pointer, so the calls dispatch through the vtable to the
    // inherited Reserved bodies, which must answer E_NOTIMPL.
    IKShell* viaInterface = &shell;
    EXPECT_EQ(viaInterface->Reserved1(), E_NOTIMPL);
    EXPECT_EQ(viaInterface->Reserved2(), E_NOTIMPL);
}

} // namespace
