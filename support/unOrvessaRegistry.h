// TOrvessaRegistry: the configurator's per-user window placement and view
// options ("Config", key "Forms\<window name>" in HKEY_CURRENT_USER below
// "\Software\Orvessa\"), on top of the settings key every part shares.
//
// Threads: the user-interface thread.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <string>

#include "support/OrvessaRegistryKey.h"

class TOrvessaRegistry : public TOrvessaRegistryKey {
public:
    using TOrvessaRegistryKey::TOrvessaRegistryKey;

    QWidget* Form() const { return m_form; }

    // HKEY_CURRENT_USER\KeyPath\Forms\<the window's objectName>, created when
    // missing. A window without an object name uses its class name.
    void OpenFormKey(QWidget* form);
    void CloseKey() override;

    // Bounds from "Left", "Top", "Right", "Bottom" (right and bottom are
    // exclusive, as stored by the original host), kept inside the desktop's
    // right and bottom edges, then "Maximized".
    void RestorePlacement();
    // The window's normal (restored) bounds and whether it is maximized.
    void SavePlacement();

    // The whole virtual desktop: the union of all screens' geometries.
    static QRect DesktopRect();
    // The rectangle moved left/up so that it ends inside the desktop's right
    // and bottom edges; its size and its left/top limits are not touched.
    static QRect KeepOnDesktop(QRect bounds, const QRect& desktop);

private:
    QPointer<QWidget> m_form;
};
