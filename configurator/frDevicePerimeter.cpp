/*
 * Builds and runs the perimeter frame: a header with the name, a read-only number, a panel filter
 * and the length, above two sensor lists with a column of arrow buttons between them.
 * GetSingleParams in TFormTremloPerimeter loads the name, number and filter; FillPerimeterList
 * then fills the right list from the perimeter's parts, and the virtual FillAvailableList fills
 * the left one. Moving sensors across edits the two TSensorListModel objects, calls Apply at once
 * and refills the left list; reordering only sets m_membershipChanged. SetSingleParams writes the
 * caption, the number and the right list's order back as the perimeter's parts. The selection
 * handlers share m_inClick so that a selection change in one list cannot re-enter lbClick.
 */
#include "configurator/frDevicePerimeter.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include "config/NodeClass.h"
#include "config/NodeData.h"
#include "config/TremloNodes.h"
#include "configurator/BalloonHint.h"
#include "configurator/FramePictures.h"
#include "configurator/SensorListModel.h"
#include "support/Translate.h"

namespace {

// Sizes the label to its text at the given position. Callers keep the returned pointer only where
// they change the label later, as with m_lFilter and m_lblNoCommonProp.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

// Each list shows one TSensorListModel. Extended selection lets several sensors be moved or
// reordered at once, and editing is off because rows are only moved, never renamed.
QListView* MakeList(QWidget* parent, const char* name, TSensorListModel* model) {
    auto* list = new QListView(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setModel(model);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setUniformItemSizes(true);
    return list;
}

} // namespace

TFrmDevicePerimeter::TFrmDevicePerimeter(QWidget* parent, bool multiEdit)
    : TFrmDeviceCustom(parent, multiEdit) {
    setObjectName(QStringLiteral("FrmDevicePerimeter"));
    QWidget* page = tsMain();

    // The header strip is laid out by absolute positions and is fixed at 470 by 105 pixels further
    // down; eventFilter places paMain directly under it at y = 105.
    auto* panel5 = new QWidget(page);
    panel5->setObjectName(QStringLiteral("Panel5"));
    MakeLabel(panel5, "DescriptionLabel", Translate("Наименование:"), 16, 16);
    m_edName = new QLineEdit(panel5);
    m_edName->setObjectName(QStringLiteral("edName"));
    m_edName->setGeometry(24, 32, 251, 21);
    m_edName->setMaxLength(255);
    m_sbAutoCaption = new QToolButton(panel5);
    m_sbAutoCaption->setObjectName(QStringLiteral("sbAutoCaption"));
    m_sbAutoCaption->setGeometry(281, 31, 21, 21);
    m_sbAutoCaption->setAutoRaise(true);
    m_sbAutoCaption->setIcon(AutoCaptionPicture());
    m_sbAutoCaption->setToolTip(Translate("Автоназвание"));
    m_sbAutoCaption->setStatusTip(m_sbAutoCaption->toolTip());
    MakeLabel(panel5, "Label7", Translate("Номер: "), 320, 15);
    // The number is shown but cannot be edited here. Its textChanged still runs edNameChange, so
    // each change of its text refreshes the empty-name balloon.
    m_cbAddr = new QLineEdit(QStringLiteral("1"), panel5);
    m_cbAddr->setObjectName(QStringLiteral("cbAddr"));
    m_cbAddr->setGeometry(328, 31, 129, 21);
    m_cbAddr->setReadOnly(true);
    m_cbAddr->setEnabled(false);
    m_cbAddr->setMaxLength(5);
    m_lFilter = MakeLabel(panel5, "lFilter", Translate("Показать датчики Tremlo прибора:"), 16, 65);
    m_lFilter->setEnabled(false);
    m_cbFilter = new QComboBox(panel5);
    m_cbFilter->setObjectName(QStringLiteral("cbFilter"));
    m_cbFilter->setGeometry(24, 80, 280, 21);
    m_cbFilter->setMaxVisibleItems(10);
    MakeLabel(panel5, "lbPerimeterName", Translate("Длина периметра: "), 320, 65);
    // Shows the length of the right list's sensors. Only TFormTremloPerimeter::ShowPerimeterLength
    // writes it.
    m_distanceHint = new QLabel(Translate("0 метров"), panel5);
    m_distanceHint->setObjectName(QStringLiteral("DistanceHint"));
    m_distanceHint->setGeometry(328, 80, 129, 21);
    // The style's own field frame: a plain sunken panel draws its lower and
    // right edges in the window's light colour, which does not show.
    m_distanceHint->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_distanceHint->setAlignment(Qt::AlignCenter);
    m_distanceHint->setAutoFillBackground(true);
    // The background uses the frame's inactive window colour, and the text is dark blue and bold.
    QPalette hintPalette = m_distanceHint->palette();
    hintPalette.setColor(QPalette::Window, palette().color(QPalette::Inactive, QPalette::Window));
    hintPalette.setColor(QPalette::WindowText, QColor(0, 0, 128));
    m_distanceHint->setPalette(hintPalette);
    QFont bold = m_distanceHint->font();
    bold.setBold(true);
    m_distanceHint->setFont(bold);
    m_lblNoCommonProp = MakeLabel(
        panel5, "lblNoCommonProp",
        Translate("Редактирование свойств нескольких объектов не предусмотрено."), 15, 15);
    m_lblNoCommonProp->hide();

    m_paMain = new QWidget(page);
    m_paMain->setObjectName(QStringLiteral("paMain"));
    // Both models are owned by the frame: m_available holds the sensors offered on the left, and
    // m_selected holds the perimeter's sensors in order on the right.
    m_available = new TSensorListModel(this);
    m_selected = new TSensorListModel(this);

    m_paAvaible = new QWidget(m_paMain);
    m_paAvaible->setObjectName(QStringLiteral("paAvaible"));
    auto* label4 = new QLabel(Translate("Доступные датчики"), m_paAvaible);
    label4->setObjectName(QStringLiteral("Label4"));
    label4->setAlignment(Qt::AlignCenter);
    label4->setFont(bold);
    label4->setFixedHeight(24);
    m_lbAvaible = MakeList(m_paAvaible, "lbAvaible", m_available);

    m_paSelected = new QWidget(m_paMain);
    m_paSelected->setObjectName(QStringLiteral("paSelected"));
    auto* label3 = new QLabel(Translate("Выбранные датчики"), m_paSelected);
    label3->setObjectName(QStringLiteral("Label3"));
    label3->setAlignment(Qt::AlignCenter);
    label3->setFont(bold);
    label3->setFixedHeight(24);
    m_lbSelected = MakeList(m_paSelected, "lbSelected", m_selected);

    m_paPanel = new QWidget(m_paMain);
    m_paPanel->setObjectName(QStringLiteral("paPanel"));
    m_toolBar = new QToolBar(m_paPanel);
    m_toolBar->setObjectName(QStringLiteral("ToolBar1"));
    m_toolBar->setOrientation(Qt::Vertical);
    m_toolBar->setIconSize(QSize(24, 24));
    // Each button is the tool button the toolbar creates for an action. It is fixed at 39 by 38
    // pixels and starts disabled; lbClick and UpdateOrderButtons enable it from the current
    // selection.
    const auto addButton = [this](const char* name, QStyle::StandardPixmap picture) {
        QAction* action = m_toolBar->addAction(style()->standardIcon(picture), QString());
        auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(action));
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(39, 38);
        button->setEnabled(false);
        return button;
    };
    m_tbUp = addButton("tbUp", QStyle::SP_ArrowUp);
    m_tbDown = addButton("tbDown", QStyle::SP_ArrowDown);
    m_tbToRight = addButton("tbToRight", QStyle::SP_ArrowRight);
    m_tbToLeft = addButton("tbToLeft", QStyle::SP_ArrowLeft);
    m_toolBar->adjustSize();

