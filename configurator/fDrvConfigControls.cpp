// The configurator window's controls, actions, menus and tool bar, their
// texts, hints and pictures.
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

// The selection model of the tree: a change of the current node is first
// offered to the window (TreeViewChanging), which may refuse it; a refused
// change leaves the selection where it is.
class TVetoSelectionModel : public QItemSelectionModel {
public:
    // allow receives the index about to become current and returns false to refuse the move; it is
    // only asked about real moves, as setCurrentIndex below decides.
    TVetoSelectionModel(QAbstractItemModel* model, std::function<bool(const QModelIndex&)> allow,
                        QObject* parent)
        : QItemSelectionModel(model, parent), m_allow(std::move(allow)) {}

    void setCurrentIndex(const QModelIndex& index, SelectionFlags command) override {
        // Moving to the node that is already current, or clearing the current index with an
        // invalid one, is never offered for refusal. A refused move returns before the base class
        // runs, so neither the current index nor the selection changes.
        if (index != currentIndex() && index.isValid() && !m_allow(index))
            return;
        // The base setCurrentIndex selects the new index before it records it as current, so
        // without this flag select would drop that selection as if the move had been refused.
        m_settingCurrent = true;
        QItemSelectionModel::setCurrentIndex(index, command);
        m_settingCurrent = false;
    }

    // Example: node A is current and the user clicks B. If TreeViewChanging refuses B, the current
    // index stays A, and the view's following select of B is dropped here because B differs from
    // A, so A keeps its highlight. If B was allowed, B is already current and the select passes.
    void select(const QItemSelection& selection, SelectionFlags command) override {
        // A click selects after it has set the current node: a selection of
        // another node than the current one means the change was refused.
        if (!m_settingCurrent && !selection.isEmpty() && (command & Select)) {
            // Only the first index is checked, which is enough because the tree runs in
            // single-selection mode. Empty selections and commands without Select, such as a plain
            // deselect or clear, always pass.
            const QModelIndex target = selection.indexes().value(0);
            if (target.isValid() && target != currentIndex())
                return;
        }
        QItemSelectionModel::select(selection, command);
    }
    using QItemSelectionModel::select;

private:
    // m_allow is the veto predicate; m_settingCurrent is true only while the base setCurrentIndex
    // is running.
    std::function<bool(const QModelIndex&)> m_allow;
    bool m_settingCurrent = false;
};

// Draws the nodes of a several-objects edit through the tree controller.
class TTreeItemDelegate : public QStyledItemDelegate {
public:
    // m_tree turns the model indexes handed to paint back into tree items, which are what the
    // window's multi-edit check works with.
    TTreeItemDelegate(TFmDeviceConfig& window, QTreeWidget* tree)
        : QStyledItemDelegate(tree), m_window(window), m_tree(tree) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QTreeWidgetItem* node = m_tree->itemFromIndex(index);
        // Nodes outside the multi-edit list, and any node while there is no tree controller, are
        // drawn by the standard delegate.
        if (!m_window.IsMultiEditNode(node) || !m_window.NodeController()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // initStyleOption fills the copy with the node's text, icon and state before the copy is
        // handed to the controller's DrawMultiEditNode.
        QStyleOptionViewItem drawn = option;
        initStyleOption(&drawn, index);
        m_window.NodeController()->DrawMultiEditNode(node, drawn);
        // With the selected state removed, the style paints no highlight, so the background set
        // for the multi-edit node stays visible even on the current node. The background is filled
        // once here and the brush is then cleared, so drawControl draws only the icon and text
        // over it.
        drawn.state &= ~QStyle::State_Selected;
        painter->fillRect(drawn.rect, drawn.backgroundBrush);
        drawn.backgroundBrush = Qt::NoBrush;
        drawn.widget->style()->drawControl(QStyle::CE_ItemViewItem, &drawn, painter, drawn.widget);
    }

private:
    TFmDeviceConfig& m_window;
    QTreeWidget* m_tree;
};

