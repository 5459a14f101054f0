/*
 * Keeps the configurator window's tree in step with the node data, using the IDeviceConfigWindow
 * it is given for the tree widget, menus, actions and frames. AddTreeNodes links each new item and
 * its data both ways and recurses into children; FillTree and the Add methods build through it,
 * while MoveNode rebuilds through the data's AddToTree and the adapter. Platform objects of nodes
 * created here stay in m_unsavedAdditions until SaveAll succeeds, so DiscardAdditions can delete
 * them again. SaveAll writes inside one platform write batch and restores modified flags when the
 * batch fails. AddNodes, AddSeveral, DeleteTreeNodes and MoveNode end in SetChanged.
 */
#include "configurator/TCustomDeviceNode.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <QTreeWidget>

#include <limits>

#include "com/ErrorInfo.h"
#include "config/ListNodeData.h"
#include "config/NodeFactory.h"
#include "configurator/TreeNodeData.h"
#include "configurator/TreeTexts.h"
#include "host/CurrentCore.h"
#include "host/PlatformBatch.h"
#include "support/DriverLog.h"

namespace {

// Drivers added to the tree between two message pumps.
constexpr std::uint8_t kDriversPerPump = 200;

// Tree depths of folder nodes (panels folder, sensor line, zones folder).
bool IsFolderLevel(int level) {
    return level == 1 || level == 3 || level == 5;
}

// Counts ancestors: a top-level item is 0 and its child is 1, the depths IsFolderLevel tests.
int LevelOf(const QTreeWidgetItem* node) {
    int level = 0;
    for (const QTreeWidgetItem* up = node->parent(); up; up = up->parent())
        ++level;
    return level;
}

QString CaptionOf(const config::TCustomNodeData* data) {
    return QString::fromStdString(data->GetCaption());
}

// Holds the tree's painting off for a batch of changes, also when one of
// them fails.
class TreeUpdateGuard {
public:
    // Remembers the previous state so nested guards unwind correctly: an inner guard sees updates
    // already off and leaves them off.
    explicit TreeUpdateGuard(QTreeWidget* tree)
        : m_tree(tree), m_wasEnabled(tree->updatesEnabled()) {
        m_tree->setUpdatesEnabled(false);
    }
    ~TreeUpdateGuard() { m_tree->setUpdatesEnabled(m_wasEnabled); }
    TreeUpdateGuard(const TreeUpdateGuard&) = delete;
    TreeUpdateGuard& operator=(const TreeUpdateGuard&) = delete;

private:
    QTreeWidget* m_tree;
    bool m_wasEnabled;
};

// Shows the hourglass while a deletion runs.
class WaitCursorGuard {
public:
    // Each guard pushes one override cursor and pops exactly that one.
    WaitCursorGuard() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursorGuard() { QApplication::restoreOverrideCursor(); }
    WaitCursorGuard(const WaitCursorGuard&) = delete;
    WaitCursorGuard& operator=(const WaitCursorGuard&) = delete;
};

} // namespace

// The window's tree as node data see it when they put themselves into it.
class TCustomDeviceNode::TreeViewAdapter final : public config::INodeTreeView {
public:
    explicit TreeViewAdapter(TCustomDeviceNode& owner) : m_owner(owner) {}
    // Only creates the item and sets its icon; unlike AddTreeNodes it neither calls SetTreeNode
    // nor adds children.
    QTreeWidgetItem* AddTreeNode(QTreeWidgetItem* parent, config::TCustomNodeData* data) override {
        QTreeWidgetItem* node = m_owner.AddTreeNode(parent, CaptionOf(data), data);
        m_owner.ShowImage(node, data->ImageIndex());
        return node;
    }
    // Repaints the tree's viewport only; no items are rebuilt.
    void RefreshTree() override { m_owner.m_window.TreeView()->viewport()->update(); }

private:
    TCustomDeviceNode& m_owner;
};

TCustomDeviceNode::TCustomDeviceNode(IDeviceConfigWindow& window)
    : m_window(window), m_treeView(std::make_unique<TreeViewAdapter>(*this)) {}

TCustomDeviceNode::~TCustomDeviceNode() = default;

// ------------------------------------------------------------------ building

