// A component library for the runtime's tests: one class registered in a
// category through its factory's registration step (as the driver's
// catalogue class is), one plain class from a class table, and a type
// library.
#include "tests/unit/com/testlib/TestComponent.h"

#include <atomic>

#include "com/ClassFactory.h"
#include "com/ComponentCategories.h"
#include "com/Creation.h"

namespace {

// One counter serves every widget of this loaded copy of the library; being atomic, objects made
// on different threads still get distinct numbers.
std::atomic<std::int32_t> g_serial{0};
// Only its address is used: widgets report equal anchors exactly when they come from the same
// loaded copy.
const char g_anchor = 0;

class TTestWidget final : public ComObject<ITestWidget> {
public:
    // `ComGuard` catches the thrown `EOleException`, so the failure comes back as the interface's
    // HRESULT and message. A null `BSTR` is taken as empty text before conversion to UTF-8.
    HRESULT Fail(BSTR message) override {
        return ComGuard([&] {
            const std::u16string_view text(message ? message : u"", SysStringLen(message));
            throw EOleException(E_INVALIDARG, Utf16ToUtf8(text));
        });
    }
    HRESULT GetSerial(std::int32_t* serial) override {
        if (!serial)
            return E_POINTER;
        *serial = m_serial;
        return S_OK;
    }
    HRESULT GetModuleAnchor(std::uint64_t* anchor) override {
        if (!anchor)
            return E_POINTER;
        *anchor = reinterpret_cast<std::uintptr_t>(&g_anchor);
        return S_OK;
    }

private:
    // Pre-increment at construction numbers the objects 1, 2, 3… in the order they are made.
    const std::int32_t m_serial = ++g_serial;
};

// Registers its class in the test category after the class keys, and takes
// it out again after removing them; the category itself stays.
class TCategoryFactory final : public com::ComObjectFactory<TTestWidget> {
public:
    using ComObjectFactory::ComObjectFactory;

    // The base class writes or removes the class keys first. The category manager is then reached
    // through `CoCreateInstance`, which needs this thread joined to the runtime. `CoUninitialize`
    // runs on both the normal path and the rethrowing path, so a failed `OleCheck` neither leaves
    // the thread joined nor hides the error.
    void UpdateRegistry(bool doRegister) override {
        ComObjectFactory::UpdateRegistry(doRegister);
        const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        OleCheck(joined);
        try {
            ComPtr<ICatRegister> categories;
            OleCheck(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr,
                                      CLSCTX_INPROC_SERVER, ICatRegister::iid,
                                      categories.GetVoidAddressOf()));
            CATEGORYINFO info{};
            info.catid = CATID_TestComponents;
            // 0x409 is the US English locale id.
            info.lcid = 0x409;
            const std::u16string text = Utf8ToUtf16(kTestCategoryDescription);
            // `info` was value-initialised, so the copied text stays null-terminated as long as it
            // is shorter than `szDescription`.
            std::copy(text.begin(), text.end(), info.szDescription);
            // The category is registered on both paths; that is why unregistering leaves it in
            // place.
            OleCheck(categories->RegisterCategories(1, &info));
            CATID catid = CATID_TestComponents;
            if (doRegister)
                OleCheck(categories->RegisterClassImplCategories(ClassId(), 1, &catid));
            else
                OleCheck(categories->UnRegisterClassImplCategories(ClassId(), 1, &catid));
        } catch (...) {
            CoUninitialize();
            throw;
        }
        CoUninitialize();
    }
};

// The constructor of the static `g_registrar` runs when the library is loaded, before any of its
// functions can be called. It adds the category factory and the type library description to the
// module. The class description carries the LIBID, tying the class to that library.
struct Registrar {
    Registrar() {
        com::ClassDescription d;
        d.clsid = CLSID_TestWidget;
        d.progId = "KcomTest.Widget";
        d.description = "Test widget";
        d.version = "1.0";
        d.typeLib = LIBID_TestComponents;
        com::ComServer::Module().Add(std::make_unique<TCategoryFactory>(d));
        com::TypeLibRegistration typeLib;
        typeLib.libid = LIBID_TestComponents;
        typeLib.lcid = 0x409;
        typeLib.helpText = "KcomTest Library";
        com::ComServer::Module().SetTypeLibrary(typeLib);
    }
} g_registrar;

// The plain widget gets threading model "Both" and a creation function but no factory override, so
// it is never placed in the test category.
const com::ServerClassTable kPlainClasses{{
    {CLSID_TestPlainWidget, "KcomTest.PlainWidget", "Plain test widget", "Both",
     com::CreateComObject<TTestWidget>},
}};

} // namespace

KCOM_DEFINE_SERVER_ENTRY_POINTS()