// The menu-image table: item-name prefixes, image index = position in ilTree.
constexpr const char* kMenuImages[] = {
    "miSystem",
    "miSingleCamera",
    "miCameraGroup",
    "miDoor",
    "miGate",
    "miPanel",
    "miAlarmZone",
    "miMetDet",
    "miFlameZone",
    "miAlarmKey",
    "miRelay",
    "miPlan",
    "miAlarmInput",
    "miPart",
    "miAdrSmoke",
    "miAdrHeat",
    "miAdrFireKey",
    "miAdrSubZone",
    "miFlameGroup",
    "miReader",
    "miKeyboard",
    "mi24hAlarmZone",
    "miTurn",
    "miMonitorModule",
    "miControlModule",
    "miShluz",
    "miServer",
    "miGroupPart",
    "miNetPanel",
    "miOper",
    "miUser",
    "miSpeaker",
    "miProgramming",
    "miLocalProgramming",
    "miRemoteProgramming",
    "miHoliday",
    "miTimeZone",
    "miAccessLevel",
    "miProgram",
    "miNames",
    "miAddNode",
    "miDeleteNode",
    "miProperties",
    "miSearch",
};

// Linear scan in which the first matching prefix wins; -1 means the item gets no picture. Order
// therefore matters: miProgramming (index 32) comes before miProgram (38), so an item named
// miProgrammingX gets 32, not 38. Example: miAddNode matches entry 40, while miAddMultiple matches
// nothing and gets -1.
int MenuImageIndex(const QString& itemName) {
    for (int i = 0; i < static_cast<int>(std::size(kMenuImages)); ++i)
        if (itemName.startsWith(QLatin1String(kMenuImages[i])))
            return i;
    return -1;
}

// A hint "short|long": the short part for tool tips, the long part for the
// status bar (the whole text when there is no "|").
void SetHint(QObject* target, const QString& hint) {
    // Only the first bar splits the text: for "A|B|C" the tool tip is "A" and the status tip
    // "B|C". A hint without a bar serves as both.
    const qsizetype bar = hint.indexOf('|');
    const QString shortHint = bar < 0 ? hint : hint.left(bar);
    const QString longHint = bar < 0 ? hint : hint.mid(bar + 1);
    // QAction is not a QWidget, so each kind is tried in turn; objects of any other type get no
    // hints.
    if (auto* action = qobject_cast<QAction*>(target)) {
        action->setToolTip(shortHint);
        action->setStatusTip(longHint);
    } else if (auto* widget = qobject_cast<QWidget*>(target)) {
        widget->setToolTip(shortHint);
        widget->setStatusTip(longHint);
    }
}

} // namespace

// ---------------------------------------------------------------- controls

void TFmDeviceConfig::CreateActions() {
    // Each action is owned by the window and added to it with a window-wide shortcut context, so
    // its shortcut works while focus is anywhere in this window, even when no menu or button shows
    // the action.
    auto make = [this](QAction*& action, const char* name, const char* caption,
                       const QKeySequence& shortcut, bool enabled) {
        action = new QAction(caption, this);
        action->setObjectName(name);
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        action->setEnabled(enabled);
        addAction(action);
    };
    // The action list ConfigEvents.
    make(m_acBack, "acBack", N_("Назад"), QKeySequence("Ctrl+B"), true);
    make(m_acForward, "acForward", N_("Вперед"), QKeySequence("Ctrl+F"), true);
    make(m_actAdd, "actAdd", N_("Добавить"), QKeySequence("Ctrl+Ins"), false);
    make(m_actAddMultiple, "actAddMultiple", N_("Добавить..."), QKeySequence(), false);
    make(m_actDelete, "actDelete", N_("Удалить"), QKeySequence("Ctrl+Del"), false);
    make(m_actProperties, "actProperties", N_("Свойства"), QKeySequence("Shift+F10"), false);
    make(m_actClose, "actClose", N_("В&ыход"), QKeySequence("Ctrl+Q"), true);
    make(m_actSave, "actSave", N_("С&охранить"), QKeySequence("Ctrl+S"), false);
    // Offered by the controller's menu protocol; no node of this driver
    // allows it, so it stays disabled and hidden.
    make(m_actLoadFromFile, "actLoadFromFile", N_("Загрузить из файла..."), QKeySequence(), false);

    // Back, forward and close call their handlers directly, and the other handlers run through
    // Guarded, each under a name string of its own. Close goes through close(), so the window
    // receives a close event.
    connect(m_acBack, &QAction::triggered, this, [this] { acBackExecute(); });
    connect(m_acForward, &QAction::triggered, this, [this] { acForwardExecute(); });
    connect(m_actAdd, &QAction::triggered, this,
            [this] { Guarded("TFmDeviceConfig.actAddExecute", [this] { actAddExecute(); }); });
    connect(m_actAddMultiple, &QAction::triggered, this, [this] {
        Guarded("TFmDeviceConfig.actAddMultipleExecute", [this] { actAddMultipleExecute(); });
    });
    connect(m_actDelete, &QAction::triggered, this, [this] {
        Guarded("TFmDeviceConfig.actDeleteExecute", [this] { actDeleteExecute(); });
    });
    connect(m_actProperties, &QAction::triggered, this, [this] {
        Guarded("TFmDeviceConfig.actPropertiesExecute", [this] { actPropertiesExecute(); });
    });
    connect(m_actSave, &QAction::triggered, this,
            [this] { Guarded("TFmDeviceConfig.actSaveExecute", [this] { actSaveExecute(); }); });
    connect(m_actClose, &QAction::triggered, this, [this] { close(); });
}

