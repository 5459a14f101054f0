/*
 * Builds the default device frame, which shows the edited node's children as a list instead of
 * property controls, with a description panel on its left. Children come from TChildListModel
 * through a sorting proxy and appear in either an icon view or a table view. The two views are
 * stacked and share one selection model, so switching the view style keeps the selection. The view
 * style and the auto-arrange flag are also handed to the frame host so the next list frame starts
 * with them. Mouse presses, Enter and double clicks on either view go through the event filter to
 * open a child or to prepare its context menu from the host. The perimeter list subclass only
 * swaps in the sensor column set.
 */
#include "configurator/frDeviceDefault.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTreeView>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>
#include <typeinfo>

#include "config/NodeClass.h"
#include "config/NodeData.h"
#include "configurator/TreeNodeData.h"
#include "configurator/TreeTexts.h"
#include "support/Translate.h"

namespace {

// The fixed picture at the top of the description panel.
class LogoPicture : public QWidget {
public:
    explicit LogoPicture(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("imLogo"));
        // The fixed 200-pixel width matches the fixed width of the description panel that holds
        // the picture.
        setFixedSize(200, 50);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient band(0, 0, width(), 0);
        band.setColorAt(0, QColor(0x1f, 0x4e, 0x9c));
        band.setColorAt(1, QColor(0x6f, 0x9f, 0xd8));
        painter.fillRect(rect(), band);
        // Three waves: a vibration sensor's trace.
        painter.setPen(QPen(QColor(255, 255, 255, 170), 1.5));
        for (int wave = 0; wave < 3; ++wave) {
            QPainterPath path;
            path.moveTo(10, 25);
            for (int x = 10; x <= 60; ++x)
                path.lineTo(x, 25 + (8 - 2 * wave) * std::sin((x - 10) / (3.0 + wave)));
            painter.drawPath(path);
        }
        QFont font = this->font();
        font.setPixelSize(20);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // The text box starts at x 70, just right of the waves, which end at x 60.
        painter.drawText(QRect(70, 0, width() - 75, height()), Qt::AlignVCenter,
                         QStringLiteral("Tremlo"));
    }
};

} // namespace

TFrmDeviceDefault::TFrmDeviceDefault(QWidget* parent, bool multiEdit)
    : TFrmDeviceDefault(parent, multiEdit, TChildListModel::Columns::Plain) {}

TFrmDeviceDefault::TFrmDeviceDefault(QWidget* parent, bool multiEdit,
                                     TChildListModel::Columns columns)
    : TFrmDeviceCustom(parent, multiEdit) {
    setObjectName(QStringLiteral("FrmDeviceDefault"));
    Build(columns);
}

TFrmDeviceDefault::~TFrmDeviceDefault() {
    // The style chosen here becomes the window's for the next list.
    if (IFrameHost* host = CurrentFrameHost())
        host->SetSharedViewStyle(m_style);
}

std::string TFrmDeviceDefault::FrameClassName() const {
    return std::string(config::frame_class::kFrmDeviceDefault);
}

