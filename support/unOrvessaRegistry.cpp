/*
 * Saves and restores a window's bounds and maximized state under a per-window settings key.
 * OpenFormKey must come first: it opens the key and records the window, and RestorePlacement and
 * SavePlacement do nothing until it has. Right and bottom are stored as exclusive edges.
 */
#include "support/unOrvessaRegistry.h"

#include <QGuiApplication>
#include <QScreen>

void TOrvessaRegistry::OpenFormKey(QWidget* form) {
    // Closing first also clears the recorded window, so a failed or empty open never leaves the
    // old window tied to the new key.
    CloseKey();
    if (!form)
        return;
    QString name = form->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(form->metaObject()->className());
    OpenUserKey("Forms\\" + name.toStdString());
    m_form = form;
}

void TOrvessaRegistry::CloseKey() {
    TOrvessaRegistryKey::CloseKey();
    m_form = nullptr;
}

QRect TOrvessaRegistry::DesktopRect() {
    QRect desktop;
    for (const QScreen* screen : QGuiApplication::screens())
        desktop = desktop.united(screen->geometry());
    return desktop;
}

QRect TOrvessaRegistry::KeepOnDesktop(QRect bounds, const QRect& desktop) {
    // Right and bottom as exclusive edges, like the stored values.
    const int desktopRight = desktop.x() + desktop.width();
    const int desktopBottom = desktop.y() + desktop.height();
    // Example: on a 1920-wide desktop, x=1800 and width 400 end at 2200, so the left edge moves to
    // 1520.
    if (bounds.x() + bounds.width() > desktopRight)
        bounds.moveLeft(desktopRight - bounds.width());
    if (bounds.y() + bounds.height() > desktopBottom)
        bounds.moveTop(desktopBottom - bounds.height());
    return bounds;
}

void TOrvessaRegistry::RestorePlacement() {
    if (!m_form)
        return;
    const QRect current = m_form->geometry();
    const int left = ReadInteger("Left", current.x());
    const int top = ReadInteger("Top", current.y());
    // Defaults are the current geometry, so any missing value keeps what the window already has.
    const int right = ReadInteger("Right", current.x() + current.width());
    const int bottom = ReadInteger("Bottom", current.y() + current.height());
    const bool maximized = ReadBool("Maximized", m_form->isMaximized());

    QRect bounds(left, top, right - left, bottom - top);
    const QRect desktop = DesktopRect();
    // With no screens the union is empty, and clamping is skipped rather than moving the window
    // against a zero rectangle.
    if (!desktop.isEmpty())
        bounds = KeepOnDesktop(bounds, desktop);
    m_form->setGeometry(bounds);
    if (maximized)
        m_form->setWindowState(m_form->windowState() | Qt::WindowMaximized);
    else
        m_form->setWindowState(m_form->windowState() & ~Qt::WindowMaximized);
}

void TOrvessaRegistry::SavePlacement() {
    if (!m_form)
        return;
    const bool maximized = m_form->isMaximized();
    QRect normal = m_form->geometry();
    // A maximized window's geometry is the full-screen frame, so its restored bounds are saved
    // instead.
    if (maximized && m_form->normalGeometry().isValid())
        normal = m_form->normalGeometry();
    WriteInteger("Left", normal.x());
    WriteInteger("Top", normal.y());
    WriteInteger("Right", normal.x() + normal.width());
    WriteInteger("Bottom", normal.y() + normal.height());
    WriteBool("Maximized", maximized);
}
