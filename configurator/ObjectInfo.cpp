/*
 * Supplies the description text for a list selection and the panel that paints it. Show stores a
 * TObjectInfo, works out the title's clickable rectangle and repaints. paintEvent draws the
 * picture, the title and the text on white. The mouse handlers use the title rectangle to show a
 * hand cursor and to call onTitleClick on a left-button release over the title.
 */
#include "configurator/ObjectInfo.h"

#include <QMouseEvent>
#include <QPainter>

#include "configurator/CountWords.h"
#include "support/Translate.h"

QString SelectionInfoText(int selectedCount, int itemCount) {
    // With no selection, one of two prompts is chosen by whether the list has items. A count such
    // as 3 gives "3" followed by the word SelectedCountWord picks for 3, which is " элемента
    // выбрано." before translation.
    if (selectedCount <= 0) {
        return itemCount == 0 ? Translate("Нет элементов для просмотра")
                              : Translate("Выберите элемент для просмотра его описания");
    }
    return QString::number(selectedCount) + Translate(SelectedCountWord(selectedCount));
}

TObjectInfoPanel::TObjectInfoPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("imInfo"));
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
}

void TObjectInfoPanel::Show(TObjectInfo info) {
    m_info = std::move(info);
    // The title's area is known before the first paint, so that a click
    // right after a change lands on the right link.
    m_info.titleRect = QRect();
    if (!m_info.title.isEmpty()) {
        QFont font = this->font();
        // The title wraps inside the panel less its margins on both sides. Its rectangle keeps
        // that full width but only the height the wrapped text takes.
        const QRect bounds(m_info.titleLeft, m_info.titleTop,
                           qMax(0, width() - 2 * m_info.titleLeft),
                           qMax(0, height() - 2 * m_info.titleTop));
        const QRect drawn = QFontMetrics(font).boundingRect(bounds, Qt::TextWordWrap, m_info.title);
        m_info.titleRect = QRect(bounds.left(), bounds.top(), bounds.width(), drawn.height());
    }
    update();
}

void TObjectInfoPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (!m_info.picture.isNull())
        painter.drawPixmap(m_info.pictureLeft, m_info.pictureTop, m_info.picture);
    if (!m_info.title.isEmpty()) {
        painter.setPen(m_info.titleColor);
        painter.drawText(m_info.titleRect, Qt::TextWordWrap, m_info.title);
    }
    if (!m_info.text.isEmpty()) {
        painter.setPen(m_info.textColor);
        // When the margins exceed the panel, the width or height is clamped to zero.
        const QRect bounds(m_info.textLeft, m_info.textTop, qMax(0, width() - 2 * m_info.textLeft),
                           qMax(0, height() - 2 * m_info.textTop));
        painter.drawText(bounds, Qt::TextWordWrap, m_info.text);
    }
}

void TObjectInfoPanel::mouseMoveEvent(QMouseEvent* event) {
    const bool overTitle = m_info.titleRect.contains(event->position().toPoint());
    setCursor(overTitle ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void TObjectInfoPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton &&
        m_info.titleRect.contains(event->position().toPoint()) && onTitleClick)
        onTitleClick();
    QWidget::mouseReleaseEvent(event);
}
