// Configuration objects through IKSubDevice and the object directory.
#include <set>

#include "PlatformFixture.h"
#include "platform/CodeNames.h"

using platform::TPropertyScope;
using platform::TPropertyValue;

namespace {

// Reads the name through GetName into a BString and returns it as UTF-8.
std::string NameOf(const ComPtr<IKSubDevice>& object) {
    BString name;
    EXPECT_EQ(object->GetName(name.Out()), S_OK);
    return name.utf8();
}

} // namespace

// The loop alternates type 42 with flag -1 and type 43 with flag 0. Inserting into the set proves
// each new id is unique, including against the driver's own id. Each child must start with number
// 0, an empty name, the requested type and the driver as parent.
TEST_F(PlatformTest, CreateChildMakesAnEmptyUnnamedChildWithAUniqueId) {
    auto driver = NewRoot(261, "Line1");
    std::set<std::int32_t> ids{Id(driver)};
    std::vector<std::int32_t> made;
    for (int i = 0; i < 5; ++i) {
        ComPtr<IKSubDevice> child;
        ASSERT_EQ(driver->CreateChild(i % 2 ? 43 : 42, std::int16_t(i % 2 ? 0 : -1),
                                      child.GetAddressOf()),
                  S_OK);
        EXPECT_TRUE(ids.insert(Id(child)).second);
        made.push_back(Id(child));
        std::int32_t number = -1;
        EXPECT_EQ(child->GetNumber(&number), S_OK);
        EXPECT_EQ(number, 0);
        EXPECT_EQ(NameOf(child), "");
        std::int32_t type = 0;
        EXPECT_EQ(child->GetType(&type), S_OK);
        EXPECT_EQ(type, i % 2 ? 43 : 42);
        ComPtr<IKSubDevice> parent;
        EXPECT_EQ(child->GetParent(parent.GetAddressOf()), S_OK);
        ASSERT_TRUE(parent);
        EXPECT_EQ(Id(parent), Id(driver));
    }
    EXPECT_EQ(Children(driver), made) << "children come in creation order";
    // A root object's GetParent succeeds and leaves the pointer null, so callers detect the top by
    // the pointer rather than by the result code.
    ComPtr<IKSubDevice> none;
    EXPECT_EQ(driver->GetParent(none.GetAddressOf()), S_OK);
    EXPECT_FALSE(none);
}

// The names include quotes, SQL fragments, an empty string, a tab and a newline. Each must come
// back unchanged through a fresh Find. All of them go to one object, so the store still holds
// exactly one object at the end.
TEST_F(PlatformTest, NamesNumbersAndTypesAreStoredAsGiven) {
    auto object = NewRoot(5);
    const std::string names[] = {"Прибор 007", "it's \"quoted\"; DROP TABLE objects;--",
                                 "x'); DELETE FROM objects; --", "", "tab\there\nnewline"};
    for (const std::string& name : names) {
        ASSERT_EQ(object->SetName(BString(name).get()), S_OK);
        EXPECT_EQ(NameOf(Find(Id(object))), name);
    }
    // Negative numbers are accepted and kept as given.
    EXPECT_EQ(object->SetNumber(-1), S_OK);
    EXPECT_EQ(object->SetType(13), S_OK);
    std::int32_t number = 0;
    std::int32_t type = 0;
    auto again = Find(Id(object));
    EXPECT_EQ(again->GetNumber(&number), S_OK);
    EXPECT_EQ(again->GetType(&type), S_OK);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(type, 13);
    EXPECT_EQ(m_store->AllObjects().size(), 1u);
}

// Unknown ids, including 0, -1 and the largest int32, return S_OK with a null pointer from both
// FindObject and FindConfigObject.
TEST_F(PlatformTest, FindOfAnUnknownIdAnswersNoneAndSucceeds) {
    auto driver = NewRoot(261);
    for (std::int32_t id : {Id(driver) + 1, 0, -1, 2147483647}) {
        ComPtr<IKSubDevice> object;
        EXPECT_EQ(m_directory->FindObject(id, object.GetAddressOf()), S_OK);
        EXPECT_FALSE(object);
        EXPECT_EQ(m_directory->FindConfigObject(id, object.GetAddressOf()), S_OK);
        EXPECT_FALSE(object);
    }
    ComPtr<IKSubDevice> found;
    EXPECT_EQ(m_directory->FindConfigObject(Id(driver), found.GetAddressOf()), S_OK);
    ASSERT_TRUE(found);
    EXPECT_EQ(Id(found), Id(driver));
}

