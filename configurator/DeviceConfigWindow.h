// The configurator window as the tree controller (TCustomDeviceNode) sees
// it: the window's own components and the few things only the window can
// do. The configurator window implements it; tests implement it over bare
// widgets.
//
// Conventions the controller relies on:
// - Actions are found by their objectName ("actAdd", "actDelete",
//   "actProperties", "actLoadFromFile", "actAddMultiple", "actSave"), which
//   is also what a node's Actions list names.
// - pmDrvs holds menu items of its own (miAddNode, miAddMultiple,
//   miDeleteNode, miProperties), each bound to one action (BoundAction), so
//   an item can be hidden while its action stays on the tool bar. An item
//   without a bound action is a submenu item (QAction::menu()).
// - A tree node carries its node data (TreeNodeData.h).
//
// Used on the user-interface thread only.
#pragma once

#include <optional>
#include <vector>

class QAction;
class QIcon;
class QMenu;
class QObject;
class QString;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace config {
class TDrvsNodeData;
} // namespace config

class IDeviceConfigWindow {
public:
    virtual ~IDeviceConfigWindow() = default;

    // The window itself: owner of the controller's question boxes.
    virtual QWidget* Widget() = 0;
    // The root of the node data (the driver-wide drivers folder).
    virtual config::TDrvsNodeData* DriversFolder() = 0;

    virtual QTreeWidget* TreeView() = 0;
    virtual QMenu* pmDrvs() = 0;
    virtual QMenu* pmAdd() = 0;
    virtual QToolButton* tbAdd() = 0;
    virtual QAction* actAdd() = 0;
    virtual QAction* actAddMultiple() = 0;
    virtual QAction* actDelete() = 0;
    virtual QAction* actProperties() = 0;
    virtual QAction* actLoadFromFile() = 0;
    virtual QAction* actSave() = 0;
    // Menu items of pmDrvs bound to actProperties / actLoadFromFile.
    virtual QAction* miProperties() = 0;
    virtual QAction* miLoadFromFile() = 0;
    // The action a menu item of pmDrvs (or of one of its submenus) is bound
    // to; nullptr for a submenu item.
    virtual QAction* BoundAction(QAction* menuItem) = 0;

    // Image imageIndex of the tree's image list (ilTree); a null icon when
    // there is none.
    virtual QIcon TreeImage(int imageIndex) = 0;

    // The first component of the window (action, menu, widget...) whose
    // objectName equals name exactly; nullptr when none.
    virtual QObject* FindComponent(const QString& name) = 0;

    // Deletes one tree node: drops its history entries, has the controller's
    // DeleteNodeData run for every node below it and then for the node
    // itself (children first), removes the tree node and destroys its node
    // data. Raises when a platform call fails.
    virtual void DeleteTreeNode(QTreeWidgetItem* node) = 0;
    // Re-runs the selection handling for node (opens it as a click would).
    virtual void TreeViewChange(QTreeWidgetItem* node) = 0;
    // Lets the window process pending messages (long builds).
    virtual void ProcessMessages() = 0;
    // Topmost, to the front, then normal again (after each driver's save).
    virtual void BringToFront() = 0;

    // When the current frame is a list frame whose list has the focus: the
    // tree nodes of its selected items, in list order (possibly none).
    // Otherwise nullopt.
    virtual std::optional<std::vector<QTreeWidgetItem*>> FocusedListSelection() = 0;
    // Whether frame edits several nodes at once.
    virtual bool FrameEditsSeveral(QWidget* frame) = 0;
    // Asks a list frame to show its folder's children again.
    virtual void RefreshListFrame(QWidget* frame) = 0;
    // Drops the multi-edit node list (the several-objects frame it belonged
    // to is closing) and lets the tree show its selection again while
    // unfocused (hide-selection off).
    virtual void ClearMultiEditList() = 0;
};
