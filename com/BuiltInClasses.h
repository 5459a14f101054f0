// Classes built into libkcom.so itself, creatable by class id without any
// registration. Private to the runtime.
#pragma once

#include "com/Unknown.h"

namespace com::detail {

// The factory of a built-in class, or null. The factories live as long as
// the process; the pointer is borrowed.
IClassFactory* BuiltInClassFactory(REFCLSID clsid);

// Factory of the component categories manager (ComponentCategories.cpp).
IClassFactory* ComponentCategoriesFactory();

} // namespace com::detail
