// The configurator window's actions (add, delete, properties, save,
// expand, collapse) and its view menu.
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

namespace {

// Collapses node and everything below it.
void CollapseAll(QTreeWidgetItem* node) {
    // Children are collapsed before their parent, depth first, so every level of the branch ends
    // closed, not only the visible one.
    for (int i = 0; i < node->childCount(); ++i)
        CollapseAll(node->child(i));
    node->setExpanded(false);
}

} // namespace

// ---------------------------------------------------------------- actions

void TFmDeviceConfig::Guarded(const char* operation, const std::function<void()>& handler) {
    // Any exception from handler is caught and logged as the operation's name followed by ":
    // Exception"; nothing reaches the caller.
    try {
        handler();
    } catch (...) {
        WriteDriverLog(std::string(operation) + ": Exception");
    }
}

void TFmDeviceConfig::actAddExecute() {
    config::TCustomNodeData* data = m_nodeController ? m_nodeController->Current() : nullptr;
    // A node without a child class (the driver, when Add was offered for a
    // list item of its frame) gets nothing.
    if (!data || !data->ChildClass() || !data->TreeNode())
        return;
    // Counts the free child numbers from MinNumber to GetMaxNumber that are in range and unused.
    std::int32_t freeCount = 0;
    for (std::int32_t n = data->MinNumber(); n <= data->GetMaxNumber(); ++n)
        if (data->IsNumberInRange(n) && !data->IsNumberUsed(n))
            ++freeCount;
    if (freeCount == 0)
        return;
    // A single free number is added directly without the dialog; two or more open the count dialog
    // limited to that count, e.g. 5 free numbers allow 1 to 5.
    if (freeCount < 2) {
        m_nodeController->AddNodes(data->TreeNode(), data->ChildClass(), false);
        return;
    }
    auto dialog = std::make_unique<TFormAddMultiple>(this);
    dialog->SetLimit(freeCount);
    // Tree painting is held while the dialog runs and the nodes are added, and restored before an
    // exception passes on.
    m_treeView->setUpdatesEnabled(false);
    try {
        if (dialog->exec() == QDialog::Accepted)
            m_nodeController->AddSeveral(data->TreeNode(), data->ChildClass(),
                                         dialog->countEdit->value());
    } catch (...) {
        m_treeView->setUpdatesEnabled(true);
        throw;
    }
    m_treeView->setUpdatesEnabled(true);
    dialog.reset();
    // Back to the keyboard (a window manager would do this; without one
    // the shortcuts would stay dead after the dialog).
    activateWindow();
    // When the current node has a frame it is opened again, so the frame shows the new children.
    if (m_nodeController->Current() && m_nodeController->Current()->Frame())
        TreeViewChange(m_nodeController->Current()->TreeNode());
}

void TFmDeviceConfig::actAddMultipleExecute() {
    config::TCustomNodeData* data = m_nodeController ? m_nodeController->Current() : nullptr;
    if (!data || !data->ChildClass() || !data->TreeNode())
        return;
    // Room is the count of numbers from MinNumber to GetMaxNumber less the existing children: with
    // 1 to 246 and 10 children, up to 236 may be added.
    const std::int32_t room = data->GetMaxNumber() + 1 - data->MinNumber() - data->GetChildCount();
    if (room < 1)
        return;
    auto dialog = std::make_unique<TFormAddMultiple>(this);
    dialog->SetLimit(room);
    if (dialog->exec() == QDialog::Accepted) {
        // The nodes get consecutive numbers from the first free one, passed as a range text: a
        // first of 12 and a count of 3 give "12-14". A negative first number adds nothing.
        const std::int32_t first = data->FindFreeNumber();
        const std::int32_t last = first + dialog->countEdit->value() - 1;
        if (first >= 0)
            m_nodeController->AddNodes(data->TreeNode(), data->ChildClass(), true,
                                       QString("%1-%2").arg(first).arg(last));
    }
    dialog.reset();
    activateWindow();
    if (TPropertyFrame* frame = CurrentFrame())
        frame->update();
}

void TFmDeviceConfig::actDeleteExecute() {
    if (m_nodeController)
        m_nodeController->DeleteNodes(m_nodeController->GetCurrentListNodes());
}

void TFmDeviceConfig::actPropertiesExecute() {
    if (!m_nodeController)
        return;
    std::unique_ptr<config::TListNodes> nodes = m_nodeController->GetCurrentListNodes();
    if (!nodes || nodes->Count() < 2) {
        return; // one node or none: its frame is already shown
    }
    // For two or more nodes the single node's frame is closed. One frame, built for the first node
    // in several-objects mode, edits the whole list kept in m_multiEditList. It is attached to the
    // current node, and any change marks the controller changed.
    m_nodeController->CloseFrame();
    m_multiEditList = std::move(nodes);
    config::TCustomNodeData* first = NodeDataOf((*m_multiEditList)[0]);
    config::TCustomNodeData* current = m_nodeController->Current();
    if (!first || !current)
        return;
    TPropertyFrame* frame = CreateFrameFor(first, true);
    current->SetFrame(frame);
    frame->Init(*m_multiEditList, [this] {
        if (m_nodeController)
            m_nodeController->SetChanged();
    });
    // The viewport is repainted so the list's members are drawn as such.
    m_treeView->viewport()->update();
}

