// TFmDeviceConfig: the generic configurator window. The tree of
// configuration nodes on the left, the property frame of the selected node
// in the frame place on the right, a tool bar of actions above, the status
// bar below; the edit history of visited nodes; add, delete, properties,
// save and close; the view options, kept per user with the window's
// placement.
//
// The window works with the tree controller (TCustomDeviceNode), which it
// creates from its controller class and which reaches the window's
// components through IDeviceConfigWindow, and with the property frame of
// the current node (TPropertyFrame).
//
// Life: CreateForm constructs a window class and runs its FormCreate;
// showing runs FormShow once; DestroyForm runs FormDestroy and deletes it.
// Closing (Close, Escape, the title bar) asks the close query first.
//
// Threads: the user-interface thread. The position timer runs on its own
// thread and calls the window through the main thread.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "configurator/DeviceConfigWindow.h"
#include "configurator/EditHistory.h"
#include "configurator/FrameHost.h"
#include "configurator/TImageList.h"

class QFrame;
class QItemSelectionModel;
class QSplitter;
class QStatusBar;
class QToolBar;
class TCustomDeviceNode;
class TOrvessaRegistry;
class TPropertyFrame;
class TSimpleTimer;

namespace config {
class TCustomNodeData;
class TListNodes;
} // namespace config

class TFmDeviceConfig : public QDialog, public IDeviceConfigWindow, public IFrameHost {
    Q_OBJECT
public:
    using TNodeControllerClass =
        std::function<std::unique_ptr<TCustomDeviceNode>(IDeviceConfigWindow&)>;

    // A window of class T with FormCreate run; DestroyForm ends it.
    template <class T> static T* CreateForm() {
        auto* window = new T();
        window->FormCreate();
        return window;
    }
    static void DestroyForm(TFmDeviceConfig* window);

    ~TFmDeviceConfig() override;

    // --- IDeviceConfigWindow -------------------------------------------
    QWidget* Widget() override { return this; }
    config::TDrvsNodeData* DriversFolder() override { return nullptr; }
    QTreeWidget* TreeView() override { return m_treeView; }
    QMenu* pmDrvs() override { return m_pmDrvs; }
    QMenu* pmAdd() override { return m_pmAdd; }
    QToolButton* tbAdd() override { return m_tbAdd; }
    QAction* actAdd() override { return m_actAdd; }
    QAction* actAddMultiple() override { return m_actAddMultiple; }
    QAction* actDelete() override { return m_actDelete; }
    QAction* actProperties() override { return m_actProperties; }
    QAction* actLoadFromFile() override { return m_actLoadFromFile; }
    QAction* actSave() override { return m_actSave; }
    QAction* miProperties() override { return m_miProperties; }
    QAction* miLoadFromFile() override { return m_miLoadFromFile; }
    QAction* BoundAction(QAction* menuItem) override;
    // A new item of menu that stands for action (enabled, captioned and
    // triggered with it); a submenu of such items in pmDrvs makes the
    // controller offer them in pmAdd.
    QAction* AddBoundItem(QMenu* menu, const QString& name, QAction* action);
    QIcon TreeImage(int imageIndex) override { return m_ilTree.Icon(imageIndex); }
    QObject* FindComponent(const QString& name) override;
    void DeleteTreeNode(QTreeWidgetItem* node) override;
    void TreeViewChange(QTreeWidgetItem* node) override;
    void ProcessMessages() override;
    void BringToFront() override;
    std::optional<std::vector<QTreeWidgetItem*>> FocusedListSelection() override;
    bool FrameEditsSeveral(QWidget* frame) override;
    void RefreshListFrame(QWidget* frame) override;
    void ClearMultiEditList() override;

    // --- IFrameHost (the property frames) -------------------------------
    QWidget* FramePlace() override;
    QIcon TreeIcon(int imageIndex) override { return m_ilTree.Icon(imageIndex); }
    QIcon LargeIcon(int imageIndex) override { return m_ilIcons32.Icon(imageIndex); }
    TViewStyle SharedViewStyle() override { return static_cast<TViewStyle>(m_viewStyle); }
    void SetSharedViewStyle(TViewStyle style) override;
    bool LogoInform() override;
    bool SortByAuto() override;
    void SetSortByAuto(bool on) override;
    void PostOpenNode(config::TCustomNodeData* data) override { PostSelectNode(data); }
    QMenu* PrepareMenu(config::TCustomNodeData* data) override;

