// The configurator window's tree: opening nodes into the frame place,
// deleting tree nodes, what the tree controller asks of the window, the
// mouse and the hints, and the edit history.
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
#include "configurator/TreeTexts.h"
#include "configurator/dImageLists.h"
#include "configurator/fAddMultiple.h"
#include "support/DriverLog.h"
#include "support/Translate.h"
#include "support/uSimpleTimer.h"
#include "support/unOrvessaRegistry.h"

namespace {

// Node data of node and of every node below it, children first.
void CollectPostOrder(QTreeWidgetItem* node, std::vector<config::TCustomNodeData*>& out) {
    // The recursion visits children before their parent, so each node's data comes after the data
    // of every node below it. Example: A with children B and C, and D under C, gives B, D, C, A.
    // Nodes without data are skipped, but their children are still collected.
    for (int i = 0; i < node->childCount(); ++i)
        CollectPostOrder(node->child(i), out);
    if (config::TCustomNodeData* data = NodeDataOf(node))
        out.push_back(data);
}

} // namespace

// ---------------------------------------------------------------- tree

TPropertyFrame* TFmDeviceConfig::CurrentFrame() const {
    // Returns null without a controller or a current node, and also when the current frame is not
    // a TPropertyFrame, since qobject_cast then yields null.
    if (!m_nodeController || !m_nodeController->Current())
        return nullptr;
    return qobject_cast<TPropertyFrame*>(m_nodeController->Current()->Frame());
}

config::TListNodes TFmDeviceConfig::SingleNode(QTreeWidgetItem* node) {
    config::TListNodes nodes;
    nodes.Add(node);
    return nodes;
}

// The move is allowed outright while the window is being destroyed or a node deleted, when there
// is no controller, current node or frame, and when the target holds the current node's data. Only
// otherwise does the frame's CheckValidData decide, so invalid input keeps the selection where it
// is.
bool TFmDeviceConfig::TreeViewChanging(QTreeWidgetItem* target) {
    if (m_destroying || m_deleting || !m_nodeController)
        return true;
    config::TCustomNodeData* current = m_nodeController->Current();
    TPropertyFrame* frame = CurrentFrame();
    if (!current || !frame || NodeDataOf(target) == current)
        return true;
    return frame->CheckValidData();
}

TPropertyFrame* TFmDeviceConfig::CreateFrameFor(config::TCustomNodeData* data, bool multiEdit) {
    TPropertyFrame* frame = CreatePropertyFrame(data->FrameClass(), m_paFramePlace, multiEdit);
    m_paFramePlace->layout()->addWidget(frame);
    frame->show();
    // Tab from the tree goes on to the frame's first field (frames are made
    // after the tool bar, whose buttons would come first).
    for (QWidget* next = frame->nextInFocusChain(); next != frame && frame->isAncestorOf(next);
         next = next->nextInFocusChain()) {
        // The walk starts after the frame and stops when the chain leaves the frame's descendants
        // or comes back to the frame. The first descendant that takes Tab, is enabled and is
        // visible within the frame follows the tree; if none qualifies, the tab order stays as it
        // was.
        if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisibleTo(frame)) {
            QWidget::setTabOrder(m_treeView, next);
            break;
        }
    }
    return frame;
}

void TFmDeviceConfig::OnCurrentItemChanged(QTreeWidgetItem* current) {
    if (current)
        TreeViewChange(current);
}

void TFmDeviceConfig::TreeViewChange(QTreeWidgetItem* node) {
    if (m_destroying || !m_nodeController || !node)
        return;
    // The wait cursor is restored after the catch, so an exception inside cannot leave it set.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        config::TCustomNodeData* previous = m_nodeController->Current();
        config::TCustomNodeData* next = NodeDataOf(node);
        auto* frame = previous ? qobject_cast<TPropertyFrame*>(previous->Frame()) : nullptr;
        auto onChange = [this] {
            if (m_nodeController)
                m_nodeController->SetChanged();
        };
        // A single-edit frame of the same class is reused: the previous node's edits are applied,
        // the frame passes from the previous data to the next, and it is re-initialised with the
        // new node. Multi-edit frames, class changes and a first open take the other path.
        if (previous && next && previous->FrameClass() == next->FrameClass() && frame &&
            !frame->MultiEdit()) {
            // While a node is being deleted, its edits are not applied to data that is going away.
            if (!m_deleting)
                frame->Apply();
            m_nodeController->SetCurrent(next);
            m_treePopup = m_nodeController->PrepareMenu(next);
            // When the current node is chosen again, previous and next are the same, so its frame
            // link is not cleared.
            if (previous != next)
                previous->SetFrame(nullptr);
            next->SetFrame(frame);
            frame->Init(SingleNode(node), onChange);
        } else {
            if (frame && !m_deleting)
                frame->Apply();
            if (previous)
                m_nodeController->CloseFrame();
            m_nodeController->SetCurrent(next);
            m_treePopup = m_nodeController->PrepareMenu(next);
            // A node without data gets no frame and leaves the frame place empty.
            if (next) {
                TPropertyFrame* created = CreateFrameFor(next, false);
                next->SetFrame(created);
                created->Init(SingleNode(node), onChange);
            }
        }
        // Only a move to different data is offered to the history; StepInHistory and
        // SelectHistoryEntry turn recording off around their own moves.
        if (next && next != previous) {
            m_history.Add(next);
            UpdateHistoryActions();
        }
    } catch (...) {
        WriteDriverLog("TFmDeviceConfig.TreeViewChange: Exception");
    }
    QApplication::restoreOverrideCursor();
}