void TFrmDeviceDefault::Build(TChildListModel::Columns columns) {
    // The inherited page control is hidden: the list fills the frame.
    PageControl()->hide();
    m_paParent = new QWidget(this);
    m_paParent->setObjectName(QStringLiteral("paParent"));
    layout()->addWidget(m_paParent);
    auto* row = new QHBoxLayout(m_paParent);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_paWeb = new QWidget(m_paParent);
    m_paWeb->setObjectName(QStringLiteral("paWeb"));
    m_paWeb->setFixedWidth(200);
    m_paWeb->setAutoFillBackground(true);
    QPalette white = m_paWeb->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_paWeb->setPalette(white);
    auto* column = new QVBoxLayout(m_paWeb);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_imLogo = new LogoPicture(m_paWeb);
    m_imInfo = new TObjectInfoPanel(m_paWeb);
    // A click on the title opens the first selected row in proxy order, which is the row the panel
    // describes when exactly one item is selected.
    m_imInfo->onTitleClick = [this] {
        const auto rows = SelectedRowsInOrder();
        if (!rows.empty())
            OpenNode(NodeDataAtRow(rows.front().row()));
    };
    column->addWidget(m_imLogo);
    column->addWidget(m_imInfo, 1);
    row->addWidget(m_paWeb);

    auto* panelListView = new QWidget(m_paParent);
    panelListView->setObjectName(QStringLiteral("PanelListView"));
    auto* panelLayout = new QVBoxLayout(panelListView);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(panelListView, 1);

    m_model = new TChildListModel(columns, this);
    m_sorted = new QSortFilterProxyModel(this);
    m_sorted->setSourceModel(m_model);
    // Sorting compares plain character codes, so for example "Z" sorts before "a".
    m_sorted->setSortCaseSensitivity(Qt::CaseSensitive);
    m_sorted->setSortLocaleAware(false);
    // A dynamic sort filter keeps an earlier sort applied when the model is filled again.
    m_sorted->setDynamicSortFilter(true);

    m_views = new QStackedWidget(panelListView);
    m_views->setObjectName(QStringLiteral("ListView"));
    panelLayout->addWidget(m_views);
    m_iconView = new QListView(m_views);
    m_iconView->setObjectName(QStringLiteral("ListViewIcons"));
    m_tableView = new QTreeView(m_views);
    m_tableView->setObjectName(QStringLiteral("ListViewTable"));
    m_tableView->setRootIsDecorated(false);
    m_tableView->setUniformRowHeights(true);
    m_tableView->setItemsExpandable(false);
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(m_iconView),
                                    static_cast<QAbstractItemView*>(m_tableView)}) {
        view->setModel(m_sorted);
        view->setFrameShape(QFrame::NoFrame);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setDragEnabled(true);
        view->setMouseTracking(true);
        // Mouse presses arrive at the viewport and key presses at the view itself, so both need
        // the filter.
        view->viewport()->installEventFilter(this);
        view->installEventFilter(this); // Enter opens the current item
        QPalette palette = view->palette();
        palette.setColor(QPalette::Base, Qt::white);
        view->setPalette(palette);
        m_views->addWidget(view);
        // The index passed by the signal is ignored; ListViewDblClick finds the item from the last
        // press point instead.
        connect(view, &QAbstractItemView::doubleClicked, this, [this] { ListViewDblClick(); });
    }
    // One selection for both views, so a change of style keeps it.
    m_tableView->setSelectionModel(m_iconView->selectionModel());
    connect(m_iconView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { WriteObjectInfo(); });

    auto* selectAll = new QAction(QStringLiteral("ActionSelectAll"), this);
    selectAll->setObjectName(QStringLiteral("ActionSelectAll"));
    selectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    selectAll->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(selectAll, &QAction::triggered, this, [this] {
        // The shortcut does nothing unless keyboard focus is on an item view, so Ctrl+A elsewhere
        // in the frame is not taken over.
        if (qobject_cast<QAbstractItemView*>(QApplication::focusWidget()))
            ListView()->selectAll();
    });
    addAction(selectAll);

    // pmList: the list's own part of the context menu.
    m_pmList = new QMenu(this);
    m_pmList->setObjectName(QStringLiteral("pmList"));
    QMenu* viewMenu = m_pmList->addMenu(Translate("&Вид"));
    viewMenu->menuAction()->setObjectName(QStringLiteral("miViewStyle"));
    m_styleGroup = new QActionGroup(this);
    // The group is exclusive by default, so checking one style entry unchecks the others.
    const auto styleItem = [&](const char* name, const char* text, TViewStyle style) {
        QAction* item = viewMenu->addAction(Translate(text));
        item->setObjectName(QString::fromLatin1(name));
        item->setCheckable(true);
        m_styleGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, style] { ApplyViewStyle(style); });
        return item;
    };
    m_miIcon = styleItem("miIcon", "Крупные значки", TViewStyle::LargeIcons);
    m_miSmallIcon = styleItem("miSmallIcon", "Мелкие значки", TViewStyle::SmallIcons);
    m_miList = styleItem("miList", "Список", TViewStyle::List);
    m_miTable = styleItem("miTable", "Таблица", TViewStyle::Table);
    m_miIcon->setChecked(true);
    m_pmList->addSeparator()->setObjectName(QStringLiteral("N1"));
    QMenu* arrange = m_pmList->addMenu(Translate("&Упорядочить значки"));
    arrange->menuAction()->setObjectName(QStringLiteral("N2"));
    QAction* byName = arrange->addAction(Translate("По &имени"));
    byName->setObjectName(QStringLiteral("miName"));
    connect(byName, &QAction::triggered, this, [this] { miNameClick(); });
    QAction* byData = arrange->addAction(Translate("По &описанию"));
    byData->setObjectName(QStringLiteral("miData"));
    connect(byData, &QAction::triggered, this, [this] { miDataClick(); });
    arrange->addSeparator()->setObjectName(QStringLiteral("N5"));
    m_miAuto = arrange->addAction(Translate("&Автоматически"));
    m_miAuto->setObjectName(QStringLiteral("miAuto"));
    m_miAuto->setCheckable(true);
    // The checkable action has already toggled itself when triggered fires, so ApplyAutoArrange
    // reads the new state; miAutoClick does the toggling itself instead.
    connect(m_miAuto, &QAction::triggered, this, [this] { ApplyAutoArrange(); });
    QAction* arrangeIcons = m_pmList->addAction(Translate("В&ыстроить значки"));
    arrangeIcons->setObjectName(QStringLiteral("miArrangeIcons"));
    connect(arrangeIcons, &QAction::triggered, this, [this] { miArrangeIconsClick(); });
    m_pmList->addSeparator()->setObjectName(QStringLiteral("N3"));
    QAction* refresh = m_pmList->addAction(Translate("&Обновить"));
    refresh->setObjectName(QStringLiteral("miRefresh"));
    connect(refresh, &QAction::triggered, this, [this] { miRefreshClick(); });
}