// This builds driver, folder, panel 7, a line and a zones folder, a sensor and a zone. It adds a
// kind-2 link from the zone to the sensor, a property row, a state-property row and a state
// change. Deleting the panel must remove every links, properties and state_changes row naming any
// of these five objects.
TEST_F(PlatformTest, DeleteChildRemovesTheSubtreeWithItsLinksPropertiesAndStates) {
    auto driver = NewRoot(261);
    auto folder = CreateChild(driver, 43, 0, 0);
    ASSERT_EQ(folder->SetParentOfKind(6, driver.Get()), S_OK);
    auto panel = CreateChild(folder, 5, 7);
    auto line = CreateChild(panel, 43, 1);
    auto zones = CreateChild(panel, 43, 4);
    auto sensor = CreateChild(line, 6, 3);
    auto zone = CreateChild(zones, 13, 1);
    ASSERT_EQ(zone->AddChildOfKind(2, sensor.Get()), S_OK);
    ASSERT_EQ(Properties(sensor)->WriteFloat(BString("Distance").get(), 2.0), S_OK);
    ASSERT_EQ(StateProperties(zone)->WriteInt(BString("Armed").get(), -1), S_OK);
    ASSERT_EQ(zone.As<IKSubDeviceExtendedState>()->SetState(34, 45000.0, nullptr), S_OK);

    // A link from outside the subtree into it goes too.
    auto perimeters = CreateChild(driver, 43, 0, 0);
    auto perimeter = CreateChild(perimeters, 14, 1);
    ASSERT_EQ(perimeter->AddChildOfKind(5, sensor.Get()), S_OK);

    // The ids are collected before the delete, because Id on a deleted object fails.
    const std::vector<std::int32_t> gone = {Id(panel), Id(line), Id(zones), Id(sensor), Id(zone)};
    ASSERT_EQ(folder->DeleteChild(panel.Get()), S_OK);

    for (std::int32_t id : gone) {
        SCOPED_TRACE(id);
        ComPtr<IKSubDevice> object;
        EXPECT_EQ(m_directory->FindObject(id, object.GetAddressOf()), S_OK);
        EXPECT_FALSE(object);
        EXPECT_EQ(CountRows("SELECT count(*) FROM links WHERE parent_id = ?1 OR child_id = ?1", id),
                  0);
        EXPECT_EQ(CountRows("SELECT count(*) FROM properties WHERE object_id = ?", id), 0);
        EXPECT_EQ(CountRows("SELECT count(*) FROM state_changes WHERE object_id = ?", id), 0);
    }
    // The folder and the driver's kind-6 link to it survive; only the panel's subtree goes.
    EXPECT_TRUE(Children(folder).empty());
    EXPECT_TRUE(ChildrenOfKind(perimeter, 5).empty());
    EXPECT_EQ(ChildrenOfKind(driver, 6), std::vector<std::int32_t>{Id(folder)});

    // What is left of a deleted object fails, naming it.
    std::int32_t number = 0;
    // The COM pointer to the sensor is still held, but every call through it fails with
    // E_INVALIDARG, and the error text carries the object's id.
    EXPECT_EQ(sensor->GetNumber(&number), E_INVALIDARG);
    EXPECT_NE(com::TakeErrorText().find(std::to_string(Id(sensor))), std::string::npos);
    EXPECT_EQ(sensor->SetName(BString("x").get()), E_INVALIDARG);
}

// DeleteChild accepts only direct children. The panel is the driver's grandchild, so it is
// refused; null gives E_POINTER. Afterwards the folder still holds the panel.
TEST_F(PlatformTest, DeleteChildRefusesAnObjectThatIsNotItsChild) {
    auto driver = NewRoot(261);
    auto folder = CreateChild(driver, 43);
    auto panel = CreateChild(folder, 5, 1);
    EXPECT_EQ(driver->DeleteChild(panel.Get()), E_INVALIDARG);
    EXPECT_EQ(driver->DeleteChild(nullptr), E_POINTER);
    EXPECT_EQ(Children(folder), std::vector<std::int32_t>{Id(panel)});
}

// Until set, net key 1 of a driver, and of anything below it, is the driver's id, and net key 2 is
// 0. An object with no driver above it has 0 for both. After SetNetKeys on the driver, the panel
// answers 40 and 2. The driver's context key is not inherited.
TEST_F(PlatformTest, NetKeysAreTheDriversPairUnlessSet) {
    auto driver = NewRoot(261);
    auto folder = CreateChild(driver, 43);
    auto panel = CreateChild(folder, 5, 7);
    auto loose = NewRoot(5);
    const struct {
        const char* label;
        ComPtr<IKSubDevice> object;
        std::int32_t key1, key2;
    } before[] = {{"driver", driver, Id(driver), 0},
                  {"panel below it", panel, Id(driver), 0},
                  {"object below no driver", loose, 0, 0}};
    for (const auto& c : before) {
        SCOPED_TRACE(c.label);
        std::int32_t key1 = -9, key2 = -9;
        EXPECT_EQ(c.object->GetNetKey1(&key1), S_OK);
        EXPECT_EQ(c.object->GetNetKey2(&key2), S_OK);
        EXPECT_EQ(key1, c.key1);
        EXPECT_EQ(key2, c.key2);
    }
    m_store->SetNetKeys(Id(driver), 40, 2);
    m_store->SetContextKey(Id(driver), 77);
    std::int32_t key1 = 0, key2 = 0, context = 0;
    EXPECT_EQ(panel->GetNetKey1(&key1), S_OK);
    EXPECT_EQ(panel->GetNetKey2(&key2), S_OK);
    EXPECT_EQ(driver->GetContextKey(&context), S_OK);
    EXPECT_EQ(key1, 40);
    EXPECT_EQ(key2, 2);
    EXPECT_EQ(context, 77);
    EXPECT_EQ(panel->GetContextKey(&context), S_OK);
    EXPECT_EQ(context, 0) << "context keys are per object";
}