void TFmDeviceConfig::DeleteTreeNode(QTreeWidgetItem* node) {
    if (!node)
        return;
    // The order matters here. The history is purged of every doomed entry, and the data is deleted
    // children first, before the item goes. m_deleting then lets the selection moves caused by
    // removing the item through without validation and without applying the dying frame.
    std::vector<config::TCustomNodeData*> doomed;
    CollectPostOrder(node, doomed);
    const std::set<config::TCustomNodeData*> doomedSet(doomed.begin(), doomed.end());
    m_history.RemoveIf([&](config::TCustomNodeData* entry) { return doomedSet.count(entry) > 0; });
    for (config::TCustomNodeData* data : doomed)
        m_nodeController->DeleteNodeData(data);

    m_deleting = true;
    config::TCustomNodeData* data = NodeDataOf(node);
    // The current node going away takes its frame with it.
    if (doomedSet.count(m_nodeController->Current())) {
        m_nodeController->CloseFrame();
        m_nodeController->SetCurrent(nullptr);
    }
    delete node;
    // data was read before the item was deleted, and it is detached from its parent only
    // afterwards.
    if (data && data->Parent())
        data->Parent()->RemoveChild(data, true);
    // After the purge the position points at the last entry; an empty history gives -1.
    m_history.SetPosition(static_cast<std::int32_t>(m_history.Entries().size()) - 1);
    m_deleting = false;
    UpdateHistoryActions();
}

void TFmDeviceConfig::ProcessMessages() {
    QCoreApplication::processEvents();
}

void TFmDeviceConfig::BringToFront() {
    raise();
    activateWindow();
}

// nullopt tells the caller that there is no list frame at all, as opposed to a list frame with an
// empty selection.
std::optional<std::vector<QTreeWidgetItem*>> TFmDeviceConfig::FocusedListSelection() {
    TPropertyFrame* frame = CurrentFrame();
    if (!frame || !frame->IsListFrame())
        return std::nullopt;
    return frame->FocusedListSelection();
}

bool TFmDeviceConfig::FrameEditsSeveral(QWidget* frame) {
    auto* property = qobject_cast<TPropertyFrame*>(frame);
    return property && property->MultiEdit();
}

void TFmDeviceConfig::RefreshListFrame(QWidget* frame) {
    if (auto* property = qobject_cast<TPropertyFrame*>(frame))
        property->RefreshList();
}

void TFmDeviceConfig::ClearMultiEditList() {
    // The viewport repaint makes the delegate redraw former multi-edit nodes the normal way.
    m_multiEditList.reset();
    m_treeView->viewport()->update();
}

bool TFmDeviceConfig::IsMultiEditNode(const QTreeWidgetItem* node) const {
    TPropertyFrame* frame = CurrentFrame();
    // Returns true only while the current frame edits several objects and the node is in the list;
    // the delegate draws such nodes through the controller.
    if (!node || !m_multiEditList || !frame || !frame->MultiEdit())
        return false;
    const auto& items = m_multiEditList->Items();
    return std::find(items.begin(), items.end(), node) != items.end();
}

QAction* TFmDeviceConfig::BoundAction(QAction* menuItem) {
    // Maps a menu item made by AddBoundItem back to its action; any other item gives null.
    const auto found = m_boundActions.find(menuItem);
    return found == m_boundActions.end() ? nullptr : found->second;
}

// An empty name finds nothing, and the window matches its own name. Otherwise the first child with
// that object name, at any depth, is returned.
QObject* TFmDeviceConfig::FindComponent(const QString& name) {
    if (name.isEmpty())
        return nullptr;
    if (objectName() == name)
        return this;
    return findChild<QObject*>(name, Qt::FindChildrenRecursively);
}

void TFmDeviceConfig::PostSelectNode(config::TCustomNodeData* data) {
    // The call is queued, so the selection happens after the current event has been handled. The
    // tree node is looked up only when the call runs, and a data without one selects nothing.
    QMetaObject::invokeMethod(
        this,
        [this, data] {
            if (data && data->TreeNode())
                m_treeView->setCurrentItem(data->TreeNode());
        },
        Qt::QueuedConnection);
}

void TFmDeviceConfig::TreeViewContextMenu(const QPoint& pos) {
    QTreeWidgetItem* node = m_treeView->itemAt(pos);
    if (!node)
        return;
    // The clicked node is selected first, and if its frame refuses the move, no menu opens. The
    // controller's menu for the node, prepared in TreeViewChange, is preferred over pmDrvs.
    m_treeView->setCurrentItem(node);
    if (m_treeView->currentItem() != node)
        return; // the current frame kept the selection
    UpdateHistoryActions();
    QMenu* menu = m_treePopup ? m_treePopup : m_pmDrvs;
    menu->popup(m_treeView->viewport()->mapToGlobal(pos));
}