void TFrmDeviceDefault::Init(const config::TListNodes& nodes, TChangeCallback onChange) {
    // The base Init runs first so that EditedData and Several reflect the new nodes before the
    // list is filled.
    TFrmDeviceCustom::Init(nodes, std::move(onChange));
    IFrameHost* host = CurrentFrameHost();
    FillList(EditedData());
    // With no host the description panel stays visible.
    m_paWeb->setVisible(host ? host->LogoInform() : true);
    WriteObjectInfo();
    m_miAuto->setChecked(host && host->SortByAuto());
    // Icons cannot be dragged while auto-arrange is on.
    if (m_miAuto->isChecked())
        m_iconView->setMovement(QListView::Static);
}

void TFrmDeviceDefault::FillList(config::TCustomNodeData* data) {
    m_model->Fill(data ? data->TreeNode() : nullptr);
    // Every column but the last as wide as its header and its texts, so
    // that the sensors' address, perimeter and distance show at the
    // window's first size; the description takes what is left.
    for (int c = 0; c + 1 < m_model->columnCount(); ++c)
        m_tableView->resizeColumnToContents(c);
    IFrameHost* host = CurrentFrameHost();
    // The host's shared style wins over this frame's own, and ApplyViewStyle writes the style back
    // to the host.
    ApplyViewStyle(host ? host->SharedViewStyle() : m_style);
}

void TFrmDeviceDefault::RefreshList() {
    FillList(EditedData());
}

TViewStyle TFrmDeviceDefault::GetViewStyle() const {
    IFrameHost* host = CurrentFrameHost();
    return host ? host->SharedViewStyle() : m_style;
}

void TFrmDeviceDefault::SetViewStyle(int style) {
    // Values outside 0 to 3 are ignored rather than cast to an out-of-range style.
    if (style >= 0 && style <= 3)
        ApplyViewStyle(static_cast<TViewStyle>(style));
}

