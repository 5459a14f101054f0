// Links by kind and the list sorter: the order GetChildrenOfKind answers,
// and the order the sorter gives lists and keeps for kind links.
#include "PlatformFixture.h"

using platform::TPropertyScope;
using platform::TPropertyValue;

namespace {

// Builds the sorter through CoCreateInstance. EXPECT is used since ASSERT cannot return a value.
ComPtr<IKSubDeviceListSorter> NewSorter() {
    ComPtr<IKSubDeviceListSorter> sorter;
    EXPECT_EQ(CoCreateInstance(CLSID_KSubDeviceListSorter, nullptr, CLSCTX_INPROC_SERVER,
                               IKSubDeviceListSorter::iid, sorter.GetVoidAddressOf()),
              S_OK);
    return sorter;
}

} // namespace

// Kind links keep the order they were added within each kind. One object can be linked under two
// kinds. Adding an existing link or removing a missing one succeeds without change, and a null
// child gives E_POINTER.
TEST_F(PlatformTest, KindLinksKeepTheirOrderPerKind) {
    auto zone = NewRoot(13);
    auto a = NewRoot(6), b = NewRoot(6), c = NewRoot(6);
    EXPECT_TRUE(ChildrenOfKind(zone, 2).empty());
    ASSERT_EQ(zone->AddChildOfKind(2, c.Get()), S_OK);
    ASSERT_EQ(zone->AddChildOfKind(2, a.Get()), S_OK);
    ASSERT_EQ(zone->AddChildOfKind(5, b.Get()), S_OK);
    ASSERT_EQ(zone->AddChildOfKind(2, b.Get()), S_OK);
    ASSERT_EQ(zone->AddChildOfKind(2, c.Get()), S_OK); // again: stays where it was
    // c was added first and its second add kept it first, so the result is c, a, b.
    EXPECT_EQ(ChildrenOfKind(zone, 2), (std::vector<std::int32_t>{Id(c), Id(a), Id(b)}));
    EXPECT_EQ(ChildrenOfKind(zone, 5), std::vector<std::int32_t>{Id(b)});

    ASSERT_EQ(zone->RemoveChildOfKind(2, a.Get()), S_OK);
    ASSERT_EQ(zone->RemoveChildOfKind(2, a.Get()), S_OK); // gone already: nothing to do
    EXPECT_EQ(ChildrenOfKind(zone, 2), (std::vector<std::int32_t>{Id(c), Id(b)}));
    EXPECT_EQ(ChildrenOfKind(zone, 5), std::vector<std::int32_t>{Id(b)});
    EXPECT_EQ(zone->AddChildOfKind(2, nullptr), E_POINTER);
}

// Setting the same parent twice leaves a single link. Setting a new parent removes the link from
// the old one.
TEST_F(PlatformTest, SetParentOfKindMovesTheChildToItsNewParent) {
    auto driver1 = NewRoot(261), driver2 = NewRoot(261);
    auto folder = CreateChild(driver1, 43, 0, 0);
    ASSERT_EQ(folder->SetParentOfKind(6, driver1.Get()), S_OK);
    ASSERT_EQ(folder->SetParentOfKind(6, driver1.Get()), S_OK);
    EXPECT_EQ(ChildrenOfKind(driver1, 6), std::vector<std::int32_t>{Id(folder)});
    ASSERT_EQ(folder->SetParentOfKind(6, driver2.Get()), S_OK);
    EXPECT_TRUE(ChildrenOfKind(driver1, 6).empty());
    EXPECT_EQ(ChildrenOfKind(driver2, 6), std::vector<std::int32_t>{Id(folder)});
}

// Sorts a GetChildrenOfKind list by a named property. Names match regardless of case, objects
// lacking the property stay last in their original order in both directions, and an unknown
// property leaves the order unchanged.
TEST_F(PlatformTest, SortByPropertyReordersTheListInPlace) {
    auto zone = NewRoot(13);
    auto line = NewRoot(43);
    // Line-1 sensors 3, 4, 5 whose positions in the zone are 0, 2, 1, plus
    // two without a position.
    std::vector<ComPtr<IKSubDevice>> sensors;
    for (std::int32_t number : {3, 4, 5, 8, 9}) {
        sensors.push_back(CreateChild(line, 6, number));
        ASSERT_EQ(zone->AddChildOfKind(2, sensors.back().Get()), S_OK);
    }
    // Only the first three sensors get a "Number"; the last two have none.
    const std::int32_t positions[] = {0, 2, 1};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(
            Properties(sensors[std::size_t(i)])->WriteInt(BString("Number").get(), positions[i]),
            S_OK);
    auto id = [&](int i) { return Id(sensors[std::size_t(i)]); };

    // ascending is -1 for ascending and 0 for descending, as the trace labels show. For example,
    // "NUMBER" descending puts the value 2 (id 1) first, then 1 (id 2), then 0 (id 0).
    const struct {
        const char* property;
        std::int16_t ascending;
        std::vector<std::int32_t> expected;
    } cases[] = {
        {"Number", -1, {id(0), id(2), id(1), id(3), id(4)}},
        {"NUMBER", 0, {id(1), id(2), id(0), id(3), id(4)}},
        {"Address", -1, {id(0), id(1), id(2), id(3), id(4)}},
        {"Address", 0, {id(4), id(3), id(2), id(1), id(0)}},
        {"Missing", -1, {id(0), id(1), id(2), id(3), id(4)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + (c.ascending ? " ascending" : " descending"));
        ComPtr<IKUnknownList> members;
        // A fresh list is fetched for each case, so every sort starts from the stored order.
        ASSERT_EQ(zone->GetChildrenOfKind(2, members.GetAddressOf()), S_OK);
        ASSERT_EQ(
            NewSorter()->SortByProperty(members.Get(), BString(c.property).get(), c.ascending),
            S_OK);
        EXPECT_EQ(Ids(members.Get()), c.expected);
    }
    // Sorting a list changes no stored order.
    EXPECT_EQ(ChildrenOfKind(zone, 2),
              (std::vector<std::int32_t>{id(0), id(1), id(2), id(3), id(4)}));
}

// The numbers passed to CreateChild alternate 1, 2, 1, 2, 1, 2 and are what "Address" sorts on.
// Equal keys keep their input order, giving ids 0, 2, 4 and then 1, 3, 5.
TEST_F(PlatformTest, SortByPropertyIsStableForEqualKeys) {
    auto folder = NewRoot(43);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 6; ++i) {
        auto child = CreateChild(folder, 6, i % 2 ? 2 : 1);
        ids.push_back(Id(child));
    }
    ComPtr<IKUnknownList> children;
    ASSERT_EQ(folder->GetChildren(children.GetAddressOf()), S_OK);
    ASSERT_EQ(NewSorter()->SortByProperty(children.Get(), BString("Address").get(), -1), S_OK);
    EXPECT_EQ(Ids(children.Get()),
              (std::vector<std::int32_t>{ids[0], ids[2], ids[4], ids[1], ids[3], ids[5]}));
}