QTreeWidgetItem* TCustomDeviceNode::AddTreeNode(QTreeWidgetItem* parent, const QString& text,
                                                config::TCustomNodeData* data) {
    // A null parent makes a top-level item of the tree widget.
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_window.TreeView());
    node->setText(0, text);
    SetNodeDataOf(node, data);
    return node;
}

void TCustomDeviceNode::ShowImage(QTreeWidgetItem* node, int imageIndex) {
    // The index is also kept as item data, so it can be read back from the item.
    node->setData(0, kImageIndexRole, imageIndex);
    node->setIcon(0, m_window.TreeImage(imageIndex));
}

QTreeWidgetItem* TCustomDeviceNode::AddTreeNodes(QTreeWidgetItem* parent,
                                                 config::TCustomNodeData* data) {
    // For each node, in order: the item, the back-link from the data, the icon, the component
    // looked up by name when a name is given, then each child recursively in child order.
    QTreeWidgetItem* node = AddTreeNode(parent, CaptionOf(data), data);
    data->SetTreeNode(node);
    ShowImage(node, data->ImageIndex());
    if (!data->ComponentName().empty())
        data->SetComponent(m_window.FindComponent(QString::fromStdString(data->ComponentName())));
    for (config::TCustomNodeData* child : data->Children())
        AddTreeNodes(node, child);
    return node;
}

QTreeWidgetItem* TCustomDeviceNode::AddNode(QTreeWidgetItem* parent,
                                            config::TCustomNodeData* data) {
    return AddTreeNodes(parent, data);
}

void TCustomDeviceNode::BuildTree() {
    config::TDrvsNodeData* drivers = m_window.DriversFolder();
    if (!drivers)
        return;
    for (config::TCustomNodeData* driver : drivers->Drivers()) {
        QTreeWidgetItem* node = AddNode(drivers->TreeNode(), driver);
        // The message loop runs after every 200th driver, and then the counter restarts. With 450
        // drivers it runs after 200 and 400, and the final pump in FillTree covers the last 50.
        if (++m_treeCounter == kDriversPerPump) {
            m_window.ProcessMessages();
            m_treeCounter = 0;
        }
        node->setExpanded(true);
    }
}

void TCustomDeviceNode::FillTree() {
    // The counter restarts so that a refill pumps on the same schedule as the first fill.
    m_treeCounter = 0;
    BuildTree();
    m_window.ProcessMessages();
}

// -------------------------------------------------------------------- adding

QTreeWidgetItem* TCustomDeviceNode::AddNewNode(config::TCustomNodeData* parentData,
                                               QTreeWidgetItem* parent,
                                               config::TNodeClassRef childClass,
                                               std::int32_t number, const std::string& caption) {
    if (!parentData || !childClass)
        return nullptr; // nothing can be added without a class
    config::TDeviceNodeData* node =
        config::CreateNumberedNode(*childClass, nullptr, number, true, parentData);
    if (!caption.empty())
        node->SetCaption(caption);
    // A negative number, such as the -1 AddNodes passes for a single add, keeps whatever number
    // creation gave the node.
    if (number >= 0)
        node->SetNumber(number);
    // The object is recorded so that closing without saving can delete it again; SaveAll clears
    // the list and DeleteNodeData prunes it.
    if (node->SubDevice())
        m_unsavedAdditions.emplace_back(node->SubDevice());
    QTreeWidgetItem* added = AddTreeNodes(parent, node);
    // AddTreeNodes appends the item at the end; this call moves it into number order.
    PlaceByNumber(added);
    return added;
}

// Expects the siblings to be in number order already, and counts those before the first one with a
// higher number, skipping the node itself. With siblings 1, 2, 5 and a new node 3 at index 3, the
// position is 2, so the node is taken out and reinserted at 2. The node goes after siblings with
// an equal number, and siblings without data count as lower.
void TCustomDeviceNode::PlaceByNumber(QTreeWidgetItem* node) {
    QTreeWidgetItem* parent = node->parent();
    const config::TCustomNodeData* data = NodeDataOf(node);
    if (!parent || !data)
        return;
    // Siblings before the first one with a higher number.
    int position = 0;
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* sibling = parent->child(i);
        if (sibling == node)
            continue;
        const config::TCustomNodeData* siblingData = NodeDataOf(sibling);
        if (siblingData && siblingData->Number() > data->Number())
            break;
        ++position;
    }
    if (parent->indexOfChild(node) == position)
        return;
    // Indices after takeChild leave the node out, which is how position was counted.
    parent->takeChild(parent->indexOfChild(node));
    parent->insertChild(position, node);
}

