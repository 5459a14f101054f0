/*
 * Paints the automatic-caption icon at 16 by 16 pixels, antialiased, on a transparent background.
 */
#include "configurator/FramePictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

QIcon AutoCaptionPicture() {
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font;
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0x1f, 0x4e, 0x9c));
    // The letter is centred in a 12 by 14 area starting 2 pixels down, which leaves the top right
    // corner free for the spark.
    painter.drawText(QRect(0, 2, 12, 14), Qt::AlignCenter, QStringLiteral("A"));
    // A four-pointed spark in the top right corner.
    QPainterPath spark;
    spark.moveTo(12.5, 0.5);
    spark.lineTo(13.5, 3.5);
    spark.lineTo(15.5, 4.5);
    spark.lineTo(13.5, 5.5);
    spark.lineTo(12.5, 8.5);
    spark.lineTo(11.5, 5.5);
    spark.lineTo(9.5, 4.5);
    spark.lineTo(11.5, 3.5);
    spark.closeSubpath();
    painter.fillPath(spark, QColor(0xe8, 0xa2, 0x00));
    return QIcon(picture);
}