TEST_F(PlatformTest, SortKindByPropertyKeepsTheKindsNewOrder) {
    auto perimeter = NewRoot(14);
    auto line = NewRoot(43);
    std::vector<ComPtr<IKSubDevice>> sensors;
    for (int i = 0; i < 4; ++i)
        sensors.push_back(CreateChild(line, 6, i));
    auto id = [&](int i) { return Id(sensors[std::size_t(i)]); };
    // Kind 5 with "Number" 2, 0, 1 on the objects; a kind-3 link between
    // them must not move.
    ASSERT_EQ(perimeter->AddChildOfKind(5, sensors[0].Get()), S_OK);
    ASSERT_EQ(perimeter->AddChildOfKind(3, sensors[3].Get()), S_OK);
    ASSERT_EQ(perimeter->AddChildOfKind(5, sensors[1].Get()), S_OK);
    ASSERT_EQ(perimeter->AddChildOfKind(5, sensors[2].Get()), S_OK);
    const std::int32_t numbers[] = {2, 0, 1};
    for (int i = 0; i < 3; ++i)
        m_store->WriteProperty(id(i), TPropertyScope::Object, "Number",
                               TPropertyValue::Int(numbers[i]));

    ComPtr<IUnknown> forSort;
    ASSERT_EQ(perimeter->GetChildrenForSort(forSort.GetAddressOf()), S_OK);
    // The sort list is not in the order links were added: the kind-3 link, added second, comes
    // first.
    EXPECT_EQ(Ids(forSort.Get()), (std::vector<std::int32_t>{id(3), id(0), id(1), id(2)}));
    // The "Number" values 2, 0, 1 sort ascending to ids 1, 2, 0. The kind-3 entry keeps its place
    // at the front.
    ASSERT_EQ(NewSorter()->SortKindByProperty(forSort.Get(), 5, BString("Number").get(), -1), S_OK);
    EXPECT_EQ(Ids(forSort.Get()), (std::vector<std::int32_t>{id(3), id(1), id(2), id(0)}))
        << "the list itself is reordered in place";

    // Later calls, on any handle of the object, answer the sorted order.
    EXPECT_EQ(ChildrenOfKind(Find(Id(perimeter)), 5),
              (std::vector<std::int32_t>{id(1), id(2), id(0)}));
    EXPECT_EQ(ChildrenOfKind(perimeter, 3), std::vector<std::int32_t>{id(3)});

    // A link's own "Number" (a perimeter's order of its sensors) comes before
    // the sensor's, which may be its position in a zone.
    for (const auto& link : m_store->LinksOf(Id(perimeter), 5)) {
        const std::int32_t order = link.childId == id(0) ? 0 : link.childId == id(2) ? 1 : 2;
        m_store->WriteLinkProperty(link.id, "Number", TPropertyValue::Int(order));
    }
    ASSERT_EQ(perimeter->GetChildrenForSort(forSort.GetAddressOf()), S_OK);
    ASSERT_EQ(NewSorter()->SortKindByProperty(forSort.Get(), 5, BString("number").get(), -1), S_OK);
    EXPECT_EQ(ChildrenOfKind(perimeter, 5), (std::vector<std::int32_t>{id(0), id(2), id(1)}));
}

// Each sort refuses a list of the wrong kind, and a null list, with E_INVALIDARG and records error
// text. SortByProperty needs a plain list; SortKindByProperty needs one from GetChildrenForSort.
TEST_F(PlatformTest, SorterRefusesListsItCannotReorder) {
    auto zone = NewRoot(13);
    auto sorter = NewSorter();
    ComPtr<IUnknown> forSort;
    ASSERT_EQ(zone->GetChildrenForSort(forSort.GetAddressOf()), S_OK);
    ComPtr<IKUnknownList> plain;
    ASSERT_EQ(zone->GetChildren(plain.GetAddressOf()), S_OK);
    EXPECT_EQ(sorter->SortByProperty(forSort.Get(), BString("Number").get(), -1), E_INVALIDARG);
    EXPECT_EQ(sorter->SortKindByProperty(plain.Get(), 5, BString("Number").get(), -1),
              E_INVALIDARG);
    EXPECT_EQ(sorter->SortByProperty(nullptr, BString("Number").get(), -1), E_INVALIDARG);
    EXPECT_FALSE(com::TakeErrorText().empty());
}
