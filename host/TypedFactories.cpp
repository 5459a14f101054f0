/*
 * Builds the class description that typed factories register, and adds the category step of
 * TTypedComObjectFactoryCat. After the base registry update, that step joins the component
 * runtime, registers the driver category and enters the class in it or removes the class from it.
 * Errors in the category step are logged and stop there, so the base registry update still stands.
 */
#include "host/TypedFactories.h"

#include <algorithm>

#include "com/ComponentCategories.h"
#include "com/Creation.h"
#include "host/korvath/KDriver.h"
#include "support/DriverLog.h"

namespace {

// Fills the registry description from the type library's class entry; the threading model is
// "Both" for every class.
com::ClassDescription DescriptionOf(const tremlo_typelib::CoClass& coClass) {
    com::ClassDescription d;
    d.clsid = coClass.info.clsid;
    d.progId = tremlo_typelib::ProgIdOf(coClass.info);
    d.description = coClass.info.description;
    d.threadingModel = "Both";
    d.version = tremlo_typelib::kClassVersion;
    d.typeLib = LIBID_TremloDrv;
    return d;
}

// Joins the runtime for the category step and leaves it after, as the
// registration tool's thread may not have joined.
class RuntimeMembership {
public:
    // Only a successful CoInitializeEx is balanced by CoUninitialize. S_FALSE also counts as
    // success, so a repeated join is undone too.
    RuntimeMembership() : m_joined(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~RuntimeMembership() {
        if (m_joined)
            CoUninitialize();
    }
    RuntimeMembership(const RuntimeMembership&) = delete;
    RuntimeMembership& operator=(const RuntimeMembership&) = delete;

private:
    bool m_joined;
};

} // namespace

TTypedComObjectFactory::TTypedComObjectFactory(const tremlo_typelib::CoClass& coClass,
                                               CreateFunction create)
    : FunctionClassFactory(DescriptionOf(coClass), create) {}

// The base registry entries are handled first; UpdateCategory is noexcept, so a failure there can
// neither undo nor hide the base step.
void TTypedComObjectFactoryCat::UpdateRegistry(bool doRegister) {
    TTypedComObjectFactory::UpdateRegistry(doRegister);
    UpdateCategory(doRegister);
}

void TTypedComObjectFactoryCat::UpdateCategory(bool doRegister) noexcept {
    RuntimeMembership membership;
    try {
        CATEGORYINFO category{};
        category.catid = CATID_KorvathDriversInfo;
        category.lcid = kDriverCategoryLocale;
        const std::u16string_view description(kDriverCategoryDescription);
        // szDescription holds 128 characters, so the text is cut at 127 to leave room for the
        // terminator.
        const std::size_t length = std::min<std::size_t>(description.size(), 127);
        std::copy_n(description.begin(), length, category.szDescription);
        category.szDescription[length] = 0;

        ComPtr<ICatRegister> categories;
        OleCheck(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                  ICatRegister::iid, categories.GetVoidAddressOf()));
        OleCheck(categories->RegisterCategories(1, &category));
        CATID catid = CATID_KorvathDriversInfo;
        if (doRegister)
            OleCheck(categories->RegisterClassImplCategories(ClassId(), 1, &catid));
        else
            OleCheck(categories->UnRegisterClassImplCategories(ClassId(), 1, &catid));
    } catch (...) {
        WriteDriverLog("TTypedComObjectFactoryCat.UpdateRegistry: Exception");
    }
}
