/*
 * Provides an address combo box and the simple device frames, which edit a name with an
 * auto-caption button and a numeric address. TAddrComboBox draws each address, both in its list
 * and in its field, through DrawAddress. It asks the frame through IsNumberUsed whether a number
 * is taken, and calls OnDropDown before opening so the frame can refill it. TFrmDeviceSimple loads
 * the name and address in GetSingleParams, offers only free numbers plus the node's own through
 * FillAddrList, and writes both back in SetSingleParams; it shows the address as a bold label and
 * keeps the box hidden. TFrmDeviceSimple2 shows the box instead and also counts an address change
 * as a change.
 */
#include "configurator/frDeviceSimple.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QToolButton>

#include "config/NodeClass.h"
#include "config/NodeData.h"
#include "configurator/BalloonHint.h"
#include "configurator/FramePictures.h"
#include "support/Translate.h"

namespace {

// Draws one address: bold green when in use, plain black otherwise; white
// on the selection.
void DrawAddress(QPainter& painter, const QRect& rect, const QString& text, bool used,
                 bool selected, const QPalette& palette, QFont font) {
    // The painter's state is saved and restored, so the caller keeps its font and pen. The font
    // arrives by value, so making it bold leaves the caller's font unchanged. The text is inset 5
    // pixels and centred vertically.
    painter.save();
    painter.fillRect(rect, selected ? palette.highlight() : palette.base());
    font.setBold(used);
    painter.setFont(font);
    painter.setPen(selected ? QColor(Qt::white) : used ? QColor(0, 128, 0) : QColor(Qt::black));
    painter.drawText(rect.adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();
}

class AddressDelegate : public QStyledItemDelegate {
public:
    // The delegate is parented to the box, so the box deletes it.
    AddressDelegate(TAddrComboBox* box) : QStyledItemDelegate(box), m_box(box) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QString text = index.data().toString();
        // A row counts as used only when the box has an IsNumberUsed callback and it returns true
        // for the row's text read as an integer.
        const bool used = m_box->IsNumberUsed && m_box->IsNumberUsed(text.toInt());
        DrawAddress(*painter, option.rect, text, used, option.state & QStyle::State_Selected,
                    option.palette, option.font);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Each row is the font height plus 2 pixels, but never less than 13; for example, a font
        // 16 high gives 18.
        size.setHeight(qMax(13, option.fontMetrics.height() + 2));
        return size;
    }

private:
    TAddrComboBox* m_box;
};

} // namespace

TAddrComboBox::TAddrComboBox(QWidget* parent) : QComboBox(parent) {
    setItemDelegate(new AddressDelegate(this));
    // A list of about 20 rows that scrolls, not one of all 255 addresses
    // over the whole screen (the styles that place the list over the box
    // ignore the row limit unless told not to).
    setMaxVisibleItems(20);
    setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
}

void TAddrComboBox::showPopup() {
    // The callback runs before the list opens, so the frame can refill it with the numbers that
    // are free at that moment.
    if (OnDropDown)
        OnDropDown();
    QComboBox::showPopup();
}

// The style draws the frame and the arrow with the text removed. The text is then drawn through
// DrawAddress, so the field shows the same colouring as the list. When there is no text, the
// placeholder is drawn in its own colour instead.
void TAddrComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QString text = option.currentText;
    option.currentText.clear();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    if (text.isEmpty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(field.adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         placeholderText());
        return;
    }
    DrawAddress(painter, field, text, IsNumberUsed && IsNumberUsed(text.toInt()), false, palette(),
                font());
}

