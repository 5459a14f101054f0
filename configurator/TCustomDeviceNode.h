// TCustomDeviceNode: the controller between the node-data tree and the
// configurator window. It puts node data into the window's tree view,
// prepares the node menu from a node's allowed actions, adds one or several
// new nodes, deletes the selected nodes after a confirmation, saves the
// whole tree bottom-up, and draws the nodes of a multi-object edit.
//
// The window creates one controller and destroys it (after CloseFrame)
// before the drivers folder and the tree go. It works only on the window's
// components (IDeviceConfigWindow) and holds no node data of its own.
//
// Adding, deleting and saving catch nothing: a failing platform call ends
// the operation and reaches the window's command; tree updates and the
// cursor are restored on the way out.
//
// Used on the user-interface thread only.
#pragma once

#include <QString>
#include <QStyleOptionViewItem>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "config/ListNodes.h"
#include "config/NodeData.h"
#include "configurator/DeviceConfigWindow.h"

class QMenu;
class QTreeWidgetItem;

class TCustomDeviceNode {
public:
    // Data role of a tree node holding its node data's image index.
    static constexpr int kImageIndexRole = Qt::UserRole + 1;

    explicit TCustomDeviceNode(IDeviceConfigWindow& window);
    virtual ~TCustomDeviceNode();
    TCustomDeviceNode(const TCustomDeviceNode&) = delete;
    TCustomDeviceNode& operator=(const TCustomDeviceNode&) = delete;

    // Shows data and its subtree under parent (top level for nullptr).
    virtual QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, config::TCustomNodeData* data);
    // A Yes/No question captioned "Подтверждение"; true for Yes.
    virtual bool Confirm(const QString& text);
    // Every driver of the drivers folder as a top-level node, expanded one
    // level; pending messages are processed after every 200 drivers.
    virtual void BuildTree();
    // BuildTree, then pending messages once more.
    virtual void FillTree();
    // Change notification of frames, adding, deleting and moving.
    virtual void SetChanged();
    // Saves every driver's subtree and brings the window to the front.
    virtual void SaveAll();
    // Removes the objects made for nodes added since the last save: closing
    // without saving leaves the platform as that save left it.
    void DiscardAdditions();
    virtual void DrawMultiEditNode(QTreeWidgetItem* node, QStyleOptionViewItem& option);
    virtual void EndMultiEdit(bool several);
    // Post-order: children first, then data when modified (a driver always).
    virtual void SaveNode(config::TCustomNodeData* data);
    // The current selection: the focused list frame's selected items, else
    // the tree's selected node; nullptr when that is empty.
    virtual std::unique_ptr<config::TListNodes> GetCurrentListNodes();
    // Destroys Current's frame.
    virtual void CloseFrame();
    // Moves node data between folders in memory and in the tree only.
    virtual void MoveNode(config::TCustomNodeData* data, config::TCustomNodeData* oldParent,
                          config::TCustomNodeData* newParent);
    virtual void MoveChildren(config::TCustomNodeData* from, config::TCustomNodeData* to);
    virtual void DeleteNodeData(config::TCustomNodeData* data);
    // Asks, then deletes the nodes (a folder's contents when one folder
    // node with children is given).
    virtual void DeleteNodes(std::unique_ptr<config::TListNodes> nodes);
    virtual void DeleteTreeNodes(config::TListNodes& nodes);
    virtual QTreeWidgetItem* AddTreeNodes(QTreeWidgetItem* parent, config::TCustomNodeData* data);
    // Enables and shows the node menu's entries for data; returns pmDrvs.
    virtual QMenu* PrepareMenu(config::TCustomNodeData* data);

    // A new node of childClass under parentData with the number (-1: the
    // lowest free) and, when not empty, the caption.
    QTreeWidgetItem* AddNewNode(config::TCustomNodeData* parentData, QTreeWidgetItem* parent,
                                config::TNodeClassRef childClass, std::int32_t number,
                                const std::string& caption);
    // Without a range: one node of childClass (default: the parent's
    // ChildClass), selected and expanded. With a range "a-b" (or "a"): a node
    // for every number, skipping used ones when skipUsed. Returns the last
    // new tree node.
    QTreeWidgetItem* AddNodes(QTreeWidgetItem* parent, config::TNodeClassRef childClass,
                              bool skipUsed, const QString& range = QString());
    // count nodes, each with the lowest free number at that moment.
    void AddSeveral(QTreeWidgetItem* parent, config::TNodeClassRef childClass, int count);
    QTreeWidgetItem* AddTreeNode(QTreeWidgetItem* parent, const QString& text,
                                 config::TCustomNodeData* data);
    // Fills pmAdd from a submenu item; true when it shows any entry.
    bool FillAddMenu(QAction* item, config::TCustomNodeData* data);

    // The decimal digits at the start of text (0 when it starts with
    // another character, -1 for an empty text).
    static std::int32_t LeadingNumber(const QString& text);

    config::TCustomNodeData* Current() const { return m_current; }
    void SetCurrent(config::TCustomNodeData* current) { m_current = current; }

protected:
    IDeviceConfigWindow& Window() const { return m_window; }

private:
    class TreeViewAdapter;

    // Enables an action by the rules of PrepareMenu ("actAdd": while a
    // number is free; "actDelete": on a folder while it has children);
    // byPart matches those names inside longer ones. Answers the state.
    bool EnableByName(QAction* action, config::TCustomNodeData* data, bool byPart);
    void ShowImage(QTreeWidgetItem* node, int imageIndex);
    // Moves a new tree node before the first sibling with a higher number,
    // so the tree stays in number order until the window is opened again.
    static void PlaceByNumber(QTreeWidgetItem* node);
    // Clears the tree-node references of a subtree whose tree nodes went.
    static void ForgetTreeNodes(config::TCustomNodeData* data);

    IDeviceConfigWindow& m_window;
    std::unique_ptr<TreeViewAdapter> m_treeView;
    std::uint8_t m_treeCounter = 0;
    config::TCustomNodeData* m_current = nullptr;
    // Objects made by Add since the last save, in the order they were made
    // (a new panel before its sensors).
    std::vector<ComPtr<IKSubDevice>> m_unsavedAdditions;
    // The nodes SaveAll has saved so far, each with whether it was modified:
    // marked so again when the platform could not write the save.
    std::vector<std::pair<config::TCustomNodeData*, bool>> m_savedInBatch;
};
