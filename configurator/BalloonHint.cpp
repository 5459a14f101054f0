/*
 * Shows one balloon hint at a time and keeps track of it. ShowBalloonHint first removes any
 * current balloon, then builds a BalloonWidget as a child of the edit's window, sizes it and moves
 * it so the beak's tip lands below the caret. It then records the widget in a function-static
 * QPointer. That pointer becomes null by itself if the owning window deletes the balloon, so
 * HideBalloonHint and CurrentBalloonHint never see a dangling widget. The widget keeps its layout
 * clear of the beak, cuts its window to the balloon shape in resizeEvent and draws the outline in
 * paintEvent.
 */
#include "configurator/BalloonHint.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// A rounded panel with a beak on its top-left edge, drawn by hand so that it
// looks like a balloon on every style.
class BalloonWidget : public QWidget {
public:
    // Height of the beak in pixels; the rounded body starts this far below the widget's top.
    static constexpr int kBeak = 10;

    BalloonWidget(QWidget* owner, int iconNumber, const QString& title, const QString& text)
        : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setObjectName(QStringLiteral("BalloonHint"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        auto* row = new QHBoxLayout(this);
        // The top margin of 8 + kBeak = 18 keeps the contents inside the body, below the beak.
        row->setContentsMargins(10, 8 + kBeak, 12, 10);
        row->setSpacing(8);
        const QStyle::StandardPixmap icons[] = {
            QStyle::SP_CustomBase, QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning,
            QStyle::SP_MessageBoxCritical};
        // Double modulo maps negatives into 0..3: -1 gives (-1 + 4) % 4 = 3 (error), 6 gives 2
        // (warning); index 0 adds no icon, so icons[0] is never read.
        const int icon = ((iconNumber % 4) + 4) % 4;
        if (icon != 0) {
            auto* picture = new QLabel(this);
            picture->setObjectName(QStringLiteral("BalloonIcon"));
            picture->setPixmap(style()->standardIcon(icons[icon]).pixmap(16, 16));
            picture->setAlignment(Qt::AlignTop);
            row->addWidget(picture);
        }
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* titleLabel = new QLabel(title, this);
        titleLabel->setObjectName(QStringLiteral("BalloonTitle"));
        QFont bold = titleLabel->font();
        bold.setBold(true);
        titleLabel->setFont(bold);
        auto* textLabel = new QLabel(text, this);
        textLabel->setObjectName(QStringLiteral("BalloonText"));
        column->addWidget(titleLabel);
        column->addWidget(textLabel);
        row->addLayout(column);
    }

protected:
    // The outline: a rounded body with the beak on its top-left edge.
    QPainterPath Outline() const {
        // The half-pixel inset puts the 1-pixel pen on pixel centres, so the antialiased border is
        // not cut in half at the widget edge.
        const QRectF body = QRectF(rect()).adjusted(0.5, kBeak + 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(body, 6, 6);
        QPainterPath beak;
        beak.moveTo(12, kBeak + 1);
        beak.lineTo(12, 0.5);
        // With kBeak 10 the beak runs from (12, 11) up to (12, 0.5) and out to (27, 11); its base
        // overlaps the body's top edge at y 11, so the union has no seam.
        beak.lineTo(12 + kBeak * 1.5, kBeak + 1);
        beak.closeSubpath();
        return path.united(beak);
    }
    // The shape is cut with a mask rather than drawn on a transparent
    // window, which shows black where no compositor runs.
    void resizeEvent(QResizeEvent*) override {
        QPainterPath body;
        body.addRoundedRect(QRectF(rect()).adjusted(0, kBeak, 0, 0), 6, 6);
        // The mask's beak is a pixel wider and taller than the drawn one (x 11 to 28, y 0 to 12),
        // so the antialiased edge of the painted beak is not clipped.
        const QPolygon beak(
            {QPoint(11, kBeak + 2), QPoint(11, 0), QPoint(13 + kBeak * 3 / 2, kBeak + 2)});
        setMask(QRegion(body.toFillPolygon().toPolygon()).united(QRegion(beak)));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor(0x76, 0x76, 0x76));
        painter.setBrush(QColor(0xff, 0xff, 0xe1));
        painter.drawPath(Outline());
    }
};

QPointer<QWidget>& Balloon() {
    // QPointer clears itself when the widget is deleted elsewhere, for example together with its
    // window.
    static QPointer<QWidget> balloon;
    return balloon;
}

} // namespace

void ShowBalloonHint(QLineEdit* edit, int iconNumber, const QString& title, const QString& text) {
    HideBalloonHint();
    if (!edit)
        return;
    auto* balloon = new BalloonWidget(edit->window(), iconNumber, title, text);
    balloon->adjustSize();
    // The beak's tip sits under the caret, at the bottom edge of the edit.
    const QPoint caret = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    const QPoint tip = edit->mapToGlobal(QPoint(caret.x(), edit->height()));
    // The drawn beak sits at x 12 inside the widget, so shifting left by 12 puts its tip on the
    // caret point.
    balloon->move(tip - QPoint(12, 0));
    balloon->show();
    Balloon() = balloon;
}

void HideBalloonHint() {
    if (QWidget* balloon = Balloon()) {
        balloon->hide();
        // The widget is hidden before the delete; the pointer is then reset explicitly, even when
        // it was already null.
        delete balloon;
    }
    Balloon() = nullptr;
}

QWidget* CurrentBalloonHint() {
    return Balloon();
}