// The menu item is a separate action. It copies the text, enabled state and shortcut of action now
// and again on every changed signal, and it forwards its own triggers to action. The pair is
// recorded in m_boundActions so that BoundAction can map the item back to its action.
QAction* TFmDeviceConfig::AddBoundItem(QMenu* menu, const QString& name, QAction* action) {
    QAction* menuItem = menu->addAction(action->text());
    menuItem->setObjectName(name);
    menuItem->setEnabled(action->isEnabled());
    connect(menuItem, &QAction::triggered, action, &QAction::trigger);
    connect(action, &QAction::changed, menuItem, [menuItem, action] {
        menuItem->setEnabled(action->isEnabled());
        menuItem->setText(action->text());
        menuItem->setShortcut(action->shortcut());
    });
    menuItem->setShortcut(action->shortcut());
    m_boundActions[menuItem] = action;
    return menuItem;
}

void TFmDeviceConfig::CreateMenus() {
    auto item = [this](QMenu* menu, const char* name, const QString& caption) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        return action;
    };
    auto bound = [this](QMenu* menu, const char* name, QAction* action) {
        return AddBoundItem(menu, name, action);
    };

    // pmDrvs is the tree's context menu when the controller has supplied none (see
    // TreeViewContextMenu). The add-multiple and load-from-file items exist but are hidden.
    m_pmDrvs = new QMenu(this);
    m_pmDrvs->setObjectName("pmDrvs");
    m_miAddNode = bound(m_pmDrvs, "miAddNode", m_actAdd);
    m_miAddMultiple = bound(m_pmDrvs, "miAddMultiple", m_actAddMultiple);
    m_miAddMultiple->setVisible(false);
    m_miDeleteNode = bound(m_pmDrvs, "miDeleteNode", m_actDelete);
    m_miProperties = bound(m_pmDrvs, "miProperties", m_actProperties);
    m_miLoadFromFile = bound(m_pmDrvs, "miLoadFromFile", m_actLoadFromFile);
    m_miLoadFromFile->setVisible(false);

    // pmAdd is created empty here. The history menus are rebuilt from the current history each
    // time they open, so they never show stale entries.
    m_pmAdd = new QMenu(this);
    m_pmAdd->setObjectName("pmAdd");
    m_pmHBack = new QMenu(this);
    m_pmHBack->setObjectName("pmHBack");
    m_pmHForward = new QMenu(this);
    m_pmHForward->setObjectName("pmHForward");
    connect(m_pmHBack, &QMenu::aboutToShow, this,
            [this] { FillHistoryMenu(m_pmHBack, m_history.BackMenuIndexes()); });
    connect(m_pmHForward, &QMenu::aboutToShow, this,
            [this] { FillHistoryMenu(m_pmHForward, m_history.ForwardMenuIndexes()); });

    // Captions, status bar and description panel are check items; the status bar and the panel
    // start checked, and captions start unchecked.
    m_pmViewStyle = new QMenu(this);
    m_pmViewStyle->setObjectName("pmViewStyle");
    m_miCaptions = item(m_pmViewStyle, "miCaptions", N_("Подписи к кнопкам"));
    m_miStatusBar = item(m_pmViewStyle, "miStatusBar", N_("Строка состояния"));
    m_miLogoInform = item(m_pmViewStyle, "miLogoInform", N_("&Панель описания"));
    for (QAction* check : {m_miCaptions, m_miStatusBar, m_miLogoInform})
        check->setCheckable(true);
    m_miStatusBar->setChecked(true);
    m_miLogoInform->setChecked(true);
    m_pmViewStyle->addSeparator();
    m_miMenuSortBy = m_pmViewStyle->addMenu(N_("Упорядочить значки"));
    m_miMenuSortBy->setObjectName("miMenuSortBy");
    m_miMenuSortBy->menuAction()->setObjectName("miMenuSortBy");
    m_miMenuSortByName = item(m_miMenuSortBy, "miMenuSortByName", N_("По имени"));
    m_miMenuSortByData = item(m_miMenuSortBy, "miMenuSortByData", N_("По описанию"));
    m_miMenuSortBy->addSeparator();
    m_miMenuSortByAuto = item(m_miMenuSortBy, "miMenuSortByAuto", N_("Автоматически"));
    m_miMenuSortByAuto->setCheckable(true);
    m_miMenuArrangeIcons = item(m_pmViewStyle, "miMenuArrangeIcons", N_("Выстроить значки"));
    m_pmViewStyle->addSeparator();
    // The group is exclusive by default, so checking one of the four view styles unchecks the
    // others; large icons is the initial style.
    auto* styles = new QActionGroup(this);
    m_miIcon = item(m_pmViewStyle, "miIcon", N_("Крупные значки"));
    m_miSmallIcon = item(m_pmViewStyle, "miSmallIcon", N_("Мелкие значки"));
    m_miList = item(m_pmViewStyle, "miList", N_("Список"));
    m_miTable = item(m_pmViewStyle, "miTable", N_("Таблица"));
    for (QAction* style : {m_miIcon, m_miSmallIcon, m_miList, m_miTable}) {
        style->setCheckable(true);
        styles->addAction(style);
    }
    m_miIcon->setChecked(true);

    // These handlers toggle their check mark themselves (they are also run
    // when the options are read), so Qt's own toggle is taken back first.
    auto toggled = [this](QAction* item, void (TFmDeviceConfig::*handler)()) {
        connect(item, &QAction::triggered, this, [this, item, handler] {
            item->setChecked(!item->isChecked());
            (this->*handler)();
        });
    };
    toggled(m_miCaptions, &TFmDeviceConfig::miCaptionsClick);
    toggled(m_miStatusBar, &TFmDeviceConfig::miStatusBarClick);
    toggled(m_miLogoInform, &TFmDeviceConfig::miLogoInformClick);
    // PrepareViewMenu runs each time the view menu opens. The four styles reach ViewStyleItemClick
    // as 0 to 3, in the order large icons, small icons, list, table.
    connect(m_pmViewStyle, &QMenu::aboutToShow, this, [this] { PrepareViewMenu(); });
    connect(m_miIcon, &QAction::triggered, this, [this] { ViewStyleItemClick(0); });
    connect(m_miSmallIcon, &QAction::triggered, this, [this] { ViewStyleItemClick(1); });
    connect(m_miList, &QAction::triggered, this, [this] { ViewStyleItemClick(2); });
    connect(m_miTable, &QAction::triggered, this, [this] { ViewStyleItemClick(3); });
    // The sort and arrange items act only on a list frame; with no current frame, or with another
    // kind of frame, they do nothing.
    connect(m_miMenuSortByName, &QAction::triggered, this, [this] {
        if (TPropertyFrame* frame = CurrentFrame(); frame && frame->IsListFrame())
            frame->SortByName();
    });
    connect(m_miMenuSortByData, &QAction::triggered, this, [this] {
        if (TPropertyFrame* frame = CurrentFrame(); frame && frame->IsListFrame())
            frame->SortByData();
    });
    // Auto-arrange passes on the check state that Qt has already toggled, unlike the view toggles
    // above.
    connect(m_miMenuSortByAuto, &QAction::triggered, this, [this](bool checked) {
        if (TPropertyFrame* frame = CurrentFrame(); frame && frame->IsListFrame())
            frame->SetAutoArrange(checked);
    });
    connect(m_miMenuArrangeIcons, &QAction::triggered, this, [this] {
        if (TPropertyFrame* frame = CurrentFrame(); frame && frame->IsListFrame())
            frame->ArrangeIcons();
    });
}