void TFrmDeviceDefault::ApplyViewStyle(TViewStyle style) {
    m_style = style;
    // This is the view current before the switch; its focus is carried over to the new view below.
    QAbstractItemView* focusFrom = ListView();
    const bool hadFocus = focusFrom && focusFrom->hasFocus();
    switch (style) {
    case TViewStyle::LargeIcons:
        m_iconView->setViewMode(QListView::IconMode);
        m_iconView->setIconSize(QSize(32, 32));
        m_iconView->setGridSize(QSize(96, 72));
        m_iconView->setWordWrap(true);
        m_iconView->setFlow(QListView::LeftToRight);
        m_iconView->setWrapping(true);
        m_iconView->setResizeMode(QListView::Adjust);
        // Free movement lets the operator drag icons, but only while auto-arrange is off.
        m_iconView->setMovement(m_miAuto->isChecked() ? QListView::Static : QListView::Free);
        m_miIcon->setChecked(true);
        break;
    case TViewStyle::SmallIcons:
        m_iconView->setViewMode(QListView::ListMode);
        m_iconView->setIconSize(QSize(16, 16));
        m_iconView->setGridSize(QSize(150, 20));
        m_iconView->setFlow(QListView::LeftToRight);
        m_iconView->setWrapping(true);
        m_iconView->setResizeMode(QListView::Adjust);
        m_iconView->setMovement(m_miAuto->isChecked() ? QListView::Static : QListView::Free);
        m_miSmallIcon->setChecked(true);
        break;
    case TViewStyle::List:
        m_iconView->setViewMode(QListView::ListMode);
        m_iconView->setIconSize(QSize(16, 16));
        // An empty size turns the fixed grid off, so list items take their natural size.
        m_iconView->setGridSize(QSize());
        m_iconView->setFlow(QListView::TopToBottom);
        m_iconView->setWrapping(true);
        m_iconView->setResizeMode(QListView::Adjust);
        m_iconView->setMovement(QListView::Static);
        m_miList->setChecked(true);
        break;
    case TViewStyle::Table:
        // Table mode leaves the icon view's settings as they are; only the menu check and the
        // stacked page change.
        m_miTable->setChecked(true);
        break;
    }
    m_views->setCurrentWidget(style == TViewStyle::Table ? static_cast<QWidget*>(m_tableView)
                                                         : static_cast<QWidget*>(m_iconView));
    if (hadFocus)
        ListView()->setFocus();
    if (IFrameHost* host = CurrentFrameHost())
        host->SetSharedViewStyle(style);
}

QAbstractItemView* TFrmDeviceDefault::ListView() const {
    return qobject_cast<QAbstractItemView*>(m_views->currentWidget());
}

config::TCustomNodeData* TFrmDeviceDefault::NodeDataAtRow(int row) const {
    // The row is in the proxy's sorted order, and the node pointers are read from column 0.
    const QModelIndex index = m_sorted->index(row, 0);
    return static_cast<config::TCustomNodeData*>(
        index.data(TChildListModel::NodeDataRole).value<void*>());
}

