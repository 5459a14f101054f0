/*
 * Builds the configurator window and carries it through its life. Construction lays out actions,
 * menus, controls and the tool bar, and FormCreate creates the tree controller from the stored
 * controller class. The first show reads the saved options, fills the tree and starts the position
 * timer. FormDestroy clears the tree, closes the controller's frame and writes the options back.
 * Every way of closing goes through closeEvent, where FormCloseQuery offers to save while the Save
 * action is enabled, and m_formDestroyed lets DestroyForm and the destructor both ask for teardown
 * while it runs once.
 */
#include "configurator/fDrvConfig.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "config/NodeData.h"
#include "configurator/ChildListModel.h"
#include "configurator/FrameClasses.h"
#include "configurator/MessageBoxes.h"
#include "configurator/PropertyFrame.h"
#include "configurator/TCustomDeviceNode.h"
#include "configurator/TranslateWidgets.h"
#include "configurator/TreeNodeData.h"
#include "configurator/dImageLists.h"
#include "configurator/fAddMultiple.h"
#include "support/DriverLog.h"
#include "support/Translate.h"
#include "support/uSimpleTimer.h"
#include "support/unOrvessaRegistry.h"

// ---------------------------------------------------------------- life

TFmDeviceConfig::TFmDeviceConfig() : QDialog(nullptr) {
    setObjectName("fmDeviceConfig");
    setWindowTitle(N_("Конфигуратор оборудования"));
    setFont(QFont("Tahoma", 8));
    setSizeGripEnabled(true);
    CreateActions();
    CreateMenus();
    CreateControls();
    CreateToolBar();
    resize(726, 518);
    setMinimumSize(640, 400);
}

TFmDeviceConfig::~TFmDeviceConfig() {
    if (!m_formDestroyed)
        TFmDeviceConfig::FormDestroy();
}

// Runs FormDestroy while the object is still whole so a subclass override is reached; the
// destructor's qualified call reaches only the base teardown. A null window is ignored.
void TFmDeviceConfig::DestroyForm(TFmDeviceConfig* window) {
    if (!window)
        return;
    if (!window->m_formDestroyed)
        window->FormDestroy();
    delete window;
}

void TFmDeviceConfig::FormCreate() {
    m_destroying = false;
    m_deleting = false;
    TranslateWidgets(this);
    ApplyHints();
    if (m_nodeControllerClass)
        m_nodeController = m_nodeControllerClass(*this);
    m_addMenuShown = false;
    RegisterPropertyFrames();
    SetCurrentFrameHost(this);
}

void TFmDeviceConfig::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent fires on every show; the flag limits option reading and tree filling to the first
    // one.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TFmDeviceConfig::FormShow() {
    // Failures reading options or images are logged, not raised, so the tree is still filled and
    // the window still comes forward.
    try {
        ReadOptions();
    } catch (...) {
        WriteDriverLog("TfmDeviceConfig.FormShow: Exception");
    }
    try {
        ApplyImages();
    } catch (...) {
        WriteDriverLog("TfmDeviceConfig.FormShow: Exception");
    }
    InitTree();
    raise();
    activateWindow();
}

void TFmDeviceConfig::ReadOptions() {
    m_settings = std::make_unique<TOrvessaRegistry>("Config");
    m_settings->OpenFormKey(this);
    // The first time, as wide as the tree and a sensor table need in the
    // fonts of this desktop; afterwards as the operator left it.
    if (!m_settings->ValueExists("Right"))
        resize(FirstWidth(), height());
    m_settings->RestorePlacement();
    // The handlers toggle the check mark, so it starts from the opposite.
    m_miStatusBar->setChecked(!m_settings->ReadBool("StatusBar", true));
    miStatusBarClick();
    m_miCaptions->setChecked(!m_settings->ReadBool("Captions", true));
    miCaptionsClick();
    const std::int32_t style = m_settings->ReadInteger("ViewStyle", 0);
    // A stored style outside 0 to 3 is ignored and the current one kept, so the index into
    // styleItems stays in bounds.
    if (style >= 0 && style <= 3)
        m_viewStyle = static_cast<std::uint8_t>(style);
    const QAction* styleItems[] = {m_miIcon, m_miSmallIcon, m_miList, m_miTable};
    const_cast<QAction*>(styleItems[m_viewStyle])->setChecked(true);
    m_miLogoInform->setChecked(m_settings->ReadBool("LogoInform", true));
    m_miMenuSortByAuto->setChecked(m_settings->ReadBool("AutoSort", false));
    const int treeWidth = m_settings->ReadInteger("TreeWidth", TreeWidthForCaptions());
    // The tree pane gets the stored or computed width and the other pane the rest, at least 1
    // pixel even when the splitter is narrower than the tree.
    m_splitter1->setSizes({treeWidth, std::max(1, m_splitter1->width() - treeWidth)});
    m_settings->CloseKey();
}

int TFmDeviceConfig::FirstWidth() const {
    // The sensor table shows name, address, perimeter and distance whole
    // beside the description panel; the description may go off the edge.
    const TChildListModel sensors(TChildListModel::Columns::Sensors);
    const QFontMetrics metrics(font());
    const int margins = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin) + 12;
    // Column 0 is measured by a sample caption plus 16 for its icon; the loop adds columns 1 up to
    // the one before last, leaving the last out.
    int table = metrics.horizontalAdvance(QStringLiteral("Датчик 000.0.000")) + 16 + margins;
    for (int c = 1; c + 1 < sensors.columnCount(); ++c)
        table += metrics.horizontalAdvance(
                     sensors.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) +
                 margins;
    constexpr int kDescriptionPanel = 200;
    const int needed = TreeWidthForCaptions() + m_splitter1->handleWidth() + kDescriptionPanel +
                       table + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 24;
    const QScreen* screen = this->screen();
    const int room = screen ? screen->availableGeometry().width() : needed;
    // At least the current width and at most the work area when that is wider: with a width of 726
    // and a room of 1920, a need of 900 gives 900, 2500 gives 1920 and 600 keeps 726.
    return std::clamp(needed, width(), std::max(width(), room));
}