void TFmDeviceConfig::CreateControls() {
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName("ToolBar");
    m_toolBar->setIconSize(QSize(32, 32));
    m_toolBar->setMovable(false);

    m_panel1 = new QFrame;
    m_panel1->setObjectName("Panel1");
    // The tree panel keeps at least 50 pixels, and because the splitter's children are not
    // collapsible, the panel cannot be dragged away.
    m_panel1->setMinimumWidth(50);
    m_treeView = new QTreeWidget(m_panel1);
    m_treeView->setObjectName("TreeView");
    m_treeView->setHeaderHidden(true);
    m_treeView->setColumnCount(1);
    // The tree has one headerless, read-only column with single selection, and the veto model's
    // first-index check relies on single selection.
    m_treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_treeView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_treeView->setIconSize(QSize(16, 16));
    m_treeView->setUniformRowHeights(true);
    // Long captions scroll sideways instead of being cut short.
    m_treeView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_treeView->header()->setStretchLastSection(false);
    // Mouse tracking makes the viewport send move events without a button held, and eventFilter
    // turns them into node descriptions on the status bar. The filters on the tree and its
    // viewport feed FocusIn, MouseMove and Leave to eventFilter.
    m_treeView->setMouseTracking(true);
    m_treeView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_treeView->setStyleSheet("QTreeView::item { height: 20px; }");
    m_treeView->installEventFilter(this);
    m_treeView->viewport()->installEventFilter(this);
    // The replacement model must sit on the tree's own model. setSelectionModel does not delete
    // the model it replaces, so the old one is deleted by hand after the swap, once the view no
    // longer uses it.
    m_selectionModel = new TVetoSelectionModel(
        m_treeView->model(),
        [this](const QModelIndex& index) {
            return TreeViewChanging(m_treeView->itemFromIndex(index));
        },
        m_treeView);
    QItemSelectionModel* old = m_treeView->selectionModel();
    m_treeView->setSelectionModel(m_selectionModel);
    delete old;
    m_treeView->setItemDelegate(new TTreeItemDelegate(*this, m_treeView));
    // QTreeWidget's own currentItemChanged stays bound to the model it
    // was built with, so the replacement is watched directly.
    connect(m_selectionModel, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                OnCurrentItemChanged(m_treeView->itemFromIndex(current));
            });
    // Right-clicks arrive as positions in viewport coordinates, which TreeViewContextMenu maps to
    // a node.
    connect(m_treeView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { TreeViewContextMenu(pos); });
    auto* treeLayout = new QVBoxLayout(m_panel1);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->addWidget(m_treeView);

    m_panel2 = new QFrame;
    m_panel2->setObjectName("Panel2");
    // paFramePlace hosts the property frames. CreateFrameFor adds each new frame to this layout,
    // inside a 1-pixel margin within the sunken border.
    m_paFramePlace = new QFrame(m_panel2);
    m_paFramePlace->setObjectName("paFramePlace");
    m_paFramePlace->setFrameShape(QFrame::Panel);
    m_paFramePlace->setFrameShadow(QFrame::Sunken);
    auto* placeLayout = new QVBoxLayout(m_paFramePlace);
    placeLayout->setContentsMargins(1, 1, 1, 1);
    auto* panel2Layout = new QVBoxLayout(m_panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    panel2Layout->addWidget(m_paFramePlace);

    m_splitter1 = new QSplitter(Qt::Horizontal, this);
    m_splitter1->setObjectName("Splitter1");
    m_splitter1->setHandleWidth(6);
    m_splitter1->setChildrenCollapsible(false);
    m_splitter1->addWidget(m_panel1);
    m_splitter1->addWidget(m_panel2);
    // Stretch 0 for the tree and 1 for the frame place means a window resize changes only the
    // frame place. The tree starts at kDesignedTreeWidth and the frame place at 495 pixels.
    m_splitter1->setStretchFactor(0, 0);
    m_splitter1->setStretchFactor(1, 1);
    m_splitter1->setSizes({kDesignedTreeWidth, 495});

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName("StatusBar");
    m_statusBar->setSizeGripEnabled(false);

    // The window's own layout stacks the tool bar, splitter and status bar with no margins or
    // spacing; only the splitter, with stretch 1, takes extra height.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_splitter1, 1);
    layout->addWidget(m_statusBar);
}

