/*
 * Loads the built driver library the way the platform does, so its COM entry points and
 * registration can be checked. Each test sets the registry and home variables to a fresh temporary
 * directory, starts COM, registers the library and gets the component categories manager. The
 * variables are set before COM starts so that registration goes to the scratch directory. The
 * tests create each class by id and read its type info, then list the driver category before and
 * after unregistering. They also follow DllCanUnloadNow while objects live and read the library's
 * exported symbols with nm.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>

#include "com/ComponentCategories.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "host/TremloDrvIntf.h"
#include "host/korvath/KDriver.h"

namespace {

// The library is looked for beside the running test executable, found through the /proc/self/exe
// link, so it must be built into the same directory.
std::string DriverLibrary() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libtremlodrv.so")
        .string();
}

// The library as the platform meets it: registered into a scratch registry
// with DllRegisterServer, its classes created by id on a joined thread.
class LibraryRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument 1 overwrites any value from the outer environment, so registration
        // cannot go elsewhere.
        setenv("KORVATH_REGISTRY_DIR", m_registry.path().toUtf8().constData(), 1);
        setenv("KORVATH_HOME", m_registry.path().toUtf8().constData(), 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // On failure, the error text recorded by the registration is printed with the assertion.
        ASSERT_EQ(com::RegisterServerLibrary(DriverLibrary()), S_OK) << com::TakeErrorText();
        ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                   ICatInformation::iid, m_categories.GetVoidAddressOf()),
                  S_OK);
    }
    void TearDown() override {
        // Released before CoUninitialize so the manager is not released after COM has shut down.
        m_categories = nullptr;
        CoUninitialize();
    }

    // Collects the classes registered under the driver category, one id per Next call. The loop
    // stops when Next stops answering S_OK or fetches nothing. A null enumerator gives an empty
    // list.
    std::vector<CLSID> ClassesOfDriverCategory() {
        CATID catid = CATID_KorvathDriversInfo;
        ComPtr<IEnumGUID> classes;
        EXPECT_EQ(
            m_categories->EnumClassesOfCategories(1, &catid, 0, nullptr, classes.GetAddressOf()),
            S_OK);
        std::vector<CLSID> found;
        GUID id;
        std::uint32_t fetched = 0;
        while (classes && classes->Next(1, &id, &fetched) == S_OK && fetched == 1)
            found.push_back(id);
        return found;
    }

    // A fresh directory per test, removed with the fixture, so registrations do not carry from one
    // test to the next.
    QTemporaryDir m_registry;
    ComPtr<ICatInformation> m_categories;
};

} // namespace

TEST_F(LibraryRegistration, EveryClassMakesANewObjectAnsweringItsDefaultInterface) {
    struct Case {
        CLSID clsid;
        IID defaultInterface;
        const char* name;
    };
    // Each class id is paired with the interface it must answer by default and the name its type
    // info must report.
    const Case cases[] = {{CLSID_TremloCatInfo, ITremloCatInfo::iid, "TremloCatInfo"},
                          {CLSID_TremloDrvClass, ITremloDrvClass::iid, "TremloDrvClass"},
                          {CLSID_TremloInt, ITremloInt::iid, "TremloInt"},
                          {CLSID_TremloNet, ITremloNet::iid, "TremloNet"}};
    for (const Case& c : cases) {
        ComPtr<IUnknown> first, second;
        ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, c.defaultInterface,
                                   first.GetVoidAddressOf()),
                  S_OK)
            << c.name;
        ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, c.defaultInterface,
                                   second.GetVoidAddressOf()),
                  S_OK);
        // Comparing IUnknown pointers compares object identity, so the two creations must give two
        // distinct objects.
        EXPECT_NE(first.As<IUnknown>().Get(), second.As<IUnknown>().Get()) << c.name;
        EXPECT_TRUE(first.As<ISupportErrorInfo>()) << c.name;

        ComPtr<ITypeInfo> typeInfo;
        // The type info from IProvideClassInfo must carry the class id and the class name from the
        // table.
        ASSERT_EQ(first.As<IProvideClassInfo>()->GetClassInfo(typeInfo.GetAddressOf()), S_OK);
        GUID id{};
        BString name;
        typeInfo->GetGuid(&id);
        typeInfo->GetName(name.Out());
        EXPECT_EQ(id, c.clsid);
        EXPECT_EQ(name.utf8(), c.name);
    }
}

TEST_F(LibraryRegistration, CategoryListsTheCatalogueUntilUnregistered) {
    // Only the catalogue class is listed under the driver category; the other three classes are
    // registered without it.
    EXPECT_EQ(ClassesOfDriverCategory(), std::vector<CLSID>{CLSID_TremloCatInfo});
    BString description;
    ASSERT_EQ(m_categories->GetCategoryDesc(CATID_KorvathDriversInfo, 0x409, description.Out()),
              S_OK);
    EXPECT_EQ(description.utf8(), "Korvath IKDV1 Drivers info");

    // The false argument unregisters. Afterwards the category lists no class and TremloInt cannot
    // be created, while the category description can still be read.
    ASSERT_EQ(com::RegisterServerLibrary(DriverLibrary(), false), S_OK);
    EXPECT_TRUE(ClassesOfDriverCategory().empty());
    BString still;
    EXPECT_EQ(m_categories->GetCategoryDesc(CATID_KorvathDriversInfo, 0x409, still.Out()), S_OK)
        << "the category itself stays defined";
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_TremloInt, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid,
                               object.GetVoidAddressOf()),
              REGDB_E_CLASSNOTREG);
}

TEST_F(LibraryRegistration, CanUnloadOnlyWhenNoObjectLives) {
    // RTLD_NOLOAD returns the copy already loaded by SetUp without loading another; null would
    // mean it is not loaded.
    void* library = dlopen(DriverLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << "the runtime has loaded it";
    auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllCanUnloadNow"));
    ASSERT_NE(canUnloadNow, nullptr);
    {
        ComPtr<IUnknown> instance;
        ASSERT_EQ(CoCreateInstance(CLSID_TremloInt, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid,
                                   instance.GetVoidAddressOf()),
                  S_OK);
        // While an instance lives the library answers S_FALSE; once the scope ends and the
        // instance is released, it answers S_OK.
        EXPECT_EQ(canUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(canUnloadNow(), S_OK);
    // Drops the reference that dlopen added.
    dlclose(library);
}

TEST(DriverLibrary, ExportsOnlyTheFourEntryPoints) {
    // The dynamic symbol table as the loader sees it.
    FILE* pipe = popen(("nm -D --defined-only " + DriverLibrary()).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> exported;
    char line[1024];
    // In each nm line the symbol name follows the last space; anything from a newline or a version
    // '@' onward is cut off.
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        const auto name = text.substr(text.rfind(' ') + 1);
        exported.push_back(name.substr(0, name.find_first_of("\n@")));
    }
    // A nonzero status means nm failed or is missing, which fails the test instead of comparing an
    // empty list.
    ASSERT_EQ(pclose(pipe), 0);
    // Sorted so the comparison does not depend on the order of nm's output.
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                                  "DllRegisterServer", "DllUnregisterServer"}));
}
