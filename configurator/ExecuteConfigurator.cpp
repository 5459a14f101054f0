/*
 * Runs a configurator window modally for a device class. It refuses when the core's database link
 * is not connected. Otherwise it makes the shell's main window the owner, marks the shell modal,
 * runs the window and, when the window was saved, notifies the object directory before clearing
 * the modal state. The owner handle lives in a file-wide variable that TMainWindowScope restores
 * on every exit. The window is destroyed through DestroyForm by its unique_ptr.
 */
#include "configurator/ExecuteConfigurator.h"

#include <QApplication>
#include <QWindow>

#include "com/ErrorInfo.h"
#include "configurator/MessageBoxes.h"
#include "configurator/TremloConfig.h"
#include "support/Translate.h"

namespace {

std::uintptr_t g_mainWindow = 0;

ComPtr<IKCore> CoreOf(const ComPtr<IKCustomDeviceClass>& deviceClass) {
    ComPtr<IUnknown> core;
    // A failing GetCore raises through OleCheck, a successful call with no core raises E_POINTER,
    // and a core without IKCore raises from the As query.
    OleCheck(deviceClass->GetCore(core.GetAddressOf()));
    ComPtr<IKCore> kcore;
    if (!core)
        throw EOleException(E_POINTER, "GetCore: no core");
    OleCheck(core.As(&kcore));
    return kcore;
}

// Restores the owner window on every way out.
class TMainWindowScope {
public:
    TMainWindowScope() : m_saved(ApplicationMainWindow()) {}
    ~TMainWindowScope() { SetApplicationMainWindow(m_saved); }

private:
    std::uintptr_t m_saved;
};

// Destroys the window on every way out.
struct TWindowDeleter {
    void operator()(TFmDeviceConfig* window) const { TFmDeviceConfig::DestroyForm(window); }
};

} // namespace

std::uintptr_t ApplicationMainWindow() {
    return g_mainWindow;
}

void SetApplicationMainWindow(std::uintptr_t handle) {
    g_mainWindow = handle;
}

TFmDeviceConfig* TremloConfigWindowClass() {
    return TFmDeviceConfig::CreateForm<TFormTremloConfig>();
}

std::int16_t ExecuteConfigurator(const ComPtr<IKCustomDeviceClass>& deviceClass,
                                 TConfigWindowClass windowClass, std::int32_t configContext,
                                 std::int32_t) {
    {
        // The link is scoped to this block, so it is released before the window is opened.
        ComPtr<IKDatabaseLink> link;
        OleCheck(CoreOf(deviceClass)->GetDatabaseLink(link.GetAddressOf()));
        std::int16_t connected = 0;
        OleCheck(link->IsConnected(&connected));
        if (connected == 0) {
            ShowWarningBox(nullptr, Translate(N_("Отсутствует связь с базой данных")),
                           Translate(N_("Внимание!")));
            return 0;
        }
    }

    TMainWindowScope ownerScope;
    ComPtr<IKShell> shell;
    OleCheck(CoreOf(deviceClass)->GetShell(shell.GetAddressOf()));
    std::uintptr_t mainWindow = 0;
    OleCheck(shell->GetMainWindow(&mainWindow));
    SetApplicationMainWindow(mainWindow);

    std::unique_ptr<TFmDeviceConfig, TWindowDeleter> window(windowClass());
    // This is set only after the window was made, so a failing window class leaves the shell's
    // modal state unchanged.
    OleCheck(shell->SetModalState(-1));
    std::unique_ptr<QWindow> owner;
    if (mainWindow != 0) {
        // The platform's window owns the modal window and its boxes.
        window->winId();
        owner.reset(QWindow::fromWinId(static_cast<WId>(mainWindow)));
        if (owner) {
            window->windowHandle()->setTransientParent(owner.get());
            if (!owner->icon().isNull())
                window->setWindowIcon(owner->icon());
        }
    }
    window->setWindowModality(Qt::ApplicationModal);
    window->exec();

    if (window->Saved()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            ComPtr<IKObjectDirectory> directory;
            OleCheck(CoreOf(deviceClass)->GetObjectDirectory(directory.GetAddressOf()));
            OleCheck(directory->NotifyConfigSaved(configContext, -1));
        } catch (...) {
            QApplication::restoreOverrideCursor();
            shell->SetModalState(0);
            throw;
        }
        QApplication::restoreOverrideCursor();
    }
    OleCheck(shell->SetModalState(0));
    window.reset();
    owner.reset();
    return -1;
}