void TFmDeviceConfig::CreateToolBar() {
    // Each button is at least 39 by 38 pixels and shows only its 32-pixel icon. A button with an
    // action follows that action's enabled state and text now and on every changed signal, and a
    // click triggers the action. A button without one takes the caption as its text, and its click
    // is connected below. ApplyImages sets the icons later.
    auto button = [this](QToolButton*& tb, const char* name, QAction* action, const char* caption) {
        tb = new QToolButton(m_toolBar);
        tb->setObjectName(name);
        tb->setMinimumSize(39, 38);
        tb->setAutoRaise(true);
        tb->setIconSize(QSize(32, 32));
        tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
        if (action) {
            // The button follows its action but keeps a hint of its own.
            auto sync = [tb, action] {
                tb->setEnabled(action->isEnabled());
                tb->setText(action->text());
            };
            sync();
            connect(action, &QAction::changed, tb, sync);
            connect(tb, &QToolButton::clicked, action, &QAction::trigger);
        } else {
            tb->setText(caption);
        }
        m_toolBar->addWidget(tb);
    };
    button(m_tbAdd, "tbAdd", m_actAdd, nullptr);
    button(m_tbDelete, "tbDelete", m_actDelete, nullptr);
    m_toolBar->addSeparator();
    button(m_tbBack, "tbBack", m_acBack, nullptr);
    // MenuButtonPopup splits back, forward and view into a main part, which runs the action or
    // handler, and an arrow, which opens the attached menu.
    m_tbBack->setMenu(m_pmHBack);
    m_tbBack->setPopupMode(QToolButton::MenuButtonPopup);
    button(m_tbForward, "tbForward", m_acForward, nullptr);
    m_tbForward->setMenu(m_pmHForward);
    m_tbForward->setPopupMode(QToolButton::MenuButtonPopup);
    m_toolBar->addSeparator();
    button(m_tbSave, "tbSave", m_actSave, nullptr);
    m_toolBar->addSeparator();
    button(m_tbExpand, "tbExpand", nullptr, N_("Развернуть"));
    button(m_tbCollapse, "tbCollapse", nullptr, N_("Свернуть"));
    m_toolBar->addSeparator();
    button(m_tbViewStyle, "tbViewStyle", nullptr, N_("Вид"));
    m_tbViewStyle->setMenu(m_pmViewStyle);
    m_tbViewStyle->setPopupMode(QToolButton::MenuButtonPopup);
    m_toolBar->addSeparator();
    button(m_tbExit, "tbExit", m_actClose, nullptr);

    connect(m_tbExpand, &QToolButton::clicked, this, [this] { tbExpandClick(); });
    connect(m_tbCollapse, &QToolButton::clicked, this, [this] { tbCollapseClick(); });
    connect(m_tbViewStyle, &QToolButton::clicked, this, [this] { tbViewStyleClick(); });
    // When the controller turns tbAdd into a drop-down button for pmAdd, a
    // click toggles the menu.
    connect(m_tbAdd, &QToolButton::clicked, this, [this] {
        if (m_tbAdd->menu() != m_pmAdd || m_tbAdd->popupMode() != QToolButton::InstantPopup)
            return;
        m_addMenuShown = !m_addMenuShown;
    });
}