std::vector<QModelIndex> TFrmDeviceDefault::SelectedRowsInOrder() const {
    // The icon views select the first column only, the table whole rows.
    std::set<int> rows;
    for (const QModelIndex& index : m_iconView->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    std::vector<QModelIndex> ordered;
    for (int row : rows)
        ordered.push_back(m_sorted->index(row, 0));
    return ordered;
}

std::optional<std::vector<QTreeWidgetItem*>> TFrmDeviceDefault::FocusedListSelection() {
    QAbstractItemView* view = ListView();
    // nullopt means the list does not have focus, which callers can tell apart from a focused list
    // with an empty selection.
    if (!view || !view->hasFocus())
        return std::nullopt;
    std::vector<QTreeWidgetItem*> nodes;
    for (const QModelIndex& index : SelectedRowsInOrder())
        nodes.push_back(static_cast<QTreeWidgetItem*>(
            index.data(TChildListModel::TreeNodeRole).value<void*>()));
    return nodes;
}

bool TFrmDeviceDefault::HasListSelection() const {
    return m_iconView->selectionModel()->hasSelection();
}

void TFrmDeviceDefault::ClearListSelection() {
    m_iconView->clearSelection();
}

void TFrmDeviceDefault::miNameClick() {
    m_sorted->sort(0, Qt::AscendingOrder);
}

void TFrmDeviceDefault::miDataClick() {
    // This sorts by the proxy's second column, whatever that column holds for the current column
    // set.
    m_sorted->sort(1, Qt::AscendingOrder);
}

bool TFrmDeviceDefault::AutoArrange() const {
    return m_miAuto->isChecked();
}

void TFrmDeviceDefault::SetAutoArrange(bool on) {
    // Only a real change toggles, so repeating the same value is a no-op.
    if (m_miAuto->isChecked() != on)
        miAutoClick();
}

void TFrmDeviceDefault::miAutoClick() {
    m_miAuto->setChecked(!m_miAuto->isChecked());
    ApplyAutoArrange();
}

void TFrmDeviceDefault::ApplyAutoArrange() {
    const bool on = m_miAuto->isChecked();
    // List and Table styles are not touched here; List is always static.
    if (m_style == TViewStyle::LargeIcons || m_style == TViewStyle::SmallIcons)
        m_iconView->setMovement(on ? QListView::Static : QListView::Free);
    m_iconView->doItemsLayout();
    if (IFrameHost* host = CurrentFrameHost())
        host->SetSortByAuto(on);
}

void TFrmDeviceDefault::miArrangeIconsClick() {
    // With auto-arrange on, the layout is already kept in order, so a manual arrange is skipped.
    if (!m_miAuto->isChecked())
        m_iconView->doItemsLayout();
}

QModelIndex TFrmDeviceDefault::IndexAt(const QPoint& point) const {
    return ListView()->indexAt(point);
}

void TFrmDeviceDefault::OpenNode(config::TCustomNodeData* data) {
    if (IFrameHost* host = CurrentFrameHost(); host && data)
        host->PostOpenNode(data);
}

void TFrmDeviceDefault::ListViewDblClick() {
    // m_pressPoint is set by the queued press handler; a double click follows its presses, so the
    // point is the double-clicked spot.
    const QModelIndex index = IndexAt(m_pressPoint);
    if (index.isValid())
        OpenNode(NodeDataAtRow(index.row()));
}

void TFrmDeviceDefault::ListViewMouseDown(const QPoint& point, Qt::MouseButton button) {
    m_pressPoint = point;
    IFrameHost* host = CurrentFrameHost();
    QItemSelectionModel* selection = m_iconView->selectionModel();
    const std::vector<QModelIndex> selected = SelectedRowsInOrder();

    // The candidate: the selected item when the whole selection is of its
    // class, else the item under the mouse.
    QModelIndex candidate;
    if (!selected.empty()) {
        const config::TCustomNodeData* first = NodeDataAtRow(selected.front().row());
        const bool alike = std::all_of(selected.begin(), selected.end(), [&](const QModelIndex& i) {
            const config::TCustomNodeData* data = NodeDataAtRow(i.row());
            return first && data && typeid(*data) == typeid(*first);
        });
        if (alike)
            candidate = selected.front();
    }
    if (!candidate.isValid())
        candidate = IndexAt(point);

    // The menu built for an earlier press on empty space is freed on every press, so at most one
    // exists at a time.
    delete m_ownMenu;
    m_ownMenu = nullptr;
    if (candidate.isValid()) {
        config::TCustomNodeData* data = NodeDataAtRow(candidate.row());
        // A mixed selection is narrowed to the candidate, so the host's menu applies to items of
        // one class only.
        if (selected.size() > 1) {
            const bool alike =
                std::all_of(selected.begin(), selected.end(), [&](const QModelIndex& i) {
                    const config::TCustomNodeData* other = NodeDataAtRow(i.row());
                    return data && other && typeid(*other) == typeid(*data);
                });
            if (!alike) {
                selection->clearSelection();
                selection->select(candidate,
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
                selection->setCurrentIndex(candidate, QItemSelectionModel::NoUpdate);
            }
        }
        m_lastMenu = host ? host->PrepareMenu(data) : nullptr;
    } else {
        // Empty space: the node's own menu, then the list's.
        m_ownMenu = new QMenu(this);
        m_ownMenu->setObjectName(QStringLiteral("pmListOwn"));
        if (QMenu* nodeMenu = host ? host->PrepareMenu(EditedData()) : nullptr)
            m_ownMenu->addActions(nodeMenu->actions());
        m_ownMenu->addSeparator();
        m_ownMenu->addActions(m_pmList->actions());
        m_lastMenu = m_ownMenu;
    }
    // A left press also prepares m_lastMenu, but only the right button opens it, at the press
    // point mapped from the current viewport.
    if (button == Qt::RightButton && m_lastMenu)
        m_lastMenu->popup(ListView()->viewport()->mapToGlobal(point));
}

bool TFrmDeviceDefault::eventFilter(QObject* watched, QEvent* event) {
    const bool ownViewport =
        watched == m_iconView->viewport() || watched == m_tableView->viewport();
    if (ownViewport && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        // The right-button press is consumed, so the view never sees it and keeps its selection.
        if (press->button() == Qt::RightButton) {
            // The right button does not change the selection by itself.
            ListViewMouseDown(press->position().toPoint(), press->button());
            return true;
        }
        // The left button selects first (the view's own handling), then the
        // menu follows the new selection.
        const QPoint point = press->position().toPoint();
        const Qt::MouseButton button = press->button();
        // The call is queued so the view handles the left press and updates the selection before
        // the menu is prepared from it.
        QMetaObject::invokeMethod(
            this, [this, point, button] { ListViewMouseDown(point, button); },
            Qt::QueuedConnection);
    }
    // Leaving the viewport clears the tooltip of the view that is current at that moment.
    if (ownViewport && event->type() == QEvent::Leave)
        ListView()->setToolTip(QString());
    const bool ownView = watched == m_iconView || watched == m_tableView;
    if (ownView && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const QModelIndex current = ListView()->currentIndex();
        // Enter on a valid current item opens it and is consumed, so the view does not handle the
        // key as well.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid()) {
            OpenNode(NodeDataAtRow(current.row()));
            return true;
        }
    }
    return TFrmDeviceCustom::eventFilter(watched, event);
}

void TFrmDeviceDefault::WriteObjectInfo() {
    TObjectInfo info;
    const std::vector<QModelIndex> selected = SelectedRowsInOrder();
    // Exactly one selected item gets its icon, title and description. No selection or several
    // selected items get only a count against the proxy's row count.
    if (selected.size() == 1) {
        const QModelIndex index = selected.front();
        config::TCustomNodeData* data = NodeDataAtRow(index.row());
        IFrameHost* host = CurrentFrameHost();
        if (host && data)
            info.picture = host->LargeIcon(data->ImageIndex()).pixmap(32, 32);
        info.title = index.data(Qt::DisplayRole).toString();
        info.titleColor = Qt::blue;
        info.titleLeft = 60;
        info.titleTop = 17;
        try {
            // If the description fails, the failure is logged and the text stays empty while the
            // rest of the panel still shows.
            info.text = DescriptionText(data);
        } catch (...) {
            LogException("TFrmDeviceDefault.WriteObjectInfo");
        }
        info.textTop = 55;
    } else {
        info.text = SelectionInfoText(static_cast<int>(selected.size()), m_sorted->rowCount());
        // The count text sits at a different height depending on whether anything is selected.
        info.textTop = selected.empty() ? 17 : 15;
    }
    m_imInfo->Show(std::move(info));
}

TFrmTremloPerimeterList::TFrmTremloPerimeterList(QWidget* parent, bool multiEdit)
    : TFrmDeviceDefault(parent, multiEdit, TChildListModel::Columns::Sensors) {
    setObjectName(QStringLiteral("FrmTremloPerimeterList"));
}

std::string TFrmTremloPerimeterList::FrameClassName() const {
    return std::string(config::frame_class::kFrmTremloPerimeterList);
}