    // Header on top, the two lists below; the lists' panels follow the
    // frame's size (paMainResize).
    page->installEventFilter(this);
    m_paMain->installEventFilter(this);
    panel5->setGeometry(0, 0, 470, 105);
    // The viewport filters catch releases on empty space (see eventFilter). selectionChanged on
    // each list's selection model drives lbClick, so selecting with the keyboard updates the
    // buttons too.
    for (QListView* list : {m_lbAvaible, m_lbSelected}) {
        list->viewport()->installEventFilter(this);
        connect(list, &QListView::doubleClicked, this, [this, list] { lbDblClick(list); });
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this, list] { lbClick(list); });
    }

    connect(m_edName, &QLineEdit::textChanged, this, [this] { edNameChange(); });
    connect(m_cbAddr, &QLineEdit::textChanged, this, [this] { edNameChange(); });
    connect(m_sbAutoCaption, &QToolButton::clicked, this, [this] { sbAutoCaptionClick(); });
    connect(m_cbFilter, &QComboBox::currentIndexChanged, this, [this] { cbFilterChange(); });
    connect(m_tbUp, &QToolButton::clicked, this, [this] { btnUpClick(); });
    connect(m_tbDown, &QToolButton::clicked, this, [this] { btnDownClick(); });
    // The arrow buttons reuse the double-click path: the right arrow moves the left list's
    // selection across, and the left arrow moves the right list's selection back.
    connect(m_tbToRight, &QToolButton::clicked, this, [this] { lbDblClick(m_lbAvaible); });
    connect(m_tbToLeft, &QToolButton::clicked, this, [this] { lbDblClick(m_lbSelected); });
}