void TFmDeviceConfig::ApplyHints() {
    // Each hint is translated first and only then split at the bar, so a translation must keep the
    // bar for its short and long parts to separate. The four view-style items have no bar, so
    // their tool tip and status tip are the same text.
    const std::pair<QObject*, const char*> hints[] = {
        {m_acBack, N_("Назад|Переход на предыдущий узел дерева")},
        {m_acForward, N_("Вперёд|Переход на следующий узел дерева")},
        {m_actAdd, N_("Добавить...|Добавление устройства в дерево устройств")},
        {m_actAddMultiple,
         N_("Добавить несколько...|Добавление нескольких устройств в дерево устройств")},
        {m_actDelete, N_("Удалить...|Удаление устройства из дерева устройств")},
        {m_actProperties, N_("Свойства|Вывод свойств")},
        {m_actClose, N_("Выход|Закрытие конфигуратора")},
        {m_actSave, N_("Сохранить|Сохранение внесённых изменений")},
        {m_tbAdd, N_("Добавить...|Добавление устройства в дерево устройств")},
        {m_tbDelete, N_("Удалить...|Удаление устройства из дерева устройств")},
        {m_tbBack, N_("Назад...|Переход к предыдущему узлу в истории редактирования")},
        {m_tbForward, N_("Вперёд...|Переход к следующему узлу в истории редактирования")},
        {m_tbSave, N_("Сохранить...|Сохранить внесённые изменения")},
        {m_tbExpand, N_("Развернуть|Развернуть выбранный узел дерева устройств")},
        {m_tbCollapse, N_("Свернуть|Свернуть выбранный узел дерева устройств")},
        {m_tbViewStyle, N_("Вид|Вид отображения объектов")},
        {m_tbExit, N_("Выход...|Выход из конфигуратора с запросом на сохранение изменений")},
        {m_miIcon, N_("Отображение объектов с использованием крупных значков")},
        {m_miSmallIcon, N_("Отображение объектов с использованием мелких значков")},
        {m_miList, N_("Отображение объектов в виде списка")},
        {m_miTable, N_("Отображение объектов в виде таблицы")},
    };
    for (const auto& [target, hint] : hints)
        SetHint(target, Translate(hint));
}

