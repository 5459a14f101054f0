// A component library for the host's register and unregister commands: one
// class, registered the way every library of this system registers.
#include "com/ClassFactory.h"

namespace {

struct ITestThing : IUnknown {
    static constexpr GUID iid = MakeGuid("{6D0C4C35-3B8F-4E55-9F61-7C2B0E4A1D11}");
    using Base = IUnknown;
};

class TTestThing final : public ComObject<ITestThing> {};

const com::ServerClassTable kClasses{{
    {MakeGuid("{6D0C4C35-3B8F-4E55-9F61-7C2B0E4A1D12}"), "KorvathHostTest.Thing",
     "korvath-host test class", "Both", com::CreateComObject<TTestThing>},
}};

} // namespace

KCOM_DEFINE_SERVER_ENTRY_POINTS()