    // --- what the frames and the entry use ------------------------------
    QFrame* paFramePlace() const { return m_paFramePlace; }
    TImageList& ilTree() { return m_ilTree; }
    TImageList& ilIcons32() { return m_ilIcons32; }
    QAction* acBack() const { return m_acBack; }
    QAction* acForward() const { return m_acForward; }
    QAction* actClose() const { return m_actClose; }
    QAction* miLogoInform() const { return m_miLogoInform; }
    QAction* miMenuSortByAuto() const { return m_miMenuSortByAuto; }
    QAction* miIcon() const { return m_miIcon; }
    QAction* miSmallIcon() const { return m_miSmallIcon; }
    QAction* miList() const { return m_miList; }
    QAction* miTable() const { return m_miTable; }
    QMenu* pmHBack() const { return m_pmHBack; }
    QMenu* pmHForward() const { return m_pmHForward; }
    QMenu* pmViewStyle() const { return m_pmViewStyle; }
    QStatusBar* StatusBar() const { return m_statusBar; }
    QToolBar* ToolBar() const { return m_toolBar; }
    TCustomDeviceNode* NodeController() const { return m_nodeController.get(); }
    TPropertyFrame* CurrentFrame() const;
    const TEditHistory& History() const { return m_history; }
    std::uint8_t ViewStyle() const { return m_viewStyle; }
    void SetViewStyle(std::uint8_t style) { m_viewStyle = style; }
    config::TListNodes* MultiEditList() const { return m_multiEditList.get(); }
    // Whether node is drawn as a member of a several-objects edit.
    bool IsMultiEditNode(const QTreeWidgetItem* node) const;
    bool Saved() const { return m_saved; }

    // Selects data's tree node, which opens it like a click in the tree; a
    // list frame asks for this when an item is opened. Runs after the
    // caller's event.
    void PostSelectNode(config::TCustomNodeData* data);

    // --- handlers ---------------------------------------------------------
    virtual void FormCreate();
    virtual void FormShow();
    // Whether the window may close (asks to save pending changes).
    virtual bool FormCloseQuery();
    virtual void FormDestroy();
    virtual void actAddExecute();
    virtual void actAddMultipleExecute();
    virtual void miCaptionsClick();
    virtual void InitTree();
    virtual void ClearTree();
    void actDeleteExecute();
    void actPropertiesExecute();
    void actSaveExecute();
    void acBackExecute();
    void acForwardExecute();
    void tbExpandClick();
    void tbCollapseClick();
    void tbViewStyleClick();
    void miStatusBarClick();
    void miLogoInformClick();
    // Keeps the window's top edge above the bottom of the work area.
    void PositionTimerTick();

protected:
    TFmDeviceConfig();

    void SetNodeControllerClass(TNodeControllerClass controllerClass) {
        m_nodeControllerClass = std::move(controllerClass);
    }

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void ApplyHints();
    void ApplyImages();
    void ReadOptions();
    void WriteOptions();
    // The tree's width at the first show: the designed one, or what a
    // sensor's caption needs in the tree's font when that is more.
    int TreeWidthForCaptions() const;
    // The window's width at its first show on this desktop.
    int FirstWidth() const;
    static constexpr int kDesignedTreeWidth = 225;