QTreeWidgetItem* TCustomDeviceNode::AddNodes(QTreeWidgetItem* parent,
                                             config::TNodeClassRef childClass, bool skipUsed,
                                             const QString& range) {
    config::TCustomNodeData* parentData = NodeDataOf(parent);
    if (!parentData)
        return nullptr;
    // A null class falls back to the parent's child class, as in AddSeveral.
    if (!childClass)
        childClass = parentData->ChildClass();
    QTreeWidgetItem* last = nullptr;
    {
        // Painting is off only for the additions; the guard ends before SetChanged, which runs
        // even when nothing was added.
        TreeUpdateGuard updates(m_window.TreeView());
        // Without a range, one node is added with the number its creation gives, and it becomes
        // the current, expanded item.
        if (range.isEmpty()) {
            last = AddNewNode(parentData, parent, childClass, -1, {});
            if (last) {
                m_window.TreeView()->setCurrentItem(last);
                last->setExpanded(true);
            }
        } else {
            // "3-7" gives 3 and 7, "4" gives 4 and 4, and "5-" gives 5 and -1, which adds nothing.
            // A range reaching outside the parent's MinNumber..GetMaxNumber is refused as a whole,
            // not clipped.
            const std::int32_t first = LeadingNumber(range);
            const qsizetype dash = range.indexOf(u'-');
            const std::int32_t lastNumber = LeadingNumber(dash >= 0 ? range.mid(dash + 1) : range);
            const bool fits = lastNumber >= first && first >= parentData->MinNumber() &&
                              lastNumber <= parentData->GetMaxNumber();
            for (std::int32_t k = first; fits && k <= lastNumber; ++k) {
                // Without skipUsed, a used number still gets a new node.
                if (skipUsed && parentData->IsNumberUsed(k))
                    continue;
                last = AddNewNode(parentData, parent, childClass, k, {});
            }
        }
    }
    SetChanged();
    // The last node added, or null when none was.
    return last;
}

void TCustomDeviceNode::AddSeveral(QTreeWidgetItem* parent, config::TNodeClassRef childClass,
                                   int count) {
    config::TCustomNodeData* parentData = NodeDataOf(parent);
    if (!parentData)
        return;
    if (!childClass)
        childClass = parentData->ChildClass();
    {
        TreeUpdateGuard updates(m_window.TreeView());
        for (int i = 0; i < count; ++i) {
            // Each new node takes the lowest gap at that moment.
            const std::int32_t number = parentData->FindFreeNumber();
            // Once no number is free, the remaining passes add nothing.
            if (number != -1)
                AddNewNode(parentData, parent, childClass, number, {});
        }
    }
    SetChanged();
}

