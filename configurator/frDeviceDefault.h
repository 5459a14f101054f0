// TFrmDeviceDefault: the list frame of folder-like nodes. It shows the
// children of the selected tree node as large icons, small icons, a list or
// a table (the style is shared with the window's View menu and kept across
// folders and sessions), with a description panel on its left. A double
// click on a child, or a click on its name in the panel, opens it in the
// tree; several children selected here can be edited together (Properties).
// TFrmTremloPerimeterList lists sensors with their address, perimeter and
// distance.
//
// Threads: the user-interface thread only.
#pragma once

#include "configurator/ChildListModel.h"
#include "configurator/FrameHost.h"
#include "configurator/ObjectInfo.h"
#include "configurator/frDeviceCustom.h"

class QAbstractItemView;
class QAction;
class QActionGroup;
class QListView;
class QMenu;
class QSortFilterProxyModel;
class QStackedWidget;
class QTreeView;

class TFrmDeviceDefault : public TFrmDeviceCustom {
    Q_OBJECT

public:
    TFrmDeviceDefault(QWidget* parent, bool multiEdit);
    ~TFrmDeviceDefault() override;
    std::string FrameClassName() const override;

    void Init(const config::TListNodes& nodes, TChangeCallback onChange) override;

    // --- what the window and the controller ask of a list frame ---------
    bool IsListFrame() const override { return true; }
    std::optional<std::vector<QTreeWidgetItem*>> FocusedListSelection() override;
    bool HasListSelection() const override;
    void ClearListSelection() override;
    void RefreshList() override;
    void SetViewStyle(int style) override;
    void SortByName() override { miNameClick(); }
    void SortByData() override { miDataClick(); }
    bool AutoArrange() const override;
    void SetAutoArrange(bool on) override;
    void ArrangeIcons() override { miArrangeIconsClick(); }

    virtual void FillList(config::TCustomNodeData* data);
    TViewStyle GetViewStyle() const;
    // Refreshes the description panel from the selection of the list.
    void WriteObjectInfo();

    void miIconClick() { ApplyViewStyle(TViewStyle::LargeIcons); }
    void miSmallIconClick() { ApplyViewStyle(TViewStyle::SmallIcons); }
    void miListClick() { ApplyViewStyle(TViewStyle::List); }
    void miTableClick() { ApplyViewStyle(TViewStyle::Table); }
    void miNameClick();
    void miDataClick();
    void miAutoClick();
    void miArrangeIconsClick();
    void miRefreshClick() { RefreshList(); }
    void ListViewDblClick();

    // The view that shows the list in the current style.
    QAbstractItemView* ListView() const;
    TChildListModel* Model() const { return m_model; }
    QSortFilterProxyModel* SortedModel() const { return m_sorted; }
    TObjectInfoPanel* imInfo() const { return m_imInfo; }
    QWidget* paWeb() const { return m_paWeb; }
    QMenu* pmList() const { return m_pmList; }
    // The menu the last press in the list prepared (see ListViewMouseDown).
    QMenu* LastMenu() const { return m_lastMenu; }
    // Node data of a list row (in the order shown).
    config::TCustomNodeData* NodeDataAtRow(int row) const;
    // A press in the list at a point of its viewport (remembered for the
    // double click and the drag) and the context menu it prepares.
    void ListViewMouseDown(const QPoint& point, Qt::MouseButton button);

protected:
    TFrmDeviceDefault(QWidget* parent, bool multiEdit, TChildListModel::Columns columns);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build(TChildListModel::Columns columns);
    void ApplyViewStyle(TViewStyle style);
    // Arrangement follows the check mark of miAuto.
    void ApplyAutoArrange();
    void OpenNode(config::TCustomNodeData* data);
    QModelIndex IndexAt(const QPoint& point) const;
    std::vector<QModelIndex> SelectedRowsInOrder() const;

    QWidget* m_paParent = nullptr;
    QWidget* m_paWeb = nullptr;
    QWidget* m_imLogo = nullptr;
    TObjectInfoPanel* m_imInfo = nullptr;
    QStackedWidget* m_views = nullptr;
    QListView* m_iconView = nullptr;
    QTreeView* m_tableView = nullptr;
    TChildListModel* m_model = nullptr;
    QSortFilterProxyModel* m_sorted = nullptr;
    QMenu* m_pmList = nullptr;
    QMenu* m_lastMenu = nullptr;
    QMenu* m_ownMenu = nullptr;
    QActionGroup* m_styleGroup = nullptr;
    QAction* m_miIcon = nullptr;
    QAction* m_miSmallIcon = nullptr;
    QAction* m_miList = nullptr;
    QAction* m_miTable = nullptr;
    QAction* m_miAuto = nullptr;
    TViewStyle m_style = TViewStyle::LargeIcons;
    QPoint m_pressPoint;
};

class TFrmTremloPerimeterList : public TFrmDeviceDefault {
    Q_OBJECT

public:
    TFrmTremloPerimeterList(QWidget* parent, bool multiEdit);
    std::string FrameClassName() const override;
};
