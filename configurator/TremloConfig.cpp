/*
 * Implements the Tremlo configurator window. On creation it installs the tree controller factory,
 * becomes the current window and creates the shared drivers tree if there is none; only then does
 * the base class's creation run. On destruction the base class is torn down first, then the
 * drivers tree is destroyed.
 */
#include "configurator/TremloConfig.h"

#include <QPalette>

#include <memory>

#include "config/TremloNodes.h"
#include "configurator/TCustomDeviceNode.h"
#include "support/Translate.h"

namespace {

TFmDeviceConfig* g_currentWindow = nullptr;

// The driver-wide root of the node data, from the window's creation to its
// destruction.
std::unique_ptr<config::TTremloDrivers>& Drivers() {
    static std::unique_ptr<config::TTremloDrivers> drivers;
    return drivers;
}

} // namespace

TFmDeviceConfig* CurrentConfigWindow() {
    return g_currentWindow;
}

TFormTremloConfig::TFormTremloConfig() {
    setObjectName("FormTremloConfig");
    setWindowTitle(N_("Конфигуратор драйвера \"Tremlo\""));
    // System menu and maximise, no minimise button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    QPalette white = paFramePlace()->palette();
    white.setColor(QPalette::Window, Qt::white);
    paFramePlace()->setPalette(white);
    paFramePlace()->setAutoFillBackground(true);
}

TFormTremloConfig::~TFormTremloConfig() {
    // Calls this class's own FormDestroy, so that the drivers tree and the current-window pointer
    // do not outlive the window.
    TFormTremloConfig::FormDestroy();
}

config::TDrvsNodeData* TFormTremloConfig::DriversFolder() {
    return Drivers().get();
}

void TFormTremloConfig::FormCreate() {
    SetNodeControllerClass([](IDeviceConfigWindow& window) {
        return std::make_unique<TCustomDeviceNode>(window);
    });
    // Both are set before the base class's FormCreate runs, so anything it calls already sees this
    // window and a drivers tree.
    g_currentWindow = this;
    if (!Drivers())
        Drivers() = config::TTremloDrivers::Create();
    TFmDeviceConfig::FormCreate();
}

void TFormTremloConfig::FormDestroy() {
    // The base class goes first, because the tree controller must be destroyed while the drivers
    // folder still exists.
    TFmDeviceConfig::FormDestroy();
    Drivers().reset();
    // Cleared only when the pointer still names this window, so another window that became current
    // is left in place.
    if (g_currentWindow == this)
        g_currentWindow = nullptr;
}