// Reads the leading decimal digits and stops at the first other character: "12a" gives 12, "x5"
// gives 0 and empty gives -1. After each digit the 64-bit accumulator is checked, so values above
// the int32 maximum are clamped to it.
std::int32_t TCustomDeviceNode::LeadingNumber(const QString& text) {
    if (text.isEmpty())
        return -1;
    std::int64_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + (c.unicode() - u'0');
        if (value > std::numeric_limits<std::int32_t>::max())
            return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

void TCustomDeviceNode::SetChanged() {
    m_window.actSave()->setEnabled(true);
}

// -------------------------------------------------------------------- saving

void TCustomDeviceNode::SaveNode(config::TCustomNodeData* data) {
    // Children are saved before their parent.
    for (config::TCustomNodeData* child : data->Children())
        SaveNode(child);
    // A driver is saved every time: that is how the platform hears of the
    // change (UpdateObject).
    if (data->Modified() || dynamic_cast<config::TDrvNodeData*>(data)) {
        // The flag as it was before Save, so that a failed batch can put it back.
        const bool wasModified = data->Modified();
        data->Save();
        m_savedInBatch.push_back({data, wasModified});
    }
}

void TCustomDeviceNode::SaveAll() {
    config::TDrvsNodeData* drivers = m_window.DriversFolder();
    if (!drivers)
        return;
    // One unit of writes for the whole save; what was written before a
    // failure stays written, as without the bracket. The platform may hold
    // the writes until the bracket ends: only then are they written, and a
    // node is saved only when that succeeds.
    m_savedInBatch.clear();
    TPlatformBatch batch(CurrentCore(), TPlatformBatch::Mode::Write);
    // If the batch's Finish fails, each node recorded in m_savedInBatch gets its earlier flag
    // back. An exception from a driver's save is still rethrown after Finish, and when Finish
    // succeeds the nodes saved before it keep their saved state.
    const auto unsaved = [this] {
        for (const auto& [node, wasModified] : m_savedInBatch)
            node->SetModified(wasModified);
        m_savedInBatch.clear();
    };
    try {
        for (config::TCustomNodeData* driver : drivers->Drivers()) {
            SaveNode(driver);
            m_window.BringToFront();
        }
    } catch (...) {
        if (FAILED(batch.Finish()))
            unsaved();
        m_savedInBatch.clear();
        throw;
    }
    const HRESULT written = batch.Finish();
    if (FAILED(written)) {
        unsaved();
        OleCheck(written);
    }
    m_savedInBatch.clear();
    // Cleared only after a successful Finish, so after any failure DiscardAdditions can still
    // remove the objects added since the last save.
    m_unsavedAdditions.clear();
}

void TCustomDeviceNode::DiscardAdditions() {
    // One write batch spans all the deletions.
    const TPlatformBatch batch(CurrentCore(), TPlatformBatch::Mode::Write);
    // Newest first: a sensor goes before the new panel that holds it.
    while (!m_unsavedAdditions.empty()) {
        // The object is moved out before pop_back, so it is still held while its parent deletes
        // it; an object that no longer has a parent is just dropped.
        const ComPtr<IKSubDevice> object = std::move(m_unsavedAdditions.back());
        m_unsavedAdditions.pop_back();
        ComPtr<IKSubDevice> parent;
        OleCheck(object->GetParent(parent.GetAddressOf()));
        if (parent)
            OleCheck(parent->DeleteChild(object.Get()));
    }
}

// ------------------------------------------------------------------ deleting

bool TCustomDeviceNode::Confirm(const QString& text) {
    // Anything but Yes answers false; Yes is the default button.
    QMessageBox box(QMessageBox::Question, TrText("Подтверждение"), text,
                    QMessageBox::Yes | QMessageBox::No, m_window.Widget());
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.button(QMessageBox::Yes)->setText(TrText("Да"));
    box.button(QMessageBox::No)->setText(TrText("Нет"));
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::unique_ptr<config::TListNodes> TCustomDeviceNode::GetCurrentListNodes() {
    auto nodes = std::make_unique<config::TListNodes>();
    try {
        // Without a current frame, the result is null.
        if (m_current && m_current->Frame()) {
            QTreeWidgetItem* treeSelection = m_window.TreeView()->currentItem();
            const auto listSelection = m_window.FocusedListSelection();
            // The focused list's selection wins; the tree's current item is used only when the
            // list gives nothing.
            if (listSelection && !listSelection->empty()) {
                for (QTreeWidgetItem* node : *listSelection)
                    nodes->Add(node);
            } else if (treeSelection) {
                nodes->Add(treeSelection);
            }
        }
    } catch (...) {
        nodes->Clear();
        WriteDriverLog("TCustomDeviceNode.GetCurrentListNodes: Exception");
    }
    // An empty list is answered as null, so callers need only test for null.
    if (nodes->Empty())
        return nullptr;
    return nodes;
}

void TCustomDeviceNode::DeleteNodes(std::unique_ptr<config::TListNodes> nodes) {
    if (!nodes || nodes->Empty())
        return;
    if (nodes->Count() == 1) {
        QTreeWidgetItem* node = (*nodes)[0];
        // Only a node with children at a folder depth keeps itself; a folder-level node without
        // children takes the second branch and is itself offered for deletion.
        if (node->childCount() > 0 && IsFolderLevel(LevelOf(node))) {
            // A folder stays; its contents go.
            if (Confirm(TrText("Удалить всё содержимое [%1]?").arg(node->text(0)))) {
                // The children are collected first, because deleting them changes the parent's
                // child count and indices.
                config::TListNodes contents;
                for (int i = 0; i < node->childCount(); ++i)
                    contents.Add(node->child(i));
                DeleteTreeNodes(contents);
            }
        } else if (Confirm(TrText("Удалить [%1]?").arg(node->text(0)))) {
            DeleteTreeNodes(*nodes);
        }
        return;
    }
    // The question names the count, so three selected nodes ask about [3].
    if (Confirm(TrText("Удалить выделенные объекты [%1]?").arg(nodes->Count())))
        DeleteTreeNodes(*nodes);
}

void TCustomDeviceNode::DeleteTreeNodes(config::TListNodes& nodes) {
    // Closing is destroyed before the cursor guard, so the tree is re-enabled and TreeViewChange
    // gets the current item while the hourglass still shows. Unlike TreeUpdateGuard, it always
    // turns updates back on.
    WaitCursorGuard cursor;
    // Runs also when a deletion fails half-way; what was deleted stays so.
    struct Closing {
        TCustomDeviceNode& owner;
        ~Closing() {
            owner.SetChanged();
            owner.m_window.TreeView()->setUpdatesEnabled(true);
            owner.m_window.TreeViewChange(owner.m_window.TreeView()->currentItem());
        }
    } closing{*this};
    m_window.TreeView()->setUpdatesEnabled(false);
    std::size_t next = 0;
    // Each node goes through the window's DeleteTreeNode in list order.
    while (next < nodes.Count()) {
        m_window.DeleteTreeNode(nodes[next]);
        ++next;
    }
    nodes.Clear();
}

void TCustomDeviceNode::DeleteNodeData(config::TCustomNodeData* data) {
    data->Delete();
    // Its object is gone already; closing without saving has nothing left
    // to take away.
    std::erase_if(m_unsavedAdditions, [data](const ComPtr<IKSubDevice>& object) {
        // Compared with the node's sub-device, so DiscardAdditions will not try to delete that
        // object again.
        return object.Get() == data->SubDevice();
    });
}

// ---------------------------------------------------------------- the menus

bool TCustomDeviceNode::EnableByName(QAction* action, config::TCustomNodeData* data, bool byPart) {
    // Enables action for data and answers the result. An action the node does not list is disabled
    // outright. With byPart, a name matches when it contains the wanted name; otherwise it must
    // equal it. Add needs a free number, Delete on a list folder needs a tree node with children,
    // and any other listed action is enabled.
    const QString name = action->objectName();
    if (!data->HasAction(name.toStdString())) {
        action->setEnabled(false);
        return false;
    }
    const auto names = [&](std::string_view wanted) {
        const QString w = QString::fromLatin1(wanted.data(), wanted.size());
        return byPart ? name.contains(w) : name == w;
    };
    bool enabled = true;
    if (names(config::action_name::kAdd)) {
        enabled = data->FindFreeNumber() != -1;
    } else if (names(config::action_name::kDelete)) {
        // A folder offers Delete only while it has something to delete.
        if (dynamic_cast<config::TListNodeData*>(data))
            enabled = data->TreeNode() && data->TreeNode()->childCount() > 0;
    }
    action->setEnabled(enabled);
    return enabled;
}

bool TCustomDeviceNode::FillAddMenu(QAction* item, config::TCustomNodeData* data) {
    QMenu* addMenu = m_window.pmAdd();
    // pmAdd is emptied, then refilled with the enabled bound actions whose names contain actAdd;
    // it is emptied even when the item has no submenu.
    addMenu->clear();
    bool anyShown = false;
    QMenu* submenu = item->menu();
    if (!submenu)
        return false;
    for (QAction* subItem : submenu->actions()) {
        if (subItem->isSeparator())
            continue;
        QAction* action = m_window.BoundAction(subItem);
        if (!action) {
            subItem->setEnabled(false);
            subItem->setVisible(false);
            continue;
        }
        const bool enabled = EnableByName(action, data, true);
        subItem->setVisible(enabled);
        anyShown = anyShown || enabled;
        if (enabled && action->objectName().contains(u"actAdd"))
            addMenu->addAction(action); // same action, image and caption
    }
    // Answers whether any submenu entry stayed visible.
    return anyShown;
}

QMenu* TCustomDeviceNode::PrepareMenu(config::TCustomNodeData* data) {
    QMenu* menu = m_window.pmDrvs();
    // With no node data, the four actions are disabled and the two menu items hidden.
    if (!data) {
        for (QAction* action : {m_window.actAdd(), m_window.actDelete(), m_window.actLoadFromFile(),
                                m_window.actProperties()})
            action->setEnabled(false);
        m_window.miLoadFromFile()->setVisible(false);
        m_window.miProperties()->setVisible(false);
        return menu;
    }
    for (QAction* item : menu->actions()) {
        if (item->isSeparator())
            continue;
        // Items with a bound action follow EnableByName with exact names.
        if (QAction* action = m_window.BoundAction(item)) {
            item->setVisible(EnableByName(action, data, false));
            continue;
        }
        // Every other entry is handled as the Add submenu and reconfigures tbAdd, so with several
        // such entries the last one decides. tbAdd pops up pmAdd when anything can be added, and
        // otherwise uses the plain add action.
        QToolButton* addButton = m_window.tbAdd();
        if (FillAddMenu(item, data)) {
            item->setEnabled(true);
            item->setVisible(true);
            addButton->setDefaultAction(nullptr);
            addButton->setMenu(m_window.pmAdd());
            addButton->setPopupMode(QToolButton::InstantPopup);
            addButton->setEnabled(true);
        } else {
            item->setEnabled(false);
            item->setVisible(false);
            addButton->setMenu(nullptr);
            addButton->setPopupMode(QToolButton::DelayedPopup);
            addButton->setDefaultAction(m_window.actAdd());
        }
    }
    return menu;
}

// ------------------------------------------------------ frames and drawing

void TCustomDeviceNode::EndMultiEdit(bool several) {
    if (!several)
        return;
    m_window.ClearMultiEditList();
    m_window.TreeView()->viewport()->update();
}

void TCustomDeviceNode::CloseFrame() {
    if (!m_current || !m_current->Frame())
        return;
    QWidget* frame = m_current->Frame();
    // Asked before the delete, while the frame still exists; SetFrame(nullptr) afterwards leaves
    // no pointer to the deleted widget.
    EndMultiEdit(m_window.FrameEditsSeveral(frame));
    delete frame;
    m_current->SetFrame(nullptr);
}

void TCustomDeviceNode::DrawMultiEditNode(QTreeWidgetItem* node, QStyleOptionViewItem& option) {
    // Changes only the style option passed in; nodes with empty text are drawn unchanged.
    if (!node || node->text(0).isEmpty())
        return;
    if (option.state & QStyle::State_MouseOver)
        option.font.setUnderline(true);
    // Several-objects nodes get black text on silver, highlighted or not.
    const QColor silver(192, 192, 192);
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::HighlightedText})
        option.palette.setColor(role, Qt::black);
    option.palette.setColor(QPalette::Highlight, silver);
    option.backgroundBrush = silver;
}

