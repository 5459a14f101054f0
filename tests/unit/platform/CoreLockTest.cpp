// The core's services: database link, shell, and configuration locks within
// one process (across processes: tests/integration/platform).
#include "PlatformFixture.h"
#include "platform/ProcessInfo.h"

TEST_F(PlatformTest, DatabaseLinkIsConnectedWhileTheDatabaseIsOpen) {
    ComPtr<IKDatabaseLink> link;
    ASSERT_EQ(m_core->GetDatabaseLink(link.GetAddressOf()), S_OK);
    std::int16_t connected = 0;
    EXPECT_EQ(link->IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, -1);
    m_store->Database().Close();
    EXPECT_EQ(link->IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, 0);
    ComPtr<IKSubDevice> object;
    EXPECT_EQ(m_directory->FindObject(1, object.GetAddressOf()), E_FAIL);
    EXPECT_NE(com::TakeErrorText().find("closed"), std::string::npos);
}

TEST_F(PlatformTest, ShellHasNoMainWindowAndRecordsTheModalState) {
    ComPtr<IKShell> shell;
    ASSERT_EQ(m_core->GetShell(shell.GetAddressOf()), S_OK);
    std::uintptr_t window = 99;
    EXPECT_EQ(shell->GetMainWindow(&window), S_OK);
    EXPECT_EQ(window, 0u);

    EXPECT_EQ(shell->SetModalState(-1), S_OK);
    EXPECT_EQ(m_core->Shell().modal, -1);
    ComPtr<IKShell> another;
    ASSERT_EQ(m_core->GetShell(another.GetAddressOf()), S_OK);
    EXPECT_EQ(another->SetModalState(0), S_OK);
    EXPECT_EQ(m_core->Shell().modal, 0);
    EXPECT_EQ(m_core->Shell().modalChanges, 2);
}

TEST_F(PlatformTest, ALockIsTakenOnceUntilReleased) {
    ComPtr<IUnknown> core(m_core->GetUnknown());
    auto source = core.As<IKLockSource>();
    ASSERT_TRUE(source) << "the core offers IKLockSource";
    ComPtr<IKLockManager> locks;
    ASSERT_EQ(source->GetLockManager(locks.GetAddressOf()), S_OK);

    std::int32_t first = 0;
    std::int16_t ok = 0;
    BString message;
    ASSERT_EQ(locks->AcquireLock(261, &first, message.Out(), &ok), S_OK);
    EXPECT_EQ(ok, -1);
    EXPECT_TRUE(message.empty());

    std::int32_t second = 0;
    ASSERT_EQ(locks->AcquireLock(261, &second, message.Out(), &ok), S_OK);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(message.utf8().find("261"), std::string::npos) << message.utf8();
    EXPECT_NE(message.utf8().find(std::to_string(::getpid())), std::string::npos) << message.utf8();

    std::int32_t other = 0;
    ASSERT_EQ(locks->AcquireLock(5, &other, message.Out(), &ok), S_OK);
    EXPECT_EQ(ok, -1) << "locks of other numbers are separate";

    ASSERT_EQ(locks->ReleaseLock(first), S_OK);
    ASSERT_EQ(locks->ReleaseLock(first), S_OK); // released already: nothing to do
    ASSERT_EQ(locks->AcquireLock(261, &second, message.Out(), &ok), S_OK);
    EXPECT_EQ(ok, -1);
    EXPECT_NE(second, first) << "lock ids are not reused";
}

TEST_F(PlatformTest, LocksOfAStoreAreFreedWithIt) {
    // A second store on the fixture's database (the alias keeps it alive).
    auto other = std::make_shared<platform::TPlatformStore>(
        std::shared_ptr<platform::TDatabase>(m_store, &m_store->Database()));
    ASSERT_TRUE(other->AcquireLock(261).ok);
    EXPECT_FALSE(m_store->AcquireLock(261).ok);
    other.reset();
    EXPECT_TRUE(m_store->AcquireLock(261).ok);
}

TEST_F(PlatformTest, ALockWhoseHolderIsGoneIsFree) {
    // A holder with this process's id but another start time: the id was
    // reused after the holder ended.
    const platform::TProcessIdentity self = platform::CurrentProcess();
    m_store->Database()
        .Prepare("INSERT INTO locks (lock_number, pid, start_time, boot_id, holder, acquired_at) "
                 "VALUES (261, ?, ?, ?, 'ghost', 45000.0)")
        .Bind(1, std::int64_t(self.pid))
        .Bind(2, std::int64_t(self.startTime + 1))
        .Bind(3, self.bootId)
        .Run();
    EXPECT_TRUE(m_store->AcquireLock(261).ok);
    // And one from before the last boot.
    m_store->Database()
        .Prepare("INSERT INTO locks (lock_number, pid, start_time, boot_id, holder, acquired_at) "
                 "VALUES (262, ?, ?, 'another boot', 'ghost', 45000.0)")
        .Bind(1, std::int64_t(self.pid))
        .Bind(2, std::int64_t(self.startTime))
        .Run();
    EXPECT_TRUE(m_store->AcquireLock(262).ok);
}
