/*
 * Exercises creating objects by class id. The Creation fixture registers the test component
 * library into a scratch registry after the base fixture has joined the thread, so every case
 * starts with the widget classes known. The cases cover: loading that library once for any number
 * of objects and threads; the failure statuses and their messages; unload checks through the
 * library's own DllCanUnloadNow; classes registered in process ahead of the registry; per-thread
 * joins through CoInitializeEx; and the keys that registration writes and removes.
 */
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "ComRuntimeFixture.h"
#include "com/ClassFactory.h"
#include "com/ComponentCategories.h"
#include "tests/unit/com/testlib/TestComponent.h"

namespace {

// No test registers this class id. One case expects it to be unknown, and the registration test
// uses it as the new owner of a program id.
constexpr CLSID kUnknownClass = MakeGuid("{9A1E0000-0000-4000-8000-0000000000A1}");

// Goes through OleCheck, so any failure throws EOleException and the test fails with its text
// instead of getting a null widget.
ComPtr<ITestWidget> CreateWidget(REFCLSID clsid = CLSID_TestWidget) {
    ComPtr<ITestWidget> widget;
    OleCheck(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ITestWidget::iid,
                              widget.GetVoidAddressOf()));
    return widget;
}

// Writes only the InprocServer32 default value, with no ThreadingModel or ProgID, to build classes
// the runtime must reject for one specific reason.
void RegisterInprocServer(REFCLSID clsid, const std::string& path) {
    auto key = RegistryKey::Open(RegistryRoot::LocalMachine,
                                 com::ClassKeyPath(clsid) + "\\InprocServer32", true);
    // An ASSERT here returns only from this helper; the calling test goes on, and its later
    // expectations report the result.
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->WriteString("", path));
}

class Creation : public ComRuntimeTest {
protected:
    void SetUp() override {
        ComRuntimeTest::SetUp();
        // TakeErrorText is evaluated only when the assertion fails, and then adds the
        // registration's reason to the message.
        ASSERT_EQ(com::RegisterServerLibrary(TestLibraryPath()), S_OK) << com::TakeErrorText();
    }
};

} // namespace

TEST_F(Creation, RegisteredClassGivesANewObjectEachTimeFromOneLoadedLibrary) {
    // The stored path may be spelled differently from the one given, so the check compares files
    // rather than strings.
    const auto registered = com::InprocServerPath(CLSID_TestWidget);
    ASSERT_TRUE(registered);
    EXPECT_TRUE(std::filesystem::equivalent(*registered, TestLibraryPath()));

    ComPtr<ITestWidget> first = CreateWidget();
    ComPtr<ITestWidget> second = CreateWidget();
    ComPtr<ITestWidget> plain = CreateWidget(CLSID_TestPlainWidget);
    ASSERT_TRUE(first && second && plain);
    // Distinct pointers and serials show that each call builds a new object.
    EXPECT_NE(first.Get(), second.Get());
    std::int32_t serial1 = 0, serial2 = 0;
    first->GetSerial(&serial1);
    second->GetSerial(&serial2);
    EXPECT_NE(serial1, serial2);

    // Equal anchors for both widgets and the plain class mean all three came from the same loaded
    // library.
    std::uint64_t anchor1 = 0, anchor2 = 0, anchor3 = 0;
    first->GetModuleAnchor(&anchor1);
    second->GetModuleAnchor(&anchor2);
    plain->GetModuleAnchor(&anchor3);
    EXPECT_EQ(anchor1, anchor2);
    EXPECT_EQ(anchor1, anchor3);
    // Exactly one entry in the runtime's list of loaded libraries is the test library, however
    // many objects were made.
    const auto loaded = com::LoadedLibraries();
    EXPECT_EQ(std::count_if(loaded.begin(), loaded.end(),
                            [](const std::string& path) {
                                return std::filesystem::equivalent(path, TestLibraryPath());
                            }),
              1);
}