TFrmDeviceSimple::TFrmDeviceSimple(QWidget* parent, bool multiEdit)
    : TFrmDeviceCustom(parent, multiEdit) {
    setObjectName(QStringLiteral("FrmDeviceSimple"));
    QWidget* page = tsMain();
    m_nameLabel = new QLabel(Translate("Наименование: "), page);
    m_nameLabel->setObjectName(QStringLiteral("NameLabel"));
    m_nameLabel->move(16, 16);
    m_nameLabel->adjustSize();
    m_edName = new QLineEdit(page);
    m_edName->setObjectName(QStringLiteral("edName"));
    m_edName->setGeometry(23, 35, 280, 21);
    m_edName->setMaxLength(255);
    m_sbAutoCaption = new QToolButton(page);
    m_sbAutoCaption->setObjectName(QStringLiteral("sbAutoCaption"));
    m_sbAutoCaption->setGeometry(309, 32, 23, 22);
    m_sbAutoCaption->setAutoRaise(true);
    m_sbAutoCaption->setIcon(AutoCaptionPicture());
    m_sbAutoCaption->setToolTip(Translate("Автоназвание"));
    m_sbAutoCaption->setStatusTip(m_sbAutoCaption->toolTip());
    m_addressLabel = new QLabel(Translate("Адрес: "), page);
    m_addressLabel->setObjectName(QStringLiteral("AddressLabel"));
    m_addressLabel->move(16, 67);
    m_addressLabel->adjustSize();
    m_addrLabel = new QLabel(page);
    m_addrLabel->setObjectName(QStringLiteral("AddrLabel"));
    QFont bold = m_addrLabel->font();
    bold.setBold(true);
    m_addrLabel->setFont(bold);
    m_addrLabel->move(qMax(56, m_addressLabel->geometry().right() + 4), 67);
    m_cbAddr = new TAddrComboBox(page);
    m_cbAddr->setObjectName(QStringLiteral("cbAddr"));
    m_cbAddr->setGeometry(24, 86, 73, 21);
    m_cbAddr->setMaxVisibleItems(20);
    m_cbAddr->hide();
    // A number counts as used when the edited node has a parent that reports it used. With no
    // node, or no parent, nothing is marked.
    m_cbAddr->IsNumberUsed = [this](int number) {
        config::TCustomNodeData* data = EditedData();
        return data && data->Parent() && data->Parent()->IsNumberUsed(number);
    };
    m_cbAddr->OnDropDown = [this] { cbAddrDropDown(); };

    connect(m_edName, &QLineEdit::textChanged, this, [this] { edNameChange(); });
    connect(m_sbAutoCaption, &QToolButton::clicked, this, [this] { sbAutoCaptionClick(); });
    connect(m_cbAddr, &QComboBox::currentIndexChanged, this, [this] { cbAddrChange(); });
}

std::string TFrmDeviceSimple::FrameClassName() const {
    return std::string(config::frame_class::kFrmDeviceSimple);
}

// When several nodes are edited, the address box is emptied and shows the placeholder, and
// m_nameEdited starts false.
void TFrmDeviceSimple::Init(const config::TListNodes& nodes, TChangeCallback onChange) {
    TFrmDeviceCustom::Init(nodes, std::move(onChange));
    if (Several()) {
        m_nameEdited = false;
        m_cbAddr->clear();
        m_cbAddr->setPlaceholderText(Translate("недоступно"));
    }
}

void TFrmDeviceSimple::GetSingleParams() {
    try {
        config::TCustomNodeData* data = EditedData();
        if (!data)
            return;
        m_edName->setText(QString::fromStdString(data->GetCaption()));
        m_addrLabel->setText(QString::number(data->Number()));
        m_addrLabel->adjustSize();
        FillAddrList(data);
        // The node's own number is selected. The list includes it only when the parent's range
        // does, so if it is missing the first entry is taken instead, and an empty list leaves no
        // current item.
        const int own = m_cbAddr->findText(QString::number(data->Number()));
        m_cbAddr->setCurrentIndex(own >= 0 ? own : (m_cbAddr->count() > 0 ? 0 : -1));
    } catch (...) {
        DropEditedData();
        LogException("TFrmDeviceSimple.GetSingleParams");
    }
}

// Signals are blocked so that clearing and refilling do not run cbAddrChange. Lists each number
// from MinNumber to GetMaxNumber that is in range and either free or the node's own. For example,
// range 1..4 with 2 and 3 used and own number 3 gives 1, 3, 4. With no parent the list stays
// empty.
void TFrmDeviceSimple::FillAddrList(config::TCustomNodeData* data) {
    const QSignalBlocker quiet(m_cbAddr);
    m_cbAddr->clear();
    config::TCustomNodeData* parent = data ? data->Parent() : nullptr;
    if (!parent)
        return;
    QStringList numbers;
    for (std::int32_t n = parent->MinNumber(); n <= parent->GetMaxNumber(); ++n) {
        if (parent->IsNumberInRange(n) && (!parent->IsNumberUsed(n) || n == data->Number()))
            numbers << QString::number(n);
    }
    m_cbAddr->addItems(numbers);
}