void TFmDeviceConfig::TreeViewMouseMove(const QPoint& pos) {
    QTreeWidgetItem* node = m_treeView->itemAt(pos);
    config::TCustomNodeData* data = NodeDataOf(node);
    // Empty space, or a node without data, clears both the tree's status tip and the status bar.
    if (!node || !data) {
        m_treeView->setStatusTip(QString());
        m_statusBar->clearMessage();
        return;
    }
    const QString description = DescriptionText(data);
    m_treeView->setStatusTip(description);
    m_statusBar->showMessage(description);
}

void TFmDeviceConfig::TreeViewEnter() {
    TPropertyFrame* frame = CurrentFrame();
    // When focus returns to the tree, a selection held in a list frame is cleared and the popup is
    // rebuilt for the tree's current node, so the context menu refers to that node.
    if (!frame || !frame->IsListFrame() || !frame->HasListSelection())
        return;
    frame->ClearListSelection();
    m_treePopup = m_nodeController->PrepareMenu(NodeDataOf(m_treeView->currentItem()));
}

bool TFmDeviceConfig::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_treeView->viewport()) {
        if (event->type() == QEvent::MouseMove)
            TreeViewMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::Leave)
            m_statusBar->clearMessage();
    } else if (watched == m_treeView && event->type() == QEvent::FocusIn) {
        Guarded("TFmDeviceConfig.TreeViewEnter", [this] { TreeViewEnter(); });
    }
    // Events are only observed here: the base filter always gets them, so the tree still handles
    // them.
    return QDialog::eventFilter(watched, event);
}

bool TFmDeviceConfig::event(QEvent* event) {
    // The long hints of the controls under the mouse go to the status bar.
    if (event->type() == QEvent::StatusTip) {
        // StatusTip events are consumed, so the long hint set by SetHint shows on the window's own
        // status bar.
        m_statusBar->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QDialog::event(event);
}

// ---------------------------------------------------------------- history

void TFmDeviceConfig::UpdateHistoryActions() {
    m_acBack->setEnabled(m_history.CanBack());
    m_acForward->setEnabled(m_history.CanForward());
}

void TFmDeviceConfig::acBackExecute() {
    // Example: at position 3, back steps to entry 2; at position 0 nothing happens.
    if (m_history.Position() <= 0 || !m_history.CanBack())
        return;
    StepInHistory(m_history.Position() - 1);
}

void TFmDeviceConfig::acForwardExecute() {
    if (!m_history.CanForward())
        return;
    StepInHistory(m_history.Position() + 1);
}

// Recording is off during the move, so it adds no entry. The position moves only if the tree
// accepted the node; after a refusal, recording is turned back on and the position stays. The
// target is not range-checked, so the callers check CanBack or CanForward first.
void TFmDeviceConfig::StepInHistory(std::int32_t target) {
    QTreeWidgetItem* node = m_history.Entries()[target]->TreeNode();
    m_history.SetRecording(false);
    m_treeView->setCurrentItem(node);
    if (m_treeView->currentItem() == node)
        m_history.SetPosition(target);
    else
        m_history.SetRecording(true); // refused: the next selection counts again
    UpdateHistoryActions();
}

// The menu is rebuilt on every show. An index out of range, which at reports by throwing, or an
// entry without a tree node is logged and skipped. Each item stores its history index and selects
// that entry when triggered.
void TFmDeviceConfig::FillHistoryMenu(QMenu* menu, const std::vector<std::int32_t>& indexes) {
    menu->clear();
    for (std::int32_t index : indexes) {
        try {
            config::TCustomNodeData* data = m_history.Entries().at(index);
            QTreeWidgetItem* node = data->TreeNode();
            if (!node)
                throw std::runtime_error("history entry without a tree node");
            QAction* item = menu->addAction(node->text(0));
            item->setData(index);
            connect(item, &QAction::triggered, this, [this, index] { SelectHistoryEntry(index); });
        } catch (...) {
            WriteDriverLog("TfmDeviceConfig.FillHistoryMenu: Exception");
        }
    }
}

void TFmDeviceConfig::SelectHistoryEntry(std::int32_t index) {
    // The position is set before the move. Recording stays on only if the node is already current,
    // since then no change follows; otherwise the move is not recorded, and a refused move turns
    // recording on again.
    if (index < 0 || index >= static_cast<std::int32_t>(m_history.Entries().size()))
        return;
    QTreeWidgetItem* node = m_history.Entries()[index]->TreeNode();
    m_history.SetPosition(index);
    UpdateHistoryActions();
    m_history.SetRecording(m_treeView->currentItem() == node);
    m_treeView->setCurrentItem(node);
    if (m_treeView->currentItem() != node)
        m_history.SetRecording(true);
}