TEST_F(Creation, ThreadsCreatingAtOnceShareOneLoadedLibrary) {
    std::vector<std::thread> threads;
    // Counts successful creations only: 4 threads times 20 attempts gives the 80 expected below.
    std::atomic<int> created{0};
    // Each thread writes only its own slot, and join comes before any read, so the slots need no
    // lock.
    std::vector<std::uint64_t> anchors(4);
    for (std::size_t i = 0; i < anchors.size(); ++i)
        threads.emplace_back([&, i] {
            // A thread must join itself; if its join fails it skips all 20 creations, which shows
            // up in the count of 80.
            if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
                return;
            for (int n = 0; n < 20; ++n) {
                ComPtr<ITestWidget> widget;
                if (SUCCEEDED(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER,
                                               ITestWidget::iid, widget.GetVoidAddressOf()))) {
                    widget->GetModuleAnchor(&anchors[i]);
                    ++created;
                }
            }
            CoUninitialize();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(created, 80);
    // All four threads saw one anchor, so creations running at once did not load separate copies
    // of the library.
    EXPECT_EQ(std::count(anchors.begin(), anchors.end(), anchors[0]), 4);
    // Rules out all four slots keeping their zero starting value, which would also pass the count
    // above.
    EXPECT_NE(anchors[0], 0u);
}

TEST_F(Creation, FailuresCarryTheirStatusAndReason) {
    const CLSID notServed = MakeGuid("{9A1E0000-0000-4000-8000-0000000000A2}");
    const CLSID missingLibrary = MakeGuid("{9A1E0000-0000-4000-8000-0000000000A3}");
    const CLSID noEntry = MakeGuid("{9A1E0000-0000-4000-8000-0000000000A4}");
    // Points at the real test library, which is expected not to serve this class id.
    RegisterInprocServer(notServed, TestLibraryPath());
    // A path inside the temporary directory that is never created.
    RegisterInprocServer(missingLibrary, m_dir.filePath("absent.so").toStdString());
    // The runtime library itself, expected to load but to offer no DllGetClassObject.
    RegisterInprocServer(noEntry, BinaryDirFile("libkcom.so"));

    struct Case {
        CLSID clsid;
        IUnknown* outer;
        std::uint32_t clsctx;
        HRESULT expected;
        // This text is searched for in the exception message. An empty reason matches any message,
        // so those cases check only the status.
        std::string reason; // part of the OleCheck message
    };
    // Any non-null outer asks for aggregation; the widget case expects that request refused with
    // CLASS_E_NOAGGREGATION.
    IUnknown* someOuter = reinterpret_cast<IUnknown*>(this); // never called
    // The CLSCTX_LOCAL_SERVER case asks for a registered in-process class without the in-process
    // context, so it expects not-registered; the CLSCTX_ALL case still reaches the library.
    const Case cases[] = {
        {kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG, "not registered"},
        {notServed, nullptr, CLSCTX_INPROC_SERVER, CLASS_E_CLASSNOTAVAILABLE,
         "ClassFactory cannot supply"},
        {missingLibrary, nullptr, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND,
         "absent.so: cannot open shared object file"},
        {noEntry, nullptr, CLSCTX_ALL, CO_E_ERRORINDLL, "has no DllGetClassObject"},
        {CLSID_TestWidget, nullptr, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG, ""},
        {CLSID_TestWidget, someOuter, CLSCTX_INPROC_SERVER, CLASS_E_NOAGGREGATION, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(GuidToString(c.clsid));
        // Starts non-null, so the check below proves a failing call clears the out pointer instead
        // of leaving it untouched.
        void* object = reinterpret_cast<void*>(1);
        const HRESULT hr = CoCreateInstance(c.clsid, c.outer, c.clsctx, IUnknown::iid, &object);
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(object, nullptr);
        try {
            // Every case is a failure status, so OleCheck must raise, and reaching the next line
            // counts as a failure.
            OleCheck(hr);
            ADD_FAILURE() << "OleCheck did not raise";
        } catch (const EOleException& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST_F(Creation, ErrorInformationSetInTheLibraryReachesOleCheck) {
    ComPtr<ITestWidget> widget = CreateWidget();
    // Non-ASCII text checks that the message crosses from the library as a BSTR and comes back
    // unchanged in what().
    const BString message("Датчик 7 не отвечает");
    const HRESULT hr = widget->Fail(message.get());
    EXPECT_EQ(hr, E_INVALIDARG);
    try {
        OleCheck(hr);
        FAIL() << "OleCheck did not raise";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.code(), E_INVALIDARG);
        EXPECT_STREQ(e.what(), "Датчик 7 не отвечает");
    }
}

TEST_F(Creation, LibraryCanUnloadOnlyWithoutObjectsFactoriesOrLocks) {
    ComPtr<ITestWidget> widget = CreateWidget();
    // RTLD_NOLOAD returns a handle only for a library that is already loaded; the reference it
    // takes is given back by the dlclose at the end.
    void* handle = dlopen(TestLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << "creation did not load the library";
    auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);

    // S_FALSE while the widget lives and S_OK once it is released: the library counts its own
    // objects.
    EXPECT_EQ(canUnload(), S_FALSE);
    widget = nullptr;
    EXPECT_EQ(canUnload(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid,
                               factory.GetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(canUnload(), S_FALSE); // a held factory points into the library
    // The lock keeps the library from unloading after the factory reference is dropped, until a
    // matching LockServer(0).
    factory->LockServer(1);
    factory = nullptr;
    EXPECT_EQ(canUnload(), S_FALSE);
    // A second factory is fetched only to undo the lock, and is released before the last check
    // because holding it would also give S_FALSE.
    ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid,
                               factory.GetVoidAddressOf()),
              S_OK);
    factory->LockServer(0);
    factory = nullptr;
    EXPECT_EQ(canUnload(), S_OK);
    dlclose(handle);
}

namespace {
// A class with only IUnknown, served from this test program rather than from a library.
class TLocalThing final : public ComObject<IUnknown> {};
} // namespace

TEST_F(Creation, InProcessClassesComeBeforeTheRegistryUntilRevoked) {
    const CLSID local = MakeGuid("{9A1E0000-0000-4000-8000-0000000000A5}");
    // The registry entry points at a missing library, so any success below shows the in-process
    // registration was used first.
    RegisterInprocServer(local, m_dir.filePath("absent.so").toStdString());
    com::ClassDescription description;
    description.clsid = local;
    // Static: a failed assertion must not leave the runtime a dangling factory.
    static com::ComObjectFactory<TLocalThing> factory(description);
    ASSERT_EQ(com::RegisterInProcessClass(local, &factory), S_OK);

    ComPtr<IUnknown> a, b;
    ASSERT_EQ(
        CoCreateInstance(local, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, a.GetVoidAddressOf()),
        S_OK);
    ASSERT_EQ(
        CoCreateInstance(local, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, b.GetVoidAddressOf()),
        S_OK);
    EXPECT_NE(a.Get(), b.Get());

    EXPECT_EQ(com::RevokeInProcessClass(local), S_OK);
    // A second revoke finds nothing to remove and answers S_FALSE instead of failing.
    EXPECT_EQ(com::RevokeInProcessClass(local), S_FALSE);
    // The objects are released before the unload check because they count against this module too.
    a = nullptr;
    b = nullptr;
    EXPECT_EQ(com::ModuleCanUnloadNow(), S_OK); // the runtime let go of the factory
    // With the class revoked, creation falls back to the registry entry and reports the missing
    // library.
    EXPECT_EQ(
        CoCreateInstance(local, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, a.GetVoidAddressOf()),
        CO_E_DLLNOTFOUND);
}

TEST(CreationThreads, OnlyJoinedThreadsCreateAndJoinsAreCountedPerThread) {
    // Runs on a fresh thread, which starts unjoined whatever the test runner's own thread has
    // done.
    std::thread([] {
        auto create = [] {
            ComPtr<ICatInformation> info;
            return CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                    ICatInformation::iid, info.GetVoidAddressOf());
        };
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(create(), CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoGetClassObject(CLSID_StdComponentCategoriesMgr, CLSCTX_INPROC_SERVER, nullptr,
                                   IClassFactory::iid, factory.GetVoidAddressOf()),
                  CO_E_NOTINITIALIZED);

        int dummy = 0;
        // The reserved first argument must be null; a rejected call joins nothing, as the next
        // line confirms.
        EXPECT_EQ(CoInitializeEx(&dummy, COINIT_MULTITHREADED), E_INVALIDARG);
        EXPECT_EQ(create(), CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // A repeated join in the same mode, extra flags aside, answers S_FALSE but still counts,
        // so two CoUninitialize calls are needed below.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE),
                  S_FALSE);
        // Asking for the other mode while joined fails and adds no join.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(create(), S_OK);
        CoUninitialize(); // one of two joins left: still a member
        EXPECT_EQ(create(), S_OK);
        CoUninitialize();
        EXPECT_EQ(create(), CO_E_NOTINITIALIZED);
        CoUninitialize();                                               // one too many does nothing
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); // mode free again
        EXPECT_EQ(create(), S_OK);
        CoUninitialize();
    }).join();
}

TEST_F(Creation, RegistrationWritesAndRemovesTheClassKeys) {
    const std::string widget = com::ClassKeyPath(CLSID_TestWidget);
    const std::string libid = GuidToString(LIBID_TestComponents);
    // These values come from the fixture's registration of the test library.
    EXPECT_EQ(ReadDefault(widget), "Test widget");
    EXPECT_EQ(ReadDefault(widget + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(ReadDefault(widget + "\\ProgID"), "KcomTest.Widget");
    EXPECT_EQ(ReadDefault(widget + "\\Version"), "1.0");
    EXPECT_EQ(ReadDefault(widget + "\\TypeLib"), libid);
    EXPECT_EQ(com::ClassIdOfProgId("KcomTest.Widget"), CLSID_TestWidget);
    EXPECT_EQ(ReadDefault("TypeLib\\" + libid + "\\1.0"), "KcomTest Library");
    // The type library's linux entry names the same file as the class's InprocServer32.
    EXPECT_EQ(ReadDefault("TypeLib\\" + libid + "\\1.0\\409\\linux"),
              com::InprocServerPath(CLSID_TestWidget));
    EXPECT_EQ(com::ClassIdOfProgId("KcomTest.PlainWidget"), CLSID_TestPlainWidget);
    // The plain widget is expected to have no Version subkey.
    EXPECT_FALSE(RegistryKey::KeyExists(RegistryRoot::LocalMachine,
                                        com::ClassKeyPath(CLSID_TestPlainWidget) + "\\Version"));

    // A program id taken over by another class is that class's to remove.
    com::ClassRegistration other;
    // Gives the plain widget's program id to another class. Removing the library's registration
    // must then leave that program id alone.
    other.clsid = kUnknownClass;
    other.libraryPath = "/elsewhere/libother.so";
    other.progId = "KcomTest.PlainWidget";
    com::RegisterClassKeys(other);

    // Passing false removes what the fixture's registration wrote.
    ASSERT_EQ(com::RegisterServerLibrary(TestLibraryPath(), false), S_OK);
    // The widget's program id is a top-level key, so its name is checked as a path of its own.
    for (const std::string& gone : {widget, com::ClassKeyPath(CLSID_TestPlainWidget),
                                    std::string("KcomTest.Widget"), "TypeLib\\" + libid})
        EXPECT_FALSE(RegistryKey::KeyExists(RegistryRoot::LocalMachine, gone)) << gone;
    EXPECT_EQ(com::ClassIdOfProgId("KcomTest.PlainWidget"), kUnknownClass);
    void* object = nullptr;
    // With the keys gone, creation reports the class as not registered.
    EXPECT_EQ(
        CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, &object),
        REGDB_E_CLASSNOTREG);
}

TEST_F(ComRuntimeTest, RegistrationThatCannotWriteFailsWithItsReason) {
    // A hive file that cannot be written: a directory in its place.
    ASSERT_TRUE(std::filesystem::create_directory(m_dir.filePath("machine.ini").toStdString()));
    // The failure comes back as E_FAIL, with its reason left for TakeErrorText.
    EXPECT_EQ(com::RegisterServerLibrary(TestLibraryPath()), E_FAIL);
    EXPECT_NE(com::TakeErrorText().find("Cannot"), std::string::npos);
}
