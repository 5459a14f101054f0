/*
 * Holds the pictures as QImage and turns them into pixmaps, or into icons on request. Icons are
 * built the first time an index is asked for and cached by index. Every change to the images
 * clears that cache. An icon's Selected state gets a copy of the picture outlined in white.
 */
#include "configurator/TImageList.h"

#include <QPainter>

namespace {

// The picture on a selected row: ringed in white, so that a picture in the
// selection's own colour (the blue zone) still shows. Qt's default tints it
// with that colour instead.
QImage OnSelection(const QImage& image) {
    // A copy with every pixel made white but its alpha kept, so it is a white silhouette of the
    // picture.
    QImage ring = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < ring.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(ring.scanLine(y));
        for (int x = 0; x < ring.width(); ++x)
            line[x] = qRgba(255, 255, 255, qAlpha(line[x]));
    }
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    // The silhouette is drawn at the eight one-pixel offsets around the origin, which gives a
    // one-pixel white outline. The original picture is then painted over it.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy)
                painter.drawImage(dx, dy, ring);
    painter.drawImage(0, 0, image);
    return result;
}

} // namespace

QPixmap TImageList::Image(int index) const {
    if (index < 0 || index >= Count())
        return {};
    return QPixmap::fromImage(m_images[index]);
}

QIcon TImageList::Icon(int index) const {
    if (index < 0 || index >= Count())
        return {};
    // The cache was emptied by the last change to the images, so it is regrown to the image count
    // before it is indexed.
    if (m_icons.size() != m_images.size())
        m_icons.resize(m_images.size());
    if (m_icons[index].isNull()) {
        QIcon icon(QPixmap::fromImage(m_images[index]));
        icon.addPixmap(QPixmap::fromImage(OnSelection(m_images[index])), QIcon::Selected);
        m_icons[index] = icon;
    }
    return m_icons[index];
}

void TImageList::AddImages(const TImageList& other) {
    // A picture that is not square keeps its aspect ratio, so one side can end up shorter than
    // m_size. For example, 32x16 with size 16 becomes 16x8.
    for (const QImage& image : other.m_images)
        m_images.append(
            image.size() == QSize(m_size, m_size)
                ? image
                : image.scaled(m_size, m_size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_icons.clear();
}

void TImageList::AddStrip(const QString& resource) {
    const QImage strip(resource);
    // Only whole tiles are taken. A strip 100 wide with size 16 gives 6 tiles and drops the last 4
    // pixels. A resource that fails to load has width 0 and adds nothing.
    for (int x = 0; x + m_size <= strip.width(); x += m_size)
        m_images.append(strip.copy(x, 0, m_size, m_size));
    m_icons.clear();
}
