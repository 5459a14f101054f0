// Leases of driver objects between hosts, on the SQLite platform in memory:
// each "host" is a TLeases with its machine and run identity on one
// database; a lapse is made by dating a lease back.
#include <gtest/gtest.h>

#include "platform/ProcessInfo.h"
#include "platform/store/Leases.h"
#include "platform/store/MachineName.h"
#include "platform/store/PlatformStore.h"

namespace {

using namespace platform;

class LeasesTest : public ::testing::Test {
protected:
    void DateBack(std::int32_t driverId, double seconds) {
        m_db->Prepare("UPDATE leases SET renewed_at = renewed_at - ? WHERE driver_id = ?")
            .Bind(1, seconds)
            .Bind(2, driverId)
            .Run();
    }

    std::shared_ptr<TDatabase> m_db = TDatabase::OpenMemory();
    TLeases m_north{*m_db, "north", "run-north"};
    TLeases m_south{*m_db, "south", "run-south"};
};

TEST_F(LeasesTest, ASecondHostIsRefusedUntilTheLeaseLapses) {
    ASSERT_TRUE(m_north.Take(7));
    EXPECT_TRUE(m_north.Take(7)); // its own, taken again
    EXPECT_FALSE(m_south.Take(7));
    EXPECT_EQ(m_south.LiveHolder(7)->machine, "north");

    // Renewed within the lapse: still refused.
    DateBack(7, double(kLeaseLapse.count()) - 1.0);
    EXPECT_EQ(m_north.Renew(), std::vector<std::int32_t>{7});
    EXPECT_FALSE(m_south.Take(7));

    // North stopped renewing: south takes it over, and north learns it lost it.
    DateBack(7, double(kLeaseLapse.count()) + 1.0);
    EXPECT_FALSE(m_north.LiveHolder(7));
    ASSERT_TRUE(m_south.Take(7));
    EXPECT_TRUE(m_north.Renew().empty());
    EXPECT_FALSE(m_north.Take(7));
}

TEST_F(LeasesTest, ReleasingFreesOnlyTheHostsOwnLeases) {
    ASSERT_TRUE(m_north.Take(1));
    ASSERT_TRUE(m_north.Take(2));
    ASSERT_TRUE(m_south.Take(3));
    m_south.Release(1); // not south's: nothing happens
    EXPECT_FALSE(m_south.Take(1));
    m_north.Release(1);
    EXPECT_TRUE(m_south.Take(1));
    m_north.ReleaseAll();
    EXPECT_TRUE(m_south.Take(2));
    EXPECT_EQ(m_south.Renew(), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(MachineNameTest, OnlyNamesSafeInFileNamesAreAccepted) {
    for (const char* good : {"north", "post-2", "gate_3.site", "A"})
        EXPECT_NO_THROW(CheckMachineName(good)) << good;
    for (const std::string& bad :
         {std::string(), std::string("../x"), std::string("a/b"), std::string(".hidden"),
          std::string("-n"), std::string("a b"), std::string(kMaxMachineName + 1, 'x')})
        EXPECT_THROW(CheckMachineName(bad), std::invalid_argument) << bad;
    EXPECT_NO_THROW(CheckMachineName(DefaultMachineName()));
}

} // namespace

namespace {

// A configuration lock holds across machines: another machine's process
// cannot be asked whether it runs, so its lock holds until that machine's
// host shows the machine restarted, or frees it itself.
TEST(MachineLocksTest, AnotherMachinesLockHoldsUntilThatMachineFreesIt) {
    const auto db = TDatabase::OpenMemory();
    TPlatformStore north(db), south(db);
    north.SetMachine("north");
    south.SetMachine("south");
    const TLockResult held = north.AcquireLock(5);
    ASSERT_TRUE(held.ok);
    const TLockResult refused = south.AcquireLock(5);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("on machine north"), std::string::npos) << refused.message;
    north.ReleaseLock(held.lockId);

    // East's configurator, in a boot of its own, holds lock 6.
    const auto plant = [&](const char* machine) {
        db->Prepare("INSERT INTO locks (lock_number, pid, start_time, boot_id, holder, "
                    "acquired_at, machine) VALUES (6, 1, 1, 'east-boot-1', 'cfg', 0, ?)")
            .Bind(1, machine)
            .Run();
    };
    plant("east");
    EXPECT_FALSE(south.AcquireLock(6).ok);
    // East's host reports from a later boot: the lock's holder is gone.
    db->Prepare("INSERT INTO hosts (machine, instance, pid, start_time, boot_id, started_at, "
                "reported_at) VALUES ('east', 'i', 1, 1, 'east-boot-2', ?, ?)")
        .Bind(1, WallSeconds())
        .Bind(2, WallSeconds())
        .Run();
    const TLockResult taken = south.AcquireLock(6);
    EXPECT_TRUE(taken.ok) << taken.message;
    south.ReleaseLock(taken.lockId);

    // A machine frees its own ended processes' locks for the others.
    plant("north");
    db->Prepare("UPDATE locks SET boot_id = ? WHERE lock_number = 6")
        .Bind(1, CurrentProcess().bootId)
        .Run();
    EXPECT_EQ(north.FreeLocksOfEndedProcesses(), 1);
    EXPECT_TRUE(south.AcquireLock(6).ok);
}

} // namespace