std::string TFrmDevicePerimeter::FrameClassName() const {
    return "TFrmDevicePerimeter";
}

bool TFrmDevicePerimeter::eventFilter(QObject* watched, QEvent* event) {
    // When tsMain resizes, paMain is kept filling everything below the 105-pixel header; for
    // example, a page 600 high gives paMain a height of 495. A resize of paMain in turn lays out
    // the two lists.
    if (event->type() == QEvent::Resize) {
        if (watched == tsMain())
            m_paMain->setGeometry(0, 105, tsMain()->width(), qMax(0, tsMain()->height() - 105));
        else if (watched == m_paMain)
            paMainResize();
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        // A click on empty space of a list counts as a click on it too.
        if (watched == m_lbAvaible->viewport())
            lbClick(m_lbAvaible);
        else if (watched == m_lbSelected->viewport())
            lbClick(m_lbSelected);
    }
    // No event is consumed here; the base filter still sees every event.
    return TFrmDeviceCustom::eventFilter(watched, event);
}

// Splits paMain into equal left and right panels with a 31-pixel button column centred in the gap.
// For a width of 500: panelWidth = (500 - 50) / 2 = 225, the right panel starts at 275, and the
// column starts at 225 + (500 - 450 - 31) / 2 = 234.
void TFrmDevicePerimeter::paMainResize() {
    const int width = m_paMain->width();
    const int height = m_paMain->height();
    const int panelWidth = qMax(0, (width - 50) / 2);
    const int middle = 31;
    m_paAvaible->setGeometry(0, 0, panelWidth, height);
    m_paSelected->setGeometry(width - panelWidth, 0, panelWidth, height);
    m_paPanel->setGeometry(panelWidth + (width - 2 * panelWidth - middle) / 2, 0, middle, height);
    // In each panel the title label takes the top 24 pixels. The list takes the rest, inset 5
    // pixels at the sides and at the bottom, with sizes clamped at zero for a tiny frame.
    for (QWidget* panel : {m_paAvaible, m_paSelected}) {
        const auto children = panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            if (qobject_cast<QLabel*>(child))
                child->setGeometry(0, 0, panelWidth, 24);
            else
                child->setGeometry(5, 24, qMax(0, panelWidth - 10), qMax(0, height - 29));
        }
    }
    // The vertical toolbar keeps its natural size and is centred in the column, both across and
    // down.
    const QSize bar = m_toolBar->sizeHint();
    m_toolBar->setGeometry((middle - bar.width()) / 2, (height - bar.height()) / 2, bar.width(),
                           bar.height());
}

