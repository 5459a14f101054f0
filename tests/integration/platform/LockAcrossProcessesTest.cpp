// Configuration locks between processes: a lock one process holds is refused
// to another, with a message naming the holder, until it is released or the
// holder ends (however it ends).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>

#include "HostProcess.h"
#include "platform/store/Database.h"
#include "platform/store/PlatformStore.h"

using hosttest::TRunningProcess;
using platform::TDatabase;
using platform::TPlatformStore;

// The database is created fresh in a temporary directory before any holder process is started on
// it; m_store is this test process's own contender for the locks.
class LockAcrossProcessesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_db = m_dir.filePath("locks.db").toStdString();
        m_store = std::make_unique<TPlatformStore>(
            TDatabase::Open(m_db, TDatabase::OpenMode::CreateOrUpgrade));
    }

    // Starts a holder of lock 261 on the same database and reads its first line within ReadLine's
    // default timeout. It uses EXPECT because ASSERT cannot be used in a function returning a
    // value, and callers check the line themselves.
    std::unique_ptr<TRunningProcess> StartHolder(std::string& firstLine) {
        auto holder = std::make_unique<TRunningProcess>(LOCK_HOLDER_PATH,
                                                        std::vector<std::string>{m_db, "261"});
        EXPECT_TRUE(holder->ReadLine(firstLine));
        return holder;
    }

    QTemporaryDir m_dir;
    std::string m_db;
    std::unique_ptr<TPlatformStore> m_store;
};

TEST_F(LockAcrossProcessesTest, AHeldLockIsRefusedUntilItsHolderIsKilled) {
    std::string line;
    auto holder = StartHolder(line);
    // rfind with position 0 is a starts-with test.
    ASSERT_EQ(line.rfind("locked ", 0), 0u) << line;

    const auto refused = m_store->AcquireLock(261);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("process " + std::to_string(holder->Pid())), std::string::npos)
        << refused.message;
    EXPECT_NE(refused.message.find("platform_lock_h"), std::string::npos) << refused.message;
    // Lock 262 differs from the held 261, so refusal applies per lock number.
    EXPECT_TRUE(m_store->AcquireLock(262).ok) << "other lock numbers stay free";

    // Killed: no chance to clean up, the lock is still freed.
    EXPECT_EQ(holder->Stop(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(m_store->AcquireLock(261).ok);
}

TEST_F(LockAcrossProcessesTest, ASecondProcessIsRefusedAndGetsTheLockOnceReleased) {
    std::string first;
    auto holder = StartHolder(first);
    ASSERT_EQ(first.rfind("locked ", 0), 0u) << first;

    std::string second;
    auto contender = StartHolder(second);
    EXPECT_EQ(second.rfind("refused Lock 261 is held by ", 0), 0u) << second;
    EXPECT_NE(second.find(std::to_string(holder->Pid())), std::string::npos) << second;
    // The contender's exit code is ignored; only its refusal line mattered.
    contender->Stop(SIGTERM);

    // The holder releases it while it keeps running.
    const ssize_t sent = write(holder->StdinFd(), "release\n", 8);
    ASSERT_EQ(sent, 8);
    std::string answer;
    // Waiting for "released" ensures the release has happened before the next holder starts, so
    // the third start does not race it.
    ASSERT_TRUE(holder->ReadLine(answer));
    EXPECT_EQ(answer, "released");
    std::string third;
    auto next = StartHolder(third);
    EXPECT_EQ(third.rfind("locked ", 0), 0u) << third;
}

TEST_F(LockAcrossProcessesTest, AHolderThatEndsNormallyFreesItsLock) {
    std::string line;
    auto holder = StartHolder(line);
    ASSERT_EQ(line.rfind("locked ", 0), 0u) << line;
    // Closing stdin ends the holder's command loop, which must then exit with 0 and give the lock
    // up.
    holder->CloseStdin();
    EXPECT_EQ(holder->Wait(), 0);
    EXPECT_TRUE(m_store->AcquireLock(261).ok);
}