    // Whether the selection may leave the current node for target.
    bool TreeViewChanging(QTreeWidgetItem* target);
    void OnCurrentItemChanged(QTreeWidgetItem* current);
    void TreeViewContextMenu(const QPoint& pos);
    void TreeViewMouseMove(const QPoint& pos);
    void TreeViewEnter();
    void SelectHistoryEntry(std::int32_t index);
    // Back and Forward: selects the entry's node and moves to it unless the
    // selection was refused.
    void StepInHistory(std::int32_t target);
    // Expand and Collapse: the selected node opened first, then the change
    // applied to its branch with the tree's painting held.
    void UnfoldSelectedNode(const std::function<void(QTreeWidgetItem*)>& change);
    void UpdateHistoryActions();
    void FillHistoryMenu(QMenu* menu, const std::vector<std::int32_t>& indexes);
    void PrepareViewMenu();
    void ViewStyleItemClick(int style);
    TPropertyFrame* CreateFrameFor(config::TCustomNodeData* data, bool multiEdit);
    // A new frame list holding only node.
    static config::TListNodes SingleNode(QTreeWidgetItem* node);
    // Guard of the event handlers: failures are logged, never raised.
    void Guarded(const char* operation, const std::function<void()>& handler);

    // --- controls ----------------------------------------------------------
    QToolBar* m_toolBar = nullptr;
    QFrame* m_panel1 = nullptr;
    QTreeWidget* m_treeView = nullptr;
    QSplitter* m_splitter1 = nullptr;
    QFrame* m_panel2 = nullptr;
    QFrame* m_paFramePlace = nullptr;
    QStatusBar* m_statusBar = nullptr;
    TImageList m_ilTree{16};
    TImageList m_ilIcons32{32};

    QToolButton* m_tbAdd = nullptr;
    QToolButton* m_tbDelete = nullptr;
    QToolButton* m_tbBack = nullptr;
    QToolButton* m_tbForward = nullptr;
    QToolButton* m_tbSave = nullptr;
    QToolButton* m_tbExpand = nullptr;
    QToolButton* m_tbCollapse = nullptr;
    QToolButton* m_tbViewStyle = nullptr;
    QToolButton* m_tbExit = nullptr;

    QAction* m_acBack = nullptr;
    QAction* m_acForward = nullptr;
    QAction* m_actAdd = nullptr;
    QAction* m_actAddMultiple = nullptr;
    QAction* m_actDelete = nullptr;
    QAction* m_actProperties = nullptr;
    QAction* m_actClose = nullptr;
    QAction* m_actSave = nullptr;
    QAction* m_actLoadFromFile = nullptr;

    QMenu* m_pmDrvs = nullptr;
    QAction* m_miAddNode = nullptr;
    QAction* m_miAddMultiple = nullptr;
    QAction* m_miDeleteNode = nullptr;
    QAction* m_miProperties = nullptr;
    QAction* m_miLoadFromFile = nullptr;
    QMenu* m_pmAdd = nullptr;
    QMenu* m_pmHBack = nullptr;
    QMenu* m_pmHForward = nullptr;
    QMenu* m_pmViewStyle = nullptr;
    QAction* m_miCaptions = nullptr;
    QAction* m_miStatusBar = nullptr;
    QAction* m_miLogoInform = nullptr;
    QMenu* m_miMenuSortBy = nullptr;
    QAction* m_miMenuSortByName = nullptr;
    QAction* m_miMenuSortByData = nullptr;
    QAction* m_miMenuSortByAuto = nullptr;
    QAction* m_miMenuArrangeIcons = nullptr;
    QAction* m_miIcon = nullptr;
    QAction* m_miSmallIcon = nullptr;
    QAction* m_miList = nullptr;
    QAction* m_miTable = nullptr;
    // Menu items of pmDrvs and the actions they stand for.
    std::map<QAction*, QAction*> m_boundActions;

    // --- state, in the order the window keeps it ----------------------------
    TEditHistory m_history;
    std::unique_ptr<config::TListNodes> m_multiEditList;
    bool m_saved = false;
    TNodeControllerClass m_nodeControllerClass;
    std::unique_ptr<TCustomDeviceNode> m_nodeController;
    std::uint8_t m_viewStyle = 0;
    bool m_destroying = false;
    bool m_deleting = false;
    std::unique_ptr<TSimpleTimer> m_positionTimer;
    bool m_addMenuShown = false;
    std::unique_ptr<TOrvessaRegistry> m_settings;
    bool m_shown = false;
    bool m_formDestroyed = false;
    // The tree's pop-up menu (PrepareMenu's answer for the current node).
    QMenu* m_treePopup = nullptr;
    QItemSelectionModel* m_selectionModel = nullptr;
};
