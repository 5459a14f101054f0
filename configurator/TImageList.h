// TImageList: a list of square pictures of one size addressed by index, as
// the tree, the menus and the tool bars use them. Indexes outside the list
// answer an empty icon.
//
// Pictures are held as QImage, so the list may outlive the application
// object (the shared module lives as long as the library).
//
// Threads: the user-interface thread.
#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>

class TImageList {
public:
    explicit TImageList(int size = 16) : m_size(size) {}

    int Size() const { return m_size; }
    int Count() const { return static_cast<int>(m_images.size()); }
    QPixmap Image(int index) const;
    QIcon Icon(int index) const;

    void Add(const QImage& image) {
        m_images.append(image);
        m_icons.clear();
    }
    // Appends every image of another list (scaled to this list's size).
    void AddImages(const TImageList& other);
    // Cuts a horizontal strip of square tiles into images.
    void AddStrip(const QString& resource);
    void Clear() {
        m_images.clear();
        m_icons.clear();
    }

private:
    int m_size;
    QList<QImage> m_images;
    // Icons made on first use: a tree of thousands of nodes asks for the
    // same few pictures over and over.
    mutable QList<QIcon> m_icons;
};
