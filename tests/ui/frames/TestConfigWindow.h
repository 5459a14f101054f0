// A configurator window for the tree-controller tests: the components the
// controller works on, as real widgets, and the window's own steps (deleting
// a tree node, opening a node, pumping messages) done the plain way, with
// what the controller asked of it recorded.
#pragma once

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "configurator/DeviceConfigWindow.h"
#include "configurator/TCustomDeviceNode.h"
#include "configurator/TreeNodeData.h"

class TestConfigWindow final : public IDeviceConfigWindow {
public:
    TestConfigWindow() : m_tree(new QTreeWidget(&m_widget)) {
        m_widget.setObjectName("FormTremloConfig");
        m_tree->setObjectName("TreeView");
        // Each action's name is used as both its text and its object name, so FindComponent and
        // Action can find it. Every action starts disabled, so a test can see exactly which ones
        // the controller enabled.
        for (const char* name : {"actAdd", "actAddMultiple", "actDelete", "actProperties",
                                 "actLoadFromFile", "actSave"}) {
            auto* action = new QAction(name, &m_widget);
            action->setObjectName(name);
            action->setEnabled(false);
            m_actions[name] = action;
        }
        // These menus are plain members with no parent widget, so FindComponent, which searches
        // the children of m_widget, does not reach them.
        m_pmDrvs.setObjectName("pmDrvs");
        m_pmAdd.setObjectName("pmAdd");
        // The node menu's items, each bound to its action.
        const std::pair<const char*, const char*> items[] = {{"miAddNode", "actAdd"},
                                                             {"miAddMultiple", "actAddMultiple"},
                                                             {"miDeleteNode", "actDelete"},
                                                             {"miProperties", "actProperties"},
                                                             {"miLoadFromFile", "actLoadFromFile"}};
        // Each menu item is linked to its action in m_bound, which BoundAction reads. It is also
        // kept by name in m_items, which Item reads.
        for (const auto& [item, action] : items) {
            QAction* menuItem = m_pmDrvs.addAction(item);
            menuItem->setObjectName(item);
            m_bound[menuItem] = m_actions[action];
            m_items[item] = menuItem;
        }
        // The tool button takes actAdd as its default action, so it follows that action's enabled
        // state and text.
        m_tbAdd = new QToolButton(&m_widget);
        m_tbAdd->setDefaultAction(m_actions["actAdd"]);
        // A change of current tree item is passed to the controller as node data. Before
        // SetController has been called, the change is ignored.
        QObject::connect(m_tree, &QTreeWidget::currentItemChanged,
                         [this](QTreeWidgetItem* current) {
                             if (m_controller)
                                 m_controller->SetCurrent(NodeDataOf(current));
                         });
    }

    // The controller is not owned. It must be set before DeleteTreeNode or TreeViewChange runs,
    // because both use it without a null check.
    void SetController(TCustomDeviceNode* controller) { m_controller = controller; }
    void SetDrivers(config::TDrvsNodeData* drivers) { m_drivers = drivers; }
    // Action and Item use map::at, so an unknown name throws std::out_of_range instead of adding a
    // null entry.
    QAction* Action(const char* name) { return m_actions.at(name); }
    QAction* Item(const char* name) { return m_items.at(name); }

    QWidget* Widget() override { return &m_widget; }
    config::TDrvsNodeData* DriversFolder() override { return m_drivers; }
    QTreeWidget* TreeView() override { return m_tree; }
    QMenu* pmDrvs() override { return &m_pmDrvs; }
    QMenu* pmAdd() override { return &m_pmAdd; }
    QToolButton* tbAdd() override { return m_tbAdd; }
    QAction* actAdd() override { return Action("actAdd"); }
    QAction* actAddMultiple() override { return Action("actAddMultiple"); }
    QAction* actDelete() override { return Action("actDelete"); }
    QAction* actProperties() override { return Action("actProperties"); }
    QAction* actLoadFromFile() override { return Action("actLoadFromFile"); }
    QAction* actSave() override { return Action("actSave"); }
    QAction* miProperties() override { return Item("miProperties"); }
    QAction* miLoadFromFile() override { return Item("miLoadFromFile"); }
    // Anything that is not one of the node menu's items gives nullptr.
    QAction* BoundAction(QAction* menuItem) override {
        const auto it = m_bound.find(menuItem);
        return it == m_bound.end() ? nullptr : it->second;
    }
    // No images are supplied; every node gets an empty icon.
    QIcon TreeImage(int) override { return {}; }
    QObject* FindComponent(const QString& name) override {
        return m_widget.findChild<QObject*>(name);
    }

    // Node data of the whole subtree first (children before parents), then
    // the tree node and the node data go.
    void DeleteTreeNode(QTreeWidgetItem* node) override {
        // The counter is incremented before the check, so the first call is deletion 1, and a
        // failAtDeletion of 0 never matches. The throw happens before anything is touched, so the
        // tree and the node data are left as they were.
        if (++deletions == failAtDeletion)
            throw std::runtime_error("the platform refused");
        // The subtree's data is reported to the controller before the item itself is deleted,
        // because deleting a QTreeWidgetItem also deletes its child items.
        DeleteDataBelow(node);
        config::TCustomNodeData* data = NodeDataOf(node);
        m_controller->DeleteNodeData(data);
        delete node;
        // Node data with a parent is removed through that parent. Node data at the top has nothing
        // else holding it, so it is deleted here.
        if (data->Parent())
            data->Parent()->RemoveChild(data, true);
        else
            delete data;
    }
    void TreeViewChange(QTreeWidgetItem* node) override {
        ++selectionRuns;
        m_controller->SetCurrent(NodeDataOf(node));
    }
    // The window records how many top-level items existed at each pump. For example, a tree filled
    // in steps of 200 out of 450 drivers records 200, 400 and 450.
    void ProcessMessages() override { pumpedAt.push_back(m_tree->topLevelItemCount()); }
    void BringToFront() override { ++broughtToFront; }
    // std::nullopt stands for "no list has focus", while a vector stands for the list items that
    // are selected.
    std::optional<std::vector<QTreeWidgetItem*>> FocusedListSelection() override {
        return listSelection;
    }
    bool FrameEditsSeveral(QWidget*) override { return frameEditsSeveral; }
    void RefreshListFrame(QWidget*) override { ++listRefreshes; }
    void ClearMultiEditList() override { ++multiEditCleared; }

    // What the controller asked for.
    std::vector<int> pumpedAt; // top-level tree nodes at each message pump
    int broughtToFront = 0;
    int selectionRuns = 0;
    int listRefreshes = 0;
    int multiEditCleared = 0;
    int deletions = 0;
    // What the window answers.
    int failAtDeletion = 0; // that deletion (1-based) fails
    std::optional<std::vector<QTreeWidgetItem*>> listSelection;
    bool frameEditsSeveral = false;

private:
    // The walk is depth first. Each child's own subtree is reported before the child, so data
    // always goes children before parents.
    void DeleteDataBelow(QTreeWidgetItem* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            DeleteDataBelow(node->child(i));
            m_controller->DeleteNodeData(NodeDataOf(node->child(i)));
        }
    }

    QWidget m_widget;
    QTreeWidget* m_tree;
    QMenu m_pmDrvs;
    QMenu m_pmAdd;
    QToolButton* m_tbAdd;
    std::map<std::string, QAction*> m_actions;
    std::map<std::string, QAction*> m_items;
    std::map<QAction*, QAction*> m_bound;
    TCustomDeviceNode* m_controller = nullptr;
    config::TDrvsNodeData* m_drivers = nullptr;
};
