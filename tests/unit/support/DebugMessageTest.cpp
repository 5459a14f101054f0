/*
 * Checks how SendDebugMessage and SendDebugMessageFmt hand a record to a debug service, and when
 * they create anything at all. SetUp installs CountingCreate as the creator, so every test can
 * count creation attempts, including failed ones. It also empties the shared store g_received,
 * which OldService fills. TearDown puts the previous creator back, revokes any in-process class
 * registration, leaves the COM runtime and reloads the debug switch. Each test either relies on
 * the switch's default or writes the DebugMode registry value and reloads it before sending.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ScratchEnvironment.h"
#include "com/ComObject.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "com/Registry.h"
#include "host/korvath/DravikDebug.h"
#include "support/DebugMessage.h"

namespace {

// Raised by CountingCreate on every attempt; atomic because one test sends from a separate thread.
std::atomic<int> g_creations{0};

// Counts creation attempts and then creates for real.
HRESULT CountingCreate(REFCLSID clsid, IUnknown* outer, std::uint32_t clsctx, REFIID iid,
                       void** object) {
    // Counting comes before the real call, so attempts that fail are counted too; the six-attempt
    // expectations depend on this.
    ++g_creations;
    return CoCreateInstance(clsid, outer, clsctx, iid, object);
}

// A service of the older kind (IDravikDebug only), registered in-process under
// the service's class id, that keeps what it was sent.
struct Received {
    // DebugEvent and every test body take this lock before touching the vectors below.
    std::mutex lock;
    // Parallel vectors: entry i of each holds one field of the i-th DebugEvent call.
    std::vector<std::string> texts;
    std::vector<std::string> libraries;
    std::vector<std::int32_t> reserved;
    std::vector<std::int32_t> extras;
};
Received g_received;

// Stores each event's fields, converting the UTF-16 text and library name to UTF-8 so tests can
// compare plain strings, and always reports S_OK.
class OldService final : public ComObject<IDravikDebug> {
public:
    HRESULT DebugEvent(TDDebugEvent event) override {
        std::lock_guard guard(g_received.lock);
        g_received.texts.push_back(BString(std::u16string_view(event.Text)).utf8());
        g_received.libraries.push_back(BString(std::u16string_view(event.LibraryName)).utf8());
        g_received.reserved.push_back(event.Reserved);
        g_received.extras.push_back(event.ExtraValue);
        return S_OK;
    }
};

// Fails its first `failures` CreateInstance calls with E_OUTOFMEMORY and then gives out a new
// OldService on every call; aggregation is refused.
class OldServiceFactory final : public ComObject<IClassFactory> {
public:
    explicit OldServiceFactory(int failures) : m_failures(failures) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // Post-decrement compares before decrementing: with 2, the values 2 and 1 fail and 0
        // succeeds, so AttemptsStopAtTheFirstSuccess sees 3 attempts; after that the counter goes
        // negative and every call succeeds.
        if (m_failures-- > 0)
            return E_OUTOFMEMORY;
        return MakeComObject<OldService, IDravikDebug>()->QueryInterface(iid, object);
    }
    HRESULT LockServer(std::int32_t) override { return S_OK; }

private:
    std::atomic<int> m_failures;
};

class DebugMessageTest : public ScratchEnvironment {
protected:
    void SetUp() override {
        ScratchEnvironment::SetUp();
        // A multithreaded apartment is entered before any message is sent; CoUninitialize in
        // TearDown balances it.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        g_creations = 0;
        // The creator that was in place is kept so that TearDown can restore it.
        m_previous = support::SetDebugObjectCreator(&CountingCreate);
        std::lock_guard guard(g_received.lock);
        g_received.texts.clear();
        g_received.libraries.clear();
        g_received.reserved.clear();
        g_received.extras.clear();
    }
    void TearDown() override {
        support::SetDebugObjectCreator(m_previous);
        // Without the revoke, a factory registered by one test would still answer the next test's
        // creations.
        com::RevokeInProcessClass(CLSID_CoDravikDebug);
        CoUninitialize();
        com::TakeErrorText();
        ScratchEnvironment::TearDown();
        // Runs after the scratch environment is gone, so the cached switch is read again instead
        // of keeping a value a test wrote.
        support::ReloadDebugMode();
    }

    static std::optional<RegistryKey> DebugKey() {
        return RegistryKey::Open(RegistryRoot::LocalMachine, "Software\\Orvessa\\DDebug", true);
    }

    support::DebugObjectCreator m_previous = nullptr;
};

} // namespace

// With no registry key the switch is on. With no service registered, each message costs six
// attempts and the call still returns. The second message adds six more (6 to 12), so nothing
// about the failure is remembered between calls.
TEST_F(DebugMessageTest, WithoutTheServiceSixAttemptsAreMadeAndTheCallReturns) {
    ASSERT_TRUE(support::ReloadDebugMode()); // no key at all: on
    SendDebugMessage(12, "Write on COM-port failed!", 0);
    EXPECT_EQ(g_creations, 6);
    SendDebugMessageFmt(192, "An error has occurred in TDrvsNodeData.GetData", 0);
    EXPECT_EQ(g_creations, 12);
}

// DebugMode 0 switches both send forms off before any creation is attempted.
TEST_F(DebugMessageTest, SwitchOffCreatesNothing) {
    ASSERT_TRUE(DebugKey()->WriteInteger("DebugMode", 0));
    ASSERT_FALSE(support::ReloadDebugMode());
    SendDebugMessage(12, "Write on COM-port failed!", 0);
    SendDebugMessageFmt(192, "An error has occurred in %s", "TDrvsNodeData.GetData", 0);
    EXPECT_EQ(g_creations, 0);
}

// A missing value means on, and reading it does not write it back. Among string values, only those
// that read as the number zero switch the sender off.
TEST_F(DebugMessageTest, SwitchIsOnUnlessANumberSaysOffAndIsNeverWritten) {
    ASSERT_TRUE(DebugKey()->WriteInteger("Other", 5)); // the key exists, the value does not
    EXPECT_TRUE(support::ReloadDebugMode());
    EXPECT_FALSE(DebugKey()->ValueExists("DebugMode"));

    struct Case {
        const char* stored;
        bool on;
    };
    // "dword:00000000" and "0" are off; "dword:00000001", "7" and a non-number like "yes" are on.
    for (const Case c : {Case{"dword:00000001", true}, Case{"dword:00000000", false},
                         Case{"7", true}, Case{"0", false}, Case{"yes", true}}) {
        ASSERT_TRUE(DebugKey()->WriteString("DebugMode", c.stored));
        EXPECT_EQ(support::ReloadDebugMode(), c.on) << c.stored;
    }
}

// One successful creation delivers the record: the text, DebugLibraryName(), Reserved 0, and the
// third argument (-7) as ExtraValue.
TEST_F(DebugMessageTest, OlderServiceGetsTheRecord) {
    ASSERT_TRUE(SUCCEEDED(com::RegisterInProcessClass(
        CLSID_CoDravikDebug, MakeComObject<OldServiceFactory, IClassFactory>(0).Get())));
    SendDebugMessage(12, "Write on COM-port failed!", -7);
    EXPECT_EQ(g_creations, 1);
    std::lock_guard guard(g_received.lock);
    EXPECT_EQ(g_received.texts, std::vector<std::string>{"Write on COM-port failed!"});
    EXPECT_EQ(g_received.libraries, std::vector<std::string>{support::DebugLibraryName()});
    EXPECT_EQ(g_received.reserved, std::vector<std::int32_t>{0});
    EXPECT_EQ(g_received.extras, std::vector<std::int32_t>{-7});
}

// Two failed creations, then success: 3 attempts. The arguments 5 and "Line1" fill %d and %s, and
// the trailing 3 becomes the extra value.
TEST_F(DebugMessageTest, AttemptsStopAtTheFirstSuccess) {
    ASSERT_TRUE(SUCCEEDED(com::RegisterInProcessClass(
        CLSID_CoDravikDebug, MakeComObject<OldServiceFactory, IClassFactory>(2).Get())));
    SendDebugMessageFmt(7, "panel %d of %s", 5, std::string("Line1"), 3);
    EXPECT_EQ(g_creations, 3);
    std::lock_guard guard(g_received.lock);
    EXPECT_EQ(g_received.texts, std::vector<std::string>{"panel 5 of Line1"});
    EXPECT_EQ(g_received.extras, std::vector<std::int32_t>{3});
}

// The new thread never calls CoInitializeEx, so all six creations fail and the message is dropped
// without any error reaching the caller.
TEST_F(DebugMessageTest, ThreadOutsideTheRuntimeLosesTheMessageQuietly) {
    std::thread([] { SendDebugMessage(12, "Write on COM-port failed!", 0); }).join();
    EXPECT_EQ(g_creations, 6);
}

// The library name is the test module's file name without directory or extension.
TEST_F(DebugMessageTest, LibraryNameIsThisModulesFileName) {
    EXPECT_EQ(support::DebugLibraryName(), "support_tests");
}

#ifdef KDEBUG_LIBRARY
// The real stand-in service, registered into the scratch registry.
TEST_F(DebugMessageTest, MessageReachesTheDebugService) {
    // Registers the real service library; KORVATH_DEBUG_SINK names the file it writes each record
    // to.
    ASSERT_TRUE(SUCCEEDED(com::RegisterServerLibrary(KDEBUG_LIBRARY))) << com::TakeErrorText();
    const std::string sink = file("debug.txt");
    setenv("KORVATH_DEBUG_SINK", sink.c_str(), 1);
    SendDebugMessage(12, "Write on COM-port failed!", 0);
    SendDebugMessageFmt(192, "An error has occurred in TDrvsNodeData.GetData", 0);
    SendDebugMessage(5, "Ошибка", -1);
    unsetenv("KORVATH_DEBUG_SINK");
    // Each of the three messages needs exactly one creation when delivery works.
    EXPECT_EQ(g_creations, 3);
    const std::string tid = std::to_string(::gettid());
    // The value field prints the extra value as a 32-bit unsigned number, so -1 appears as
    // 4294967295. The thread field is the id of the sending thread, which is this test's thread.
    EXPECT_EQ(ReadFile(sink),
              "support_tests[code=12 thread=" + tid + " value=0]: Write on COM-port failed!\n" +
                  "support_tests[code=192 thread=" + tid +
                  " value=0]: An error has occurred in TDrvsNodeData.GetData\n" +
                  "support_tests[code=5 thread=" + tid + " value=4294967295]: Ошибка\n");
}

// A sink in a missing directory makes delivery fail, and the sender then keeps creating new
// objects up to the same six attempts as when no service exists.
TEST_F(DebugMessageTest, ServiceThatCannotDeliverGetsSixAttempts) {
    ASSERT_TRUE(SUCCEEDED(com::RegisterServerLibrary(KDEBUG_LIBRARY))) << com::TakeErrorText();
    setenv("KORVATH_DEBUG_SINK", file("no/such/dir/debug.txt").c_str(), 1);
    SendDebugMessage(12, "Write on COM-port failed!", 0);
    unsetenv("KORVATH_DEBUG_SINK");
    EXPECT_EQ(g_creations, 6);
}
#endif
