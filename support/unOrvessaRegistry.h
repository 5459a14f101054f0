// TOrvessaRegistry: the driver's settings below "\Software\Orvessa\" in the
// registry: the machine-wide debug switch ("DDebug", read-only) and the
// configurator's per-user window placement and view options ("Config",
// key "Forms\<window name>").
//
// Reads never fail: a missing value answers its default and, unless the key
// was opened read-only, the default is written back, so a key once used holds
// every value read from it. Writes raise ERegistryException on failure.
//
// Threads: one object is used by one thread at a time (the configurator's
// window lives on the user-interface thread; the debug switch is read once at
// load). The registry underneath is thread-safe.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "com/Registry.h"

class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TOrvessaRegistry {
public:
    explicit TOrvessaRegistry(std::string sectionName);

    const std::string& SectionName() const { return m_sectionName; }
    const std::string& KeyPath() const { return m_keyPath; }
    QWidget* Form() const { return m_form; }
    bool ReadOnly() const { return m_readOnly; }
    // Whether a key is open (a failed open is not reported otherwise).
    bool IsOpen() const { return m_registry.has_value(); }

    // HKEY_LOCAL_MACHINE\KeyPath: read-only opens an existing key only;
    // otherwise the key is created when missing.
    void OpenMachineKey(bool readOnly);
    // HKEY_CURRENT_USER\KeyPath\Forms\<the window's objectName>, created when
    // missing. A window without an object name uses its class name.
    void OpenFormKey(QWidget* form);
    void CloseKey();

    bool ReadBool(const std::string& name, bool defaultValue);
    std::int32_t ReadInteger(const std::string& name, std::int32_t defaultValue);
    void WriteBool(const std::string& name, bool value);
    void WriteInteger(const std::string& name, std::int32_t value);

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
    std::optional<RegistryKey> m_registry;
    std::string m_sectionName;
    std::string m_keyPath;
    QPointer<QWidget> m_form;
    bool m_readOnly = false;
};