int TFmDeviceConfig::TreeWidthForCaptions() const {
    // A sensor's caption at its depth (driver, panels, panel, line, sensor)
    // shows whole: its last digits tell the sensors apart.
    constexpr int kSensorDepth = 5;
    const QFontMetrics metrics(m_treeView->font());
    const int needed = kSensorDepth * m_treeView->indentation() + m_treeView->iconSize().width() +
                       metrics.horizontalAdvance(QStringLiteral("Датчик 000.0.000")) +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_treeView) +
                       2 * m_treeView->frameWidth() + 16; // the item's own margins
    return std::max(kDesignedTreeWidth, needed);
}

void TFmDeviceConfig::WriteOptions() {
    if (!m_settings)
        return; // never shown: nothing was read, nothing to keep
    m_settings->OpenFormKey(this);
    m_settings->SavePlacement();
    m_settings->WriteBool("AutoSort", m_miMenuSortByAuto->isChecked());
    m_settings->WriteBool("Captions", m_miCaptions->isChecked());
    m_settings->WriteBool("StatusBar", m_miStatusBar->isChecked());
    m_settings->WriteBool("LogoInform", m_miLogoInform->isChecked());
    if (m_viewStyle <= 3)
        m_settings->WriteInteger("ViewStyle", m_viewStyle);
    m_settings->WriteInteger("TreeWidth", m_splitter1->sizes().value(0, kDesignedTreeWidth));
    m_settings->CloseKey();
}

void TFmDeviceConfig::InitTree() {
    // If filling throws, tree painting is restored before the exception passes on.
    m_history.Reset();
    m_treeView->setUpdatesEnabled(false);
    try {
        if (m_nodeController)
            m_nodeController->FillTree();
    } catch (...) {
        m_treeView->setUpdatesEnabled(true);
        throw;
    }
    m_treeView->setUpdatesEnabled(true);
    if (QTreeWidgetItem* top = m_treeView->topLevelItem(0))
        m_treeView->setCurrentItem(top);
    m_positionTimer = std::make_unique<TSimpleTimer>(
        true, 1000, [this](TSimpleTimer&) { PositionTimerTick(); }, true, "");
}

void TFmDeviceConfig::PositionTimerTick() {
    if (m_destroying || !isVisible())
        return;
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    // The top edge may sit no lower than the work area's bottom minus one title bar: with a bottom
    // of 1039 and a title bar of 30, a top at 1100 moves up to 1009, keeping the left edge.
    const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const int limit = screen->availableGeometry().bottom() - caption;
    const QRect frame = frameGeometry();
    if (frame.top() > limit)
        move(frame.left(), limit);
}

void TFmDeviceConfig::ClearTree() {
    m_treeView->clear();
    m_history.Reset();
    m_positionTimer.reset();
}

void TFmDeviceConfig::FormDestroy() {
    // Only the first call tears down; m_destroying is set at once so a later position tick returns
    // without touching the window.
    if (m_formDestroyed)
        return;
    m_formDestroyed = true;
    m_destroying = true;
    m_treePopup = nullptr;
    ClearTree();
    // A failure closing the frame is logged and the controller is released anyway.
    if (m_nodeController) {
        try {
            m_nodeController->CloseFrame();
        } catch (...) {
            WriteDriverLog("TFmDeviceConfig.FormDestroy: Exception");
        }
        m_nodeController.reset();
    }
    // The shared host is cleared only while it still points to this window.
    if (CurrentFrameHost() == this)
        SetCurrentFrameHost(nullptr);
    try {
        // Options are written last; a window never shown has no settings and writes nothing.
        WriteOptions();
    } catch (...) {
        WriteDriverLog("TFmDeviceConfig.FormDestroy: Exception");
    }
}

// ---------------------------------------------------------------- closing

void TFmDeviceConfig::reject() {
    close(); // Escape asks the close query like every other way out
}

void TFmDeviceConfig::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    // QDialog::done is called directly because reject() here calls close(), which would ask the
    // query again.
    QDialog::done(QDialog::Rejected);
}

bool TFmDeviceConfig::FormCloseQuery() {
    if (!m_actSave->isEnabled())
        return true;
    const auto answer = AskYesNoCancel(this, Translate(N_("Сохранить изменения в конфигураторе?")),
                                       Translate(N_("Подтверждение")));
    if (answer == QMessageBox::Cancel)
        return false;
    if (answer == QMessageBox::Yes) {
        Guarded("TFmDeviceConfig.actSaveExecute", [this] { actSaveExecute(); });
        // After Yes the window closes only if saving left Save disabled; a failed save is logged
        // by Guarded and keeps the window open.
        return !m_actSave->isEnabled();
    }
    // After No, unsaved additions are discarded through the controller before closing.
    if (m_nodeController)
        Guarded("TFmDeviceConfig.FormCloseQuery", [this] { m_nodeController->DiscardAdditions(); });
    return true;
}
