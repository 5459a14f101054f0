#include "configurator/OpenConfigurator.h"

#include <QApplication>

#include <cstdlib>
#include <memory>

#include "com/Bstr.h"
#include "com/ErrorInfo.h"
#include "configurator/ExecuteConfigurator.h"
#include "configurator/MessageBoxes.h"
#include "support/DriverLog.h"
#include "support/Translate.h"

namespace {

// The lock number: the type code of this driver's configuration objects.
constexpr std::int32_t kConfigLock = 261;

bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// The application object of the modal run: the process's own, or one made
// for this run when the process has none.
class TApplicationScope {
public:
    TApplicationScope() {
        if (QCoreApplication::instance()) {
            if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
                throw std::runtime_error("the process's application object cannot show windows");
            return;
        }
        if (!HasDisplay())
            throw std::runtime_error("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }

private:
    int m_argc = 1;
    char m_name[16] = "tremlodrv";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

std::int16_t LockedExecute(const ComPtr<IKCustomDeviceClass>& deviceClass,
                           std::int32_t configContext) {
    ComPtr<IUnknown> core;
    OleCheck(deviceClass->GetCore(core.GetAddressOf()));
    ComPtr<IKLockSource> locks = core ? core.As<IKLockSource>() : ComPtr<IKLockSource>();
    if (!locks)
        return ExecuteConfigurator(deviceClass, &TremloConfigWindowClass, configContext, 0);

    ComPtr<IKLockManager> manager;
    OleCheck(locks->GetLockManager(manager.GetAddressOf()));
    std::int32_t lockId = 0;
    BString message;
    std::int16_t ok = 0;
    OleCheck(manager->AcquireLock(kConfigLock, &lockId, message.Out(), &ok));
    if (ok == 0) {
        // The platform says who holds the lock, in its own language; the
        // sentence before it is in the operator's.
        ShowWarningBox(nullptr,
                       Translate(N_("Конфигурация драйвера уже открыта для изменения:")) + "\n" +
                           QString::fromStdU16String(std::u16string(message.view())),
                       Translate(N_("Внимание")));
        return 0;
    }
    // The lock is released also when the configurator fails.
    auto release = [&] {
        ComPtr<IKLockManager> again;
        OleCheck(locks->GetLockManager(again.GetAddressOf()));
        OleCheck(again->ReleaseLock(lockId));
    };
    std::int16_t result = 0;
    try {
        result = ExecuteConfigurator(deviceClass, &TremloConfigWindowClass, configContext, 0);
    } catch (...) {
        try {
            release();
        } catch (...) {
            WriteDriverLog("OpenConfigurator: Exception");
        }
        throw;
    }
    release();
    return result;
}

} // namespace

std::int16_t OpenConfigurator(const ComPtr<IKCustomDeviceClass>& deviceClass,
                              std::int32_t configContext) noexcept {
    std::unique_ptr<TApplicationScope> application;
    try {
        application = std::make_unique<TApplicationScope>();
    } catch (const std::exception& e) {
        // Without a display there is no box to show either.
        WriteDriverLog(std::string("OpenConfigurator: ") + e.what());
        return 0;
    }
    try {
        if (!deviceClass)
            throw std::runtime_error("no device class");
        return LockedExecute(deviceClass, configContext);
    } catch (...) {
        try {
            ShowErrorBox(nullptr, Translate(N_("Интерфейсная ошибка при запуске конфигуратора")),
                         Translate(N_("Ошибка!")));
        } catch (...) {
        }
        return 0;
    }
}