// Each setter writes through to the object's stored row. UpdateObject stamps updated_at, and
// NotifyConfigSaved(5, -1) records context 5 with saved stored as 1.
TEST_F(PlatformTest, LinkStateFolderInitAndUpdatesAreRecorded) {
    auto driver = NewRoot(261);
    auto sensor = NewRoot(6);
    EXPECT_EQ(sensor->SetLinkState(2), S_OK);
    EXPECT_EQ(m_store->GetObject(Id(sensor)).linkState, 2);
    EXPECT_EQ(driver->InitFolder(0), S_OK);
    EXPECT_EQ(m_store->GetObject(Id(driver)).folderInit, 0);
    EXPECT_EQ(driver->ReleaseObject(), S_OK);
    EXPECT_EQ(m_directory->UpdateObject(driver.Get()), S_OK);
    EXPECT_EQ(CountRows("SELECT count(*) FROM objects WHERE id = ? AND updated_at IS NOT NULL",
                        Id(driver)),
              1);
    EXPECT_EQ(m_directory->NotifyConfigSaved(5, -1), S_OK);
    EXPECT_EQ(CountRows("SELECT count(*) FROM config_saves WHERE context = ? AND saved = 1", 5), 1);
}

// GetObjectsOfType orders by id, not by name: "B", created first, comes before "A".
TEST_F(PlatformTest, DirectoryListsObjectsByTypeAndFiltersDriverObjects) {
    auto first = NewRoot(261, "B");
    auto panel = NewRoot(5);
    auto second = NewRoot(261, "A");
    ComPtr<IKUnknownList> drivers;
    ASSERT_EQ(m_directory->GetObjectsOfType(261, drivers.GetAddressOf()), S_OK);
    EXPECT_EQ(Ids(drivers.Get()), (std::vector<std::int32_t>{Id(first), Id(second)}));

    ComPtr<IUnknown> all;
    ASSERT_EQ(m_directory->GetAllObjects(all.GetAddressOf()), S_OK);
    EXPECT_EQ(Ids(all.Get()), (std::vector<std::int32_t>{Id(first), Id(panel), Id(second)}));

    // The filter keeps the driver objects of the list, in id order, whatever
    // order the list had.
    auto filter = m_directory.As<IKObjectListFilter>();
    ASSERT_TRUE(filter);
    std::vector<ComPtr<IUnknown>> items = {second.As<IUnknown>(), panel.As<IUnknown>(),
                                           first.As<IUnknown>()};
    // The list is built in reverse id order. FilterList with 26 keeps only the two type-261
    // objects and sorts them by id; 3 is refused with E_INVALIDARG.
    auto mixed = MakeComObject<platform::TObjectList, IKUnknownList>(m_store, items);
    ComPtr<IKUnknownList> shown;
    ASSERT_EQ(filter->FilterList(mixed.Get(), 26, shown.GetAddressOf()), S_OK);
    EXPECT_EQ(Ids(shown.Get()), (std::vector<std::int32_t>{Id(first), Id(second)}));
    EXPECT_EQ(filter->FilterList(mixed.Get(), 3, shown.GetAddressOf()), E_INVALIDARG);
}

// With one child, only index 0 is valid. Both failing GetItem calls leave the output null.
TEST_F(PlatformTest, ListsAnswerOutOfRangeIndexesWithAnError) {
    auto driver = NewRoot(261);
    CreateChild(driver, 42, 1);
    ComPtr<IKUnknownList> children;
    ASSERT_EQ(driver->GetChildren(children.GetAddressOf()), S_OK);
    ComPtr<IUnknown> item;
    EXPECT_EQ(children->GetItem(1, item.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(children->GetItem(-1, item.GetAddressOf()), E_INVALIDARG);
    EXPECT_FALSE(item);
    EXPECT_EQ(children->GetItem(0, item.GetAddressOf()), S_OK);
    EXPECT_TRUE(item.As<IKSubDevice>());
}