// selectedRows returns rows in selection order, not row order. Sorting lets callers rely on
// front() being the topmost row, and makes appending keep the list's order.
std::vector<int> TFrmDevicePerimeter::SelectedRows(QListView* list) {
    std::vector<int> rows;
    for (const QModelIndex& index : list->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TFrmDevicePerimeter::DisableButtons() {
    for (QToolButton* button : {m_tbUp, m_tbDown, m_tbToRight, m_tbToLeft})
        button->setEnabled(false);
}

// Null parts are skipped, and the right list keeps the perimeter's part order. The left list is
// refilled afterwards because it depends on the filter and on the members. The buttons are
// disabled because both selections are gone.
void TFrmDevicePerimeter::FillPerimeterList() {
    try {
        std::vector<config::TCustomNodeData*> members;
        if (config::TCustomNodeData* perimeter = EditedData()) {
            for (config::TCustomNodeData* sensor : perimeter->Parts()) {
                if (sensor)
                    members.push_back(sensor);
            }
        }
        m_selected->SetSensors(std::move(members));
        FillAvailableList();
        DisableButtons();
    } catch (...) {
        LogException("TFrmDevicePerimeter.FillPerimeterList");
    }
}

// Entry 0, or no current entry, means every panel. Any other entry carries the panel pointer
// stored by GetSingleParams, and that panel's number becomes the filter.
void TFrmDevicePerimeter::cbFilterChange() {
    const int entry = m_cbFilter->currentIndex();
    if (entry <= 0) {
        m_filter = -1;
    } else {
        auto* panel =
            static_cast<config::TCustomNodeData*>(m_cbFilter->itemData(entry).value<void*>());
        m_filter = panel ? panel->Number() : -1;
    }
    FillPerimeterList();
}

// Clearing the other list's selection fires that list's selectionChanged, which would call lbClick
// for it and clear this list in turn; m_inClick breaks the loop. A selection on the left enables
// only the right arrow. A selection on the right enables the left arrow and the order buttons.
void TFrmDevicePerimeter::lbClick(QListView* list) {
    if (m_inClick)
        return;
    m_inClick = true;
    if (list == m_lbAvaible) {
        m_lbSelected->clearSelection();
        m_tbToLeft->setEnabled(false);
        m_tbUp->setEnabled(false);
        m_tbDown->setEnabled(false);
        m_tbToRight->setEnabled(m_lbAvaible->selectionModel()->hasSelection());
    } else {
        m_lbAvaible->clearSelection();
        m_tbToRight->setEnabled(false);
        m_tbToLeft->setEnabled(m_lbSelected->selectionModel()->hasSelection());
        UpdateOrderButtons();
    }
    m_inClick = false;
}

// Up is disabled when the top selected row is already first, and down when the bottom selected row
// is already last. For example, with 4 rows and rows {0, 2} selected, up is disabled and down is
// enabled.
void TFrmDevicePerimeter::UpdateOrderButtons() {
    const std::vector<int> rows = SelectedRows(m_lbSelected);
    const int last = m_selected->rowCount() - 1;
    const bool any = !rows.empty();
    m_tbUp->setEnabled(any && rows.front() != 0);
    m_tbDown->setEnabled(any && rows.back() != last);
}

// Called both by a double click and by the arrow buttons; the direction of the move follows the
// source list.
void TFrmDevicePerimeter::lbDblClick(QListView* source) {
    if (source == m_lbAvaible)
        MoveSelected(m_lbAvaible, m_lbSelected);
    else
        MoveSelected(m_lbSelected, m_lbAvaible);
}

// Only the left-to-right move appends here, adding the sensors to the end of the right list in
// their left-list order. The right-to-left move only removes them; FillAvailableList then rebuilds
// the left list after Apply, so a removed sensor reappears only if the filter offers it.
void TFrmDevicePerimeter::MoveSelected(QListView* source, QListView* target) {
    try {
        const std::vector<int> rows = SelectedRows(source);
        if (!rows.empty()) {
            m_membershipChanged = true;
            auto* from = static_cast<TSensorListModel*>(source->model());
            if (source == m_lbAvaible && target == m_lbSelected) {
                for (int row : rows)
                    m_selected->Append(from->SensorAt(row));
            }
            // Removing rows changes the source list's selection. The guard keeps lbClick from
            // enabling buttons that DisableButtons turns off below.
            m_inClick = true;
            from->RemoveRows(rows);
            m_inClick = false;
            // Apply runs immediately rather than when the frame is applied. The length is then
            // recomputed from the new right list.
            Apply();
            if (source == m_lbSelected)
                FillAvailableList();
            NotifyChanged();
            ShowPerimeterLength();
        }
        DisableButtons();
    } catch (...) {
        // Resets the guard so that later clicks are not ignored after a failure part-way through
        // the move.
        m_inClick = false;
        LogException("TFrmDevicePerimeter.MoveSelected");
    }
}

void TFrmDevicePerimeter::btnUpClick() {
    MoveSelectedOnePlace(true);
}

void TFrmDevicePerimeter::btnDownClick() {
    MoveSelectedOnePlace(false);
}

// Marks the selected rows in a per-row mask and passes MoveSelectedUp or MoveSelectedDown a
// callback that swaps a row with the next one. When they report a move, the selection is rebuilt
// from the mask under the m_inClick guard. The flag is set for DataSingleChanged, since
// SetSingleParams is what writes the new order.
void TFrmDevicePerimeter::MoveSelectedOnePlace(bool up) {
    const int count = m_selected->rowCount();
    std::vector<bool> selected(count, false);
    for (int row : SelectedRows(m_lbSelected))
        selected[row] = true;
    const auto swap = [this](int row) { m_selected->SwapWithNext(row); };
    const bool moved = up ? MoveSelectedUp(selected, swap) : MoveSelectedDown(selected, swap);
    if (moved) {
        QItemSelection selection;
        for (int row = 0; row < count; ++row) {
            if (selected[row])
                selection.select(m_selected->index(row), m_selected->index(row));
        }
        m_inClick = true;
        m_lbSelected->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        m_inClick = false;
        m_membershipChanged = true;
        NotifyChanged();
    }
    UpdateOrderButtons();
}

// Also runs when the number text changes. In single edit, an empty name shows the balloon, and the
// balloon is hidden only once the number text is non-empty too. The tree node's text follows the
// edit as it is typed.
void TFrmDevicePerimeter::edNameChange() {
    if (!Several()) {
        if (m_edName->text().isEmpty())
            ShowEmptyNameBalloon(m_edName);
        else if (!m_cbAddr->text().isEmpty())
            HideBalloonHint();
    }
    ChangeNodeText(m_edName->text());
    NotifyChanged();
}

void TFrmDevicePerimeter::sbAutoCaptionClick() {
    PutAutoCaption(m_edName, "TFrmDevicePerimeter.sbAutoCaptionClick");
}

bool TFrmDevicePerimeter::CheckSingleValidData() {
    return CheckNameEdit(m_edName);
}

// Reports a change when the caption or the number text differs from the node, or when
// m_membershipChanged has been set. Null data, or an exception, counts as no change.
bool TFrmDevicePerimeter::DataSingleChanged() {
    try {
        config::TCustomNodeData* perimeter = EditedData();
        if (!perimeter)
            return false;
        if (QString::fromStdString(perimeter->GetCaption()) != m_edName->text() ||
            QString::number(perimeter->Number()) != m_cbAddr->text())
            return true;
        return m_membershipChanged;
    } catch (...) {
        LogException("TFrmDevicePerimeter.DataSingleChanged");
        return false;
    }
}

// The base parameters are written first. Membership is rewritten whole: every old part loses its
// owner link and the parts list is cleared. The right list's sensors are then added in display
// order, each linked to the perimeter as a TPartNodeData, or to null when the node is not one. An
// empty number text gives 0 from toInt. On an exception the edited data is dropped.
void TFrmDevicePerimeter::SetSingleParams() {
    TFrmDeviceCustom::SetSingleParams();
    try {
        config::TCustomNodeData* perimeter = EditedData();
        if (!perimeter)
            return;
        perimeter->SetCaption(m_edName->text().toStdString());
        perimeter->SetNumber(m_cbAddr->text().toInt());
        auto* part = dynamic_cast<config::TPartNodeData*>(perimeter);
        for (config::TCustomNodeData* sensor : perimeter->Parts())
            sensor->SetPartOf(nullptr);
        perimeter->Parts().clear();
        for (config::TCustomNodeData* sensor : m_selected->Sensors()) {
            perimeter->Parts().push_back(sensor);
            sensor->SetPartOf(part);
        }
    } catch (...) {
        DropEditedData();
        LogException("TFrmDevicePerimeter.SetSingleParams");
    }
}

// The same frame with the filter label and combo hidden. GetSingleParams still fills the combo and
// sets m_filter, which FillAvailableList reads.
TFormTremloPerimeter::TFormTremloPerimeter(QWidget* parent, bool multiEdit)
    : TFrmDevicePerimeter(parent, multiEdit) {
    setObjectName(QStringLiteral("FormTremloPerimeter"));
    m_lFilter->setText(Translate("Показать датчики прибора:"));
    m_lFilter->setEnabled(true);
    m_lFilter->hide();
    m_cbFilter->hide();
}

std::string TFormTremloPerimeter::FrameClassName() const {
    return std::string(config::frame_class::kFormTremloPerimeter);
}

// The combo's signals are blocked while it is rebuilt, so cbFilterChange cannot refill the lists
// half-way. Only panels numbered like the owner device are listed, each with its pointer as item
// data. The filter becomes the owner's number whenever a panels folder with children and an owner
// both exist, even if no panel matched; otherwise it stays -1.
void TFormTremloPerimeter::GetSingleParams() {
    config::TCustomNodeData* perimeter = EditedData();
    if (!perimeter)
        return;
    {
        const QSignalBlocker quiet(m_cbFilter);
        m_cbFilter->clear();
        m_filter = -1;
        const auto* driver = dynamic_cast<const config::TTremloDriver*>(perimeter->Driver());
        const config::TCustomNodeData* panels = driver ? driver->PanelsFolder() : nullptr;
        const config::TCustomNodeData* owner = perimeter->OwnerDevice();
        if (panels && panels->GetChildCount() > 0 && owner) {
            for (config::TCustomNodeData* panel : panels->Children()) {
                if (panel->Number() == owner->Number())
                    m_cbFilter->addItem(QString::fromStdString(panel->GetCaption()),
                                        QVariant::fromValue<void*>(panel));
            }
            m_filter = owner->Number();
        }
        m_cbFilter->setCurrentIndex(m_cbFilter->count() > 0 ? 0 : -1);
    }
    // Name and number are set before the lists are filled. Their signals are not blocked, so each
    // change of text runs edNameChange.
    m_edName->setText(QString::fromStdString(perimeter->GetCaption()));
    m_cbAddr->setText(QString::number(perimeter->Number()));
    FillPerimeterList();
    ShowPerimeterLength();
}

// With no edited data the left list is emptied. Otherwise it holds what AvailableSensors offers
// for the current filter, where -1 means every panel.
void TFormTremloPerimeter::FillAvailableList() {
    try {
        config::TCustomNodeData* perimeter = EditedData();
        m_available->SetSensors(perimeter ? AvailableSensors(*perimeter, m_filter)
                                          : std::vector<config::TCustomNodeData*>());
    } catch (...) {
        LogException("TFormTremloPerimeter.FillAvailableList");
    }
}

// The length is computed from the right list's sensors in their shown order.
void TFormTremloPerimeter::ShowPerimeterLength() {
    m_distanceHint->setText(PerimeterLengthText(PerimeterLength(m_selected->Sensors())));
}