// -------------------------------------------------------------------- moving

void TCustomDeviceNode::MoveNode(config::TCustomNodeData* data, config::TCustomNodeData* oldParent,
                                 config::TCustomNodeData* newParent) {
    {
        TreeUpdateGuard updates(m_window.TreeView());
        // The order matters: the old item and its subtree are deleted first and the data's stale
        // tree links cleared; only then is the data added to the new parent and rebuilt through
        // the adapter. Both parents are marked modified.
        oldParent->RemoveChild(data, false);
        oldParent->SetModified(true);
        delete data->TreeNode(); // with the tree nodes below it
        ForgetTreeNodes(data);
        newParent->AddChild(data);
        newParent->SetModified(true);
        data->AddToTree(newParent, *m_treeView);
        data->SetParent(newParent);
        if (newParent->TreeNode())
            newParent->TreeNode()->setExpanded(true);
    }
    SetChanged();
}

void TCustomDeviceNode::MoveChildren(config::TCustomNodeData* from, config::TCustomNodeData* to) {
    // MoveNode removes the first child from from, so taking index 0 each time empties it.
    while (from->GetChildCount() > 0)
        MoveNode(from->GetChild(0), from, to);
    // The list frame showing from is refreshed to its now-empty contents.
    if (from->Frame())
        m_window.RefreshListFrame(from->Frame());
}

void TCustomDeviceNode::ForgetTreeNodes(config::TCustomNodeData* data) {
    // Clears the links of the whole subtree, whose items were deleted together with the top one.
    data->SetTreeNode(nullptr);
    for (config::TCustomNodeData* child : data->Children())
        ForgetTreeNodes(child);
}
