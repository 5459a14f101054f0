#include "configurator/ConfiguratorEntry.h"

#include <type_traits>

#include "configurator/OpenConfigurator.h"
#include "host/CurrentCore.h"

namespace {

// The core the driver holds becomes this module's current core while the
// window runs; the one this module had before comes back after it (the same
// one when the configurator is linked into the driver's own module).
class TBorrowedCore {
public:
    explicit TBorrowedCore(IKCore* core) : m_previous(CurrentCore()) {
        SetCurrentCore(ComPtr<IKCore>(core));
    }
    ~TBorrowedCore() { SetCurrentCore(m_previous); }
    TBorrowedCore(const TBorrowedCore&) = delete;
    TBorrowedCore& operator=(const TBorrowedCore&) = delete;

private:
    ComPtr<IKCore> m_previous;
};

} // namespace

extern "C" __attribute__((visibility("default"))) std::int16_t
TremloOpenConfigurator2(IKCore* core, IKCustomDeviceClass* deviceClass,
                        std::int32_t configContext) noexcept {
    try {
        const TBorrowedCore borrowed(core);
        return OpenConfigurator(ComPtr<IKCustomDeviceClass>(deviceClass), configContext);
    } catch (...) {
        return 0; // OpenConfigurator reports its own failures
    }
}

static_assert(std::is_same_v<decltype(&TremloOpenConfigurator2), TremloOpenConfiguratorEntry>,
              "the entry has the form the driver calls");
