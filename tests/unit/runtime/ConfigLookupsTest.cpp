// The folder lookups over the platform's configuration objects.
#include "config/ConfigLookups.h"
#include "RuntimeFixture.h"

namespace {

// The store behind m_store is the fixture's in-memory platform, so objects and links can be
// created directly.
class ConfigLookupsTest : public RuntimeTest {
protected:
    // Creates a row in the store with an optional parent, type and number, and returns the
    // interface Find gives for its id.
    ComPtr<IKSubDevice> NewObject(std::int32_t type, std::optional<std::int32_t> parent = {},
                                  std::int32_t number = 0) {
        return Find(m_store->CreateObject(parent, type, number));
    }
    // A failing GetId marks the test failed and yields 0.
    static std::int32_t IdOf(IKSubDevice* object) {
        std::int32_t id = 0;
        EXPECT_EQ(object->GetId(&id), S_OK);
        return id;
    }
    // Walks the list by index from 0, so comparisons below check the list's order as well as its
    // contents.
    static std::vector<std::int32_t> IdsOf(IKUnknownList* list) {
        std::vector<std::int32_t> ids;
        for (std::int32_t i = 0; i < config::ListCount(list); ++i)
            ids.push_back(IdOf(config::ListItemAsSubDevice(list, i).Get()));
        return ids;
    }
};

// Children come back a then b, as created, not sorted by number. Kind 7 has no link, so the answer
// is empty.
TEST_F(ConfigLookupsTest, ChildListByTypeAnswersTheChildrenOfTheOneLinkedFolder) {
    auto driver = NewObject(261);
    auto folder = NewObject(43);
    const std::int32_t folderId = IdOf(folder.Get());
    m_store->AddLink(IdOf(driver.Get()), 6, folderId);
    const std::int32_t a = m_store->CreateObject(folderId, 5, 1);
    const std::int32_t b = m_store->CreateObject(folderId, 5, 0);

    EXPECT_EQ(IdsOf(config::GetChildListByType(driver.Get(), 6).Get()),
              (std::vector<std::int32_t>{a, b}));
    EXPECT_FALSE(config::GetChildListByType(driver.Get(), 7));
}

TEST_F(ConfigLookupsTest, TwoFoldersUnderOneKindAnswerEmptyWithOneLogLine) {
    auto driver = NewObject(261);
    const std::int32_t driverId = IdOf(driver.Get());
    for (int i = 0; i < 2; ++i) {
        const std::int32_t folder = m_store->CreateObject(std::nullopt, 43);
        m_store->CreateObject(folder, 5, i);
        m_store->AddLink(driverId, 6, folder);
    }

    // With two folders linked under one kind, the lookup answers empty rather than picking one.
    EXPECT_FALSE(config::GetChildListByType(driver.Get(), 6));
    const std::string line =
        "GetChildListByType: Error: число элементов более 1. SDN=" + std::to_string(driverId) +
        ", Type=6";
    const std::string log = DriverLog();
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // find and rfind agree only when the line occurs exactly once.
    EXPECT_EQ(log.find(line), log.rfind(line));
}

// Children are matched by their number field among the panel's direct children. A missing number
// yields an empty pointer.
TEST_F(ConfigLookupsTest, NumberedChildIsFoundOrCreatedOnce) {
    auto panel = NewObject(5);
    const std::int32_t panelId = IdOf(panel.Get());
    const std::int32_t line1 = m_store->CreateObject(panelId, 43, 1);
    const std::int32_t zones = m_store->CreateObject(panelId, 43, 4);

    EXPECT_EQ(IdOf(config::FindNumberedChild(panel.Get(), 4).Get()), zones);
    EXPECT_EQ(IdOf(config::FindNumberedChild(panel.Get(), 1).Get()), line1);
    EXPECT_FALSE(config::FindNumberedChild(panel.Get(), 2));

    // A created child gets type 43, the asked number, the panel as parent and folder flag -1.
    auto created = config::GetOrCreateNumberedChild(panel.Get(), 2);
    ASSERT_TRUE(created);
    const platform::TObjectRow row = m_store->GetObject(IdOf(created.Get()));
    EXPECT_EQ(row.type, 43);
    EXPECT_EQ(row.number, 2);
    EXPECT_EQ(row.parentId, panelId);
    EXPECT_EQ(row.folderFlag, -1);

    // The second call finds the child made by the first, so the panel keeps three children: line1,
    // zones and the created one.
    EXPECT_EQ(IdOf(config::GetOrCreateNumberedChild(panel.Get(), 2).Get()), row.id);
    EXPECT_EQ(m_store->Children(panelId).size(), 3u);
}

// Unlike the numbered child, this folder has no parent row. It gets folder flag 0 and is reached
// through a kind-6 link from the driver.
TEST_F(ConfigLookupsTest, KindChildIsCreatedOnceAndLinkedUnderTheKind) {
    auto driver = NewObject(261);
    const std::int32_t driverId = IdOf(driver.Get());

    auto first = config::GetOrCreateKindChild(6, driver.Get());
    ASSERT_TRUE(first);
    const platform::TObjectRow row = m_store->GetObject(IdOf(first.Get()));
    EXPECT_EQ(row.type, 43);
    EXPECT_EQ(row.folderFlag, 0);
    const auto links = m_store->LinksOf(driverId, 6);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].childId, row.id);

    // The second call reuses the linked folder and adds no further link.
    EXPECT_EQ(IdOf(config::GetOrCreateKindChild(6, driver.Get()).Get()), row.id);
    EXPECT_EQ(m_store->LinksOf(driverId, 6).size(), 1u);
}

// When two folders are linked under the kind, the first linked one is returned, whereas
// GetChildListByType answers empty in that case.
TEST_F(ConfigLookupsTest, KindChildTakesTheFirstOfSeveral) {
    auto driver = NewObject(261);
    const std::int32_t driverId = IdOf(driver.Get());
    const std::int32_t first = m_store->CreateObject(std::nullopt, 43);
    const std::int32_t second = m_store->CreateObject(std::nullopt, 43);
    m_store->AddLink(driverId, 6, first);
    m_store->AddLink(driverId, 6, second);

    EXPECT_EQ(IdOf(config::GetOrCreateKindChild(6, driver.Get()).Get()), first);
}

// Once the driver's row is gone, the platform call fails and the lookups throw EOleException
// instead of answering empty.
TEST_F(ConfigLookupsTest, AFailingPlatformCallRaisesToTheCaller) {
    auto driver = NewObject(261);
    m_store->DeleteObject(IdOf(driver.Get()));
    EXPECT_THROW(config::GetChildListByType(driver.Get(), 6), EOleException);
    EXPECT_THROW(config::FindNumberedChild(driver.Get(), 1), EOleException);
}

} // namespace