void TFmDeviceConfig::ApplyImages() {
    // The tree list gets the 16-pixel device images. Their positions are the indexes
    // MenuImageIndex returns, so the order of ilDevices16 has to match kMenuImages.
    TdmImages& images = dmImages();
    m_ilTree.AddImages(images.ilDevices16);
    // The large list icons and the description panel's pictures.
    m_ilIcons32.AddImages(images.ilDevices32);
    const std::pair<QAction*, int> actionImages[] = {
        {m_acBack, aiBack},
        {m_acForward, aiForward},
        {m_actAdd, aiAdd},
        {m_actDelete, aiDelete},
        {m_actAddMultiple, aiAddMultiple},
        {m_actProperties, aiProperties},
        {m_actClose, aiClose},
        {m_actSave, aiSave},
    };
    // Actions get ActionIcon with false and tool buttons with true. tbExit shares aiClose with
    // actClose, and tbExpand, tbCollapse and tbViewStyle get pictures of their own because they
    // have no action.
    for (const auto& [action, index] : actionImages)
        action->setIcon(images.ActionIcon(index, false));
    const std::pair<QToolButton*, int> buttonImages[] = {
        {m_tbAdd, aiAdd},           {m_tbDelete, aiDelete},       {m_tbBack, aiBack},
        {m_tbForward, aiForward},   {m_tbSave, aiSave},           {m_tbExpand, aiExpand},
        {m_tbCollapse, aiCollapse}, {m_tbViewStyle, aiViewStyle}, {m_tbExit, aiClose},
    };
    for (const auto& [tb, index] : buttonImages)
        tb->setIcon(images.ActionIcon(index, true));
    // Menu items (two levels) whose names begin with an entry of the table.
    for (QMenu* menu : findChildren<QMenu*>()) {
        for (QAction* item : menu->actions()) {
            const int index = MenuImageIndex(item->objectName());
            if (index >= 0)
                item->setIcon(m_ilTree.Icon(index));
            if (QMenu* sub = item->menu())
                for (QAction* subItem : sub->actions())
                    if (const int subIndex = MenuImageIndex(subItem->objectName()); subIndex >= 0)
                        subItem->setIcon(m_ilTree.Icon(subIndex));
        }
    }
}
