// The description panel of the list frames: the picture, name and
// description of the one selected child, or a line about the selection.
// The name is a link: a click on it opens that child in the tree.
//
// Threads: the user-interface thread only.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

// What the panel shows and where.
struct TObjectInfo {
    QPixmap picture; // null = none
    QString title;
    QString text;
    int pictureLeft = 15, pictureTop = 5;
    int titleLeft = 60, titleTop = 17;
    int textLeft = 15, textTop = 17;
    QColor titleColor = Qt::blue;
    QColor textColor = Qt::black;
    // The area the drawn title occupies: the clickable link.
    QRect titleRect;
};

// The line shown when no single item is selected: the count of selected
// items with its word, or what to do when none is selected (translated).
QString SelectionInfoText(int selectedCount, int itemCount);

// imInfo: draws a TObjectInfo; the hand cursor over the title, whose click
// calls onTitleClick.
class TObjectInfoPanel : public QWidget {
    Q_OBJECT

public:
    explicit TObjectInfoPanel(QWidget* parent = nullptr);

    void Show(TObjectInfo info);
    const TObjectInfo& Info() const { return m_info; }
    std::function<void()> onTitleClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TObjectInfo m_info;
};