// The list is rebuilt each time it opens, and the address shown before is selected again with
// signals blocked, so opening the list does not count as a change. A failure drops the edited data
// without logging.
void TFrmDeviceSimple::cbAddrDropDown() {
    try {
        config::TCustomNodeData* data = EditedData();
        if (!data)
            return;
        const QString shown = m_cbAddr->currentText();
        FillAddrList(data);
        const QSignalBlocker quiet(m_cbAddr);
        const int index = m_cbAddr->findText(shown);
        m_cbAddr->setCurrentIndex(index >= 0 ? index : (m_cbAddr->count() > 0 ? 0 : -1));
    } catch (...) {
        DropEditedData();
    }
}

// Empty text, as when there is no current item, gives 0.
int TFrmDeviceSimple::SelectedAddress() const {
    return m_cbAddr->currentText().toInt();
}

// Ignored while the frame is loading. When the caption still equals what ExpandCaption gives for
// -1, the name is rebuilt for the new address, which runs edNameChange when the text differs.
void TFrmDeviceSimple::cbAddrChange() {
    if (Loading())
        return;
    config::TCustomNodeData* data = EditedData();
    if (data && m_cbAddr->currentIndex() >= 0 && data->GetCaption() == data->ExpandCaption(-1))
        m_edName->setText(QString::fromStdString(data->ExpandCaption(SelectedAddress())));
    NotifyChanged();
}

// Unlike the perimeter frame, any non-empty name hides the balloon here. m_nameEdited records that
// the name has been changed.
void TFrmDeviceSimple::edNameChange() {
    if (!Several()) {
        if (m_edName->text().isEmpty())
            ShowEmptyNameBalloon(m_edName);
        else
            HideBalloonHint();
    }
    m_nameEdited = true;
    ChangeNodeText(m_edName->text());
    NotifyChanged();
}

void TFrmDeviceSimple::sbAutoCaptionClick() {
    PutAutoCaption(m_edName, "TFrmDeviceSimple.sbAutoCaptionClick");
}

bool TFrmDeviceSimple::CheckSingleValidData() {
    return CheckNameEdit(m_edName);
}

// Only the caption is compared, because this frame shows the address as a label, not in an
// editable box.
bool TFrmDeviceSimple::DataSingleChanged() {
    try {
        config::TCustomNodeData* data = EditedData();
        return data && QString::fromStdString(data->GetCaption()) != m_edName->text();
    } catch (...) {
        LogException("TFrmDeviceSimple.DataSingleChanged");
        return false;
    }
}

// The number is written only when the box has a current item. In TFrmDeviceSimple that item is the
// one GetSingleParams selected, which is the node's own number whenever it was listed.
void TFrmDeviceSimple::SetSingleParams() {
    TFrmDeviceCustom::SetSingleParams();
    try {
        config::TCustomNodeData* data = EditedData();
        if (!data)
            return;
        data->SetCaption(m_edName->text().toStdString());
        if (m_cbAddr->currentIndex() >= 0)
            data->SetNumber(SelectedAddress());
    } catch (...) {
        DropEditedData();
        LogException("TFrmDeviceSimple.SetSingleParams");
    }
}

// Replaces the bold label with the editable address box, placed at the name edit's left edge.
TFrmDeviceSimple2::TFrmDeviceSimple2(QWidget* parent, bool multiEdit)
    : TFrmDeviceSimple(parent, multiEdit) {
    setObjectName(QStringLiteral("FrmDeviceSimple2"));
    m_addrLabel->hide();
    m_cbAddr->move(23, m_cbAddr->y());
    m_cbAddr->show();
}

std::string TFrmDeviceSimple2::FrameClassName() const {
    return std::string(config::frame_class::kFrmDeviceSimple2);
}

// Adds the address to the comparison: a current item whose number differs from the node's number
// counts as a change.
bool TFrmDeviceSimple2::DataSingleChanged() {
    try {
        config::TCustomNodeData* data = EditedData();
        if (!data)
            return false;
        return QString::fromStdString(data->GetCaption()) != m_edName->text() ||
               (m_cbAddr->currentIndex() >= 0 && SelectedAddress() != data->Number());
    } catch (...) {
        LogException("TFrmDeviceSimple2.DataSingleChanged");
        return false;
    }
}
