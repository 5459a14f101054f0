// The library's class factories. A typed factory takes its class's name and
// description from the library's type information and registers the class
// with its program id, version and type library; TTypedComObjectFactoryCat
// also enters its class in the platform's driver category, which is how the
// platform finds the driver.
//
// Threads: any; CreateInstance makes independent objects.
#pragma once

#include "com/ClassFactory.h"
#include "host/TremloDrvTypeLib.h"

inline constexpr std::uint32_t kDriverCategoryLocale = 0x409;
inline constexpr const char16_t* kDriverCategoryDescription = u"Korvath IKDV1 Drivers info";

class TTypedComObjectFactory : public com::FunctionClassFactory {
public:
    TTypedComObjectFactory(const tremlo_typelib::CoClass& coClass, CreateFunction create);
};

class TTypedComObjectFactoryCat : public TTypedComObjectFactory {
public:
    using TTypedComObjectFactory::TTypedComObjectFactory;
    void UpdateRegistry(bool doRegister) override;

private:
    // Registers the driver category and, when registering, enters the class
    // in it; when unregistering, takes the class out of it (the category
    // itself stays). Failures are logged and go no further.
    void UpdateCategory(bool doRegister) noexcept;
};
