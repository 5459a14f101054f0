/*
 * Tests the serial component as a client meets it through the COM runtime. `SetUp` registers
 * `libkcomm.so` into a scratch registry, joins the multithreaded apartment and creates the
 * component by class id. A `PtyPair` plays the device on the master side, and
 * `comm::SetDevicePathOfPort` maps port 7 to the pty's slave path. The tests cover opening and
 * byte exchange, refusal of a held or missing device, default device names, and purging and
 * reading without waiting.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "com/ComPtr.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "components/comm/PortMap.h"
#include "host/korvath/KComm.h"
#include "tests/unit/comm/PtyPair.h"

namespace {

// `/proc/self/exe` resolves to the test binary, so libraries built beside it are found whatever
// the current directory is.
std::string LibraryBesideTest(const char* name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// The component as the driver meets it: registered in a scratch registry,
// created by class id on a thread that joined the runtime.
class CoCommTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KORVATH_REGISTRY_DIR", m_registry.path().toUtf8().constData(), 1);
        // Registration writes into the registry that `setenv` just selected, so the two steps must
        // stay in this order.
        ASSERT_EQ(com::RegisterServerLibrary(LibraryBesideTest("libkcomm.so")), S_OK);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CoCreateInstance(CLSID_CoComm, nullptr, CLSCTX_INPROC_SERVER, IComm::iid,
                                   m_comm.GetVoidAddressOf()),
                  S_OK);
    }
    // The component is released while the thread is still joined, before `CoUninitialize`.
    void TearDown() override {
        m_comm.Reset();
        CoUninitialize();
    }

    // Opens port 7 as the driver does; the status and last error after it.
    std::pair<std::int32_t, std::uint32_t> OpenPort7() {
        // Codes 5, 4, 4, 0 are the ones the `SerialCodes` tests list as the defaults, 9600 8N1.
        m_comm->SetPort(7);
        m_comm->SetBaudRate(5);
        m_comm->SetDataBits(4);
        m_comm->SetParity(4);
        m_comm->SetStopBits(0);
        ComPtr<ICommTimeOuts> timeOuts;
        OleCheck(m_comm->GetTimeOuts(timeOuts.GetAddressOf()));
        // A 50 ms interval and a 200 ms total bound each read, so a read that asks for more than
        // arrives ends instead of hanging.
        timeOuts->SetReadInterval(50);
        timeOuts->SetReadTotalMultiplier(0);
        timeOuts->SetReadTotalConstant(200);
        // -1 is the true value passed to `SetOpened`; `OleCheck` throws only on a failing HRESULT,
        // so a refused open is reported through the status and last error returned below.
        OleCheck(m_comm->SetOpened(-1));
        std::int32_t status = -1;
        m_comm->GetStatus(&status);
        return {status, GetLastError()};
    }

    QTemporaryDir m_registry;
    ComPtr<IComm> m_comm;
};

} // namespace

TEST_F(CoCommTest, OpensThePortTheMapNamesAndExchangesBytes) {
    PtyPair pty;
    // The mapping must exist before `OpenPort7`, which looks port 7 up when it opens.
    ASSERT_TRUE(comm::SetDevicePathOfPort(7, pty.slavePath()));
    EXPECT_EQ(OpenPort7(), std::make_pair(3, 0u));
    std::int16_t opened = 0;
    m_comm->GetOpened(&opened);
    EXPECT_NE(opened, 0);

    const std::uint8_t frame[] = {0x10, 0x93, 0x00, 0x01};
    std::int16_t ok = 0;
    ASSERT_EQ(m_comm->Write(frame, 4, &ok), S_OK);
    EXPECT_NE(ok, 0);
    std::uint8_t seen[4] = {};
    // Reading the master side shows what the component put on the line.
    ASSERT_EQ(::read(pty.master(), seen, 4), 4);
    EXPECT_EQ(seen[1], 0x93);

    pty.Send({0x10, 0x13, 0x01});
    std::uint8_t buffer[250];
    std::int32_t count = 0;
    // Only 3 of the 250 bytes asked for arrive, so the read ends through the time-outs set by
    // `OpenPort7` and reports 3.
    ASSERT_EQ(m_comm->Read(buffer, 250, &count, &ok), S_OK);
    EXPECT_EQ(count, 3);

    m_comm->SetOpened(0);
    m_comm->GetOpened(&opened);
    EXPECT_EQ(opened, 0);
}

TEST_F(CoCommTest, HeldDeviceGivesAccessDeniedAndMissingOneAnotherError) {
    PtyPair pty;
    comm::SetDevicePathOfPort(7, pty.slavePath());
    // A second component object opens port 7 first and keeps it open, so the fixture's own open
    // finds the device held.
    ComPtr<IComm> holder;
    ASSERT_EQ(CoCreateInstance(CLSID_CoComm, nullptr, CLSCTX_INPROC_SERVER, IComm::iid,
                               holder.GetVoidAddressOf()),
              S_OK);
    holder->SetPort(7);
    ASSERT_EQ(holder->SetOpened(-1), S_OK);

    // Status 1 with last error 5 is the access-denied result the test name refers to.
    EXPECT_EQ(OpenPort7(), std::make_pair(1, 5u));

    // The map now names a path that does not exist; the test requires only that this outcome
    // differs from both success and access denied.
    comm::SetDevicePathOfPort(7, "/dev/no-such-serial-device");
    const auto [status, lastError] = OpenPort7();
    EXPECT_NE(status, 3);
    EXPECT_NE(lastError, 5u);
}

// No mapping is written in this fresh registry, so port n maps to `/dev/ttyS` with number n−1 (1
// gives ttyS0, 12 gives ttyS11).
TEST_F(CoCommTest, UnmappedPortNumberMeansTtyS) {
    EXPECT_EQ(comm::DevicePathOfPort(1), "/dev/ttyS0");
    EXPECT_EQ(comm::DevicePathOfPort(12), "/dev/ttyS11");
}

// What has arrived before a request is thrown away (and shown to the
// caller), without waiting; a read under Windows' "return at once" time-outs
// (interval MAXDWORD, no totals) does not wait either.
TEST_F(CoCommTest, InputIsPurgedAndReadAtOnceWithoutWaiting) {
    PtyPair pty;
    ASSERT_TRUE(comm::SetDevicePathOfPort(7, pty.slavePath()));
    ASSERT_EQ(OpenPort7(), std::make_pair(3, 0u));
    ComPtr<ICommTimeOuts> timeOuts;
    OleCheck(m_comm->GetTimeOuts(timeOuts.GetAddressOf()));
    // Long enough that "did not wait" holds however busy the machine is.
    timeOuts->SetReadTotalConstant(3000);
    // `As` asks the same object for its `ICommLine` interface, which holds `PurgeInput`.
    ComPtr<ICommLine> line = m_comm.As<ICommLine>();
    ASSERT_TRUE(line);
    std::uint8_t kept[2] = {};
    std::int32_t count = -1;
    const auto timed = [](auto&& call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::steady_clock::now() - start;
    };

    // Nothing waiting: nothing thrown away, at once.
    EXPECT_LT(timed([&] { ASSERT_EQ(line->PurgeInput(kept, 2, &count), S_OK); }),
              std::chrono::milliseconds(1500));
    EXPECT_EQ(count, 0);

    pty.Send({0x10, 0x13, 0x6B, 0x01, 0x00});
    // The kernel moves the bytes to the slave side on its own schedule; without this wait
    // `PurgeInput` could find fewer than 5.
    ASSERT_TRUE(pty.WaitUntilReadable(5));
    ASSERT_EQ(line->PurgeInput(kept, 2, &count), S_OK);
    // The count covers all 5 bytes discarded, while `kept` holds only the first 2 because its
    // capacity is 2.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(kept[0], 0x10);
    EXPECT_EQ(kept[1], 0x13);
    // A null count gives `E_POINTER`, and a null buffer is refused only when its size is nonzero.
    EXPECT_EQ(line->PurgeInput(kept, 2, nullptr), E_POINTER);
    EXPECT_EQ(line->PurgeInput(nullptr, 2, &count), E_INVALIDARG);
    ASSERT_EQ(line->PurgeInput(nullptr, 0, &count), S_OK);
    EXPECT_EQ(count, 0);

    // -1 is MAXDWORD when read as unsigned 32-bit; with both totals at zero this is the
    // return-at-once setting.
    timeOuts->SetReadInterval(-1);
    timeOuts->SetReadTotalConstant(0);
    std::uint8_t buffer[250];
    std::int16_t ok = 0;
    EXPECT_LT(timed([&] { ASSERT_EQ(m_comm->Read(buffer, 250, &count, &ok), S_OK); }),
              std::chrono::milliseconds(1500));
    EXPECT_EQ(count, 0);
    // An empty immediate read still reports success.
    EXPECT_NE(ok, 0);
    pty.Send({0x01, 0x02, 0x03});
    ASSERT_TRUE(pty.WaitUntilReadable(3));
    ASSERT_EQ(m_comm->Read(buffer, 250, &count, &ok), S_OK);
    EXPECT_EQ(count, 3);

    // A closed port has nothing to throw away.
    m_comm->SetOpened(0);
    // The byte arrives after the port is closed, so the purge discards nothing.
    pty.Send({0x04});
    ASSERT_EQ(line->PurgeInput(kept, 2, &count), S_OK);
    EXPECT_EQ(count, 0);
}
