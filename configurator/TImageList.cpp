#include "configurator/TImageList.h"

QPixmap TImageList::Image(int index) const {
    if (index < 0 || index >= Count())
        return {};
    return QPixmap::fromImage(m_images[index]);
}

QIcon TImageList::Icon(int index) const {
    if (index < 0 || index >= Count())
        return {};
    if (m_icons.size() != m_images.size())
        m_icons.resize(m_images.size());
    if (m_icons[index].isNull())
        m_icons[index] = QIcon(QPixmap::fromImage(m_images[index]));
    return m_icons[index];
}

void TImageList::AddImages(const TImageList& other) {
    for (const QImage& image : other.m_images)
        m_images.append(image.size() == QSize(m_size, m_size)
                            ? image
                            : image.scaled(m_size, m_size, Qt::KeepAspectRatio,
                                           Qt::SmoothTransformation));
    m_icons.clear();
}

void TImageList::AddStrip(const QString& resource) {
    const QImage strip(resource);
    for (int x = 0; x + m_size <= strip.width(); x += m_size)
        m_images.append(strip.copy(x, 0, m_size, m_size));
    m_icons.clear();
}