void TFmDeviceConfig::actSaveExecute() {
    // An invalid frame stops the save before anything is written; a valid one applies its edits to
    // the node first.
    if (TPropertyFrame* frame = CurrentFrame()) {
        if (!frame->CheckValidData())
            return;
        frame->Apply();
    }
    // Save is disabled before writing, so after a successful save the close query sees nothing
    // pending; m_saved is set only once SaveAll returns.
    m_actSave->setEnabled(false);
    try {
        m_nodeController->SaveAll();
    } catch (...) {
        // What was not written is still pending.
        m_actSave->setEnabled(true);
        throw;
    }
    m_saved = true;
}

void TFmDeviceConfig::tbExpandClick() {
    UnfoldSelectedNode([this](QTreeWidgetItem* node) {
        m_treeView->expandRecursively(m_treeView->indexFromItem(node));
    });
}

void TFmDeviceConfig::tbCollapseClick() {
    UnfoldSelectedNode([this](QTreeWidgetItem* node) { CollapseAll(node); });
}

// The current item first becomes the controller's current node when it differs, then the change
// runs, all with painting held so the branch redraws once.
void TFmDeviceConfig::UnfoldSelectedNode(const std::function<void(QTreeWidgetItem*)>& change) {
    QTreeWidgetItem* node = m_treeView->currentItem();
    if (!node)
        return;
    m_treeView->setUpdatesEnabled(false);
    if (m_nodeController && NodeDataOf(node) != m_nodeController->Current())
        TreeViewChange(node);
    change(node);
    m_treeView->setUpdatesEnabled(true);
}

// ---------------------------------------------------------------- view menu

void TFmDeviceConfig::PrepareViewMenu() {
    TPropertyFrame* frame = CurrentFrame();
    // The view style items and the sorting submenu are enabled only while the view style button is
    // enabled and a list frame is current; auto sort then mirrors the frame's auto arrange.
    const bool listFrame = m_tbViewStyle->isEnabled() && frame && frame->IsListFrame();
    for (QAction* item : {m_miIcon, m_miSmallIcon, m_miList, m_miTable, m_miMenuArrangeIcons,
                          m_miMenuSortBy->menuAction()})
        item->setEnabled(listFrame);
    if (listFrame && m_miMenuArrangeIcons->isEnabled())
        m_miMenuSortByAuto->setChecked(frame->AutoArrange());
}

// ---------------------------------------------------------------- frames' host

QWidget* TFmDeviceConfig::FramePlace() {
    return m_paFramePlace;
}

void TFmDeviceConfig::SetSharedViewStyle(TViewStyle style) {
    m_viewStyle = static_cast<std::uint8_t>(style);
    QAction* const items[] = {m_miIcon, m_miSmallIcon, m_miList, m_miTable};
    // A style above 3 is stored but checks no item.
    if (m_viewStyle <= 3)
        items[m_viewStyle]->setChecked(true);
}

bool TFmDeviceConfig::LogoInform() {
    return m_miLogoInform->isChecked();
}

bool TFmDeviceConfig::SortByAuto() {
    return m_miMenuSortByAuto->isChecked();
}

void TFmDeviceConfig::SetSortByAuto(bool on) {
    m_miMenuSortByAuto->setChecked(on);
}

QMenu* TFmDeviceConfig::PrepareMenu(config::TCustomNodeData* data) {
    return m_nodeController ? m_nodeController->PrepareMenu(data) : nullptr;
}

void TFmDeviceConfig::ViewStyleItemClick(int style) {
    m_viewStyle = static_cast<std::uint8_t>(style);
    if (TPropertyFrame* frame = CurrentFrame(); frame && frame->IsListFrame())
        frame->SetViewStyle(style);
}

void TFmDeviceConfig::tbViewStyleClick() {
    TPropertyFrame* frame = CurrentFrame();
    if (!frame || !frame->IsListFrame())
        return;
    QAction* const styles[] = {m_miIcon, m_miSmallIcon, m_miList, m_miTable};
    int checked = 0;
    for (int i = 0; i < 4; ++i)
        if (styles[i]->isChecked())
            checked = i;
    // Cycles to the next style, wrapping from the last to the first: a checked index of 3 gives 0.
    const int next = (checked + 1) % 4;
    styles[next]->setChecked(true);
    ViewStyleItemClick(next);
}

void TFmDeviceConfig::miCaptionsClick() {
    // The handler flips the check mark itself, which is why ReadOptions presets the opposite of
    // the saved value; the tool buttons then show captions under their icons or icons only.
    m_miCaptions->setChecked(!m_miCaptions->isChecked());
    const Qt::ToolButtonStyle style =
        m_miCaptions->isChecked() ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly;
    for (QToolButton* tb : m_toolBar->findChildren<QToolButton*>())
        tb->setToolButtonStyle(style);
    m_toolBar->adjustSize();
}

void TFmDeviceConfig::miStatusBarClick() {
    m_miStatusBar->setChecked(!m_miStatusBar->isChecked());
    // The status bar is visible only while the mark is checked.
    m_statusBar->setVisible(m_miStatusBar->isChecked());
}

void TFmDeviceConfig::miLogoInformClick() {
    m_miLogoInform->setChecked(!m_miLogoInform->isChecked());
    if (QTreeWidgetItem* node = m_treeView->currentItem()) {
        // Re-open the node so a list frame shows or hides its description.
        if (m_nodeController && m_nodeController->Current()) {
            // What was typed into the frame goes into the node first.
            if (TPropertyFrame* frame = CurrentFrame())
                frame->Apply();
            m_nodeController->CloseFrame();
            // Clearing the current node makes the following TreeViewChange treat the node as newly
            // selected and build its frame again.
            m_nodeController->SetCurrent(nullptr);
        }
        m_history.SetRecording(false);
        TreeViewChange(node);
    }
}
