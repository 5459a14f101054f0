// The TremloDrv library: its four classes, their factories and the entry
// points the component runtime calls. The catalogue's factory also enters it
// in the platform's driver category, which is how the platform finds the
// driver.
#include "com/ClassFactory.h"
#include "host/TremloCatInfo.h"
#include "host/TremloDrvClass.h"
#include "host/TremloNet.h"
#include "host/TypedFactories.h"
#include "runtime/TremloInt.h"

namespace {

template <class T> ComPtr<IUnknown> Create() {
    return com::CreateComObject<T>();
}

// Built while the library loads, before any entry point can be called.
const bool kServerReady = [] {
    using tremlo_typelib::FindCoClass;
    com::ComServer& server = com::ComServer::Module();
    server.SetTypeLibrary(tremlo_typelib::Registration());
    server.Add(std::make_unique<TTypedComObjectFactoryCat>(*FindCoClass(CLSID_TremloCatInfo),
                                                           Create<TTremloCatInfo>));
    server.Add(std::make_unique<TTypedComObjectFactory>(*FindCoClass(CLSID_TremloDrvClass),
                                                        Create<TTremloDriverClass>));
    server.Add(std::make_unique<TTypedComObjectFactory>(*FindCoClass(CLSID_TremloInt),
                                                        Create<TTremloInt>));
    server.Add(std::make_unique<TTypedComObjectFactory>(*FindCoClass(CLSID_TremloNet),
                                                        Create<TTremloNet>));
    return true;
}();

} // namespace

KCOM_DEFINE_SERVER_ENTRY_POINTS()
