#include "support/unOrvessaRegistry.h"

#include <QGuiApplication>
#include <QScreen>

TOrvessaRegistry::TOrvessaRegistry(std::string sectionName)
    : m_sectionName(std::move(sectionName)), m_keyPath("\\Software\\Orvessa\\" + m_sectionName) {}

void TOrvessaRegistry::OpenMachineKey(bool readOnly) {
    CloseKey();
    m_readOnly = readOnly;
    m_registry = RegistryKey::Open(RegistryRoot::LocalMachine, m_keyPath, !readOnly, readOnly);
}

void TOrvessaRegistry::OpenFormKey(QWidget* form) {
    CloseKey();
    m_readOnly = false;
    if (!form)
        return;
    QString name = form->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(form->metaObject()->className());
    m_form = form;
    m_registry = RegistryKey::Open(RegistryRoot::CurrentUser,
                                   m_keyPath + "\\Forms\\" + name.toStdString(), true, false);
}

void TOrvessaRegistry::CloseKey() {
    m_registry.reset();
    m_form = nullptr;
}

std::int32_t TOrvessaRegistry::ReadInteger(const std::string& name, std::int32_t defaultValue) {
    try {
        if (!m_registry)
            return defaultValue;
        if (m_registry->ValueExists(name))
            return std::int32_t(m_registry->ReadInteger(name).value_or(defaultValue));
        if (!m_readOnly)
            m_registry->WriteInteger(name, defaultValue);
    } catch (...) {
        // A setting that cannot be read is its default.
    }
    return defaultValue;
}

bool TOrvessaRegistry::ReadBool(const std::string& name, bool defaultValue) {
    return ReadInteger(name, defaultValue ? 1 : 0) != 0;
}

void TOrvessaRegistry::WriteInteger(const std::string& name, std::int32_t value) {
    if (!m_registry || !m_registry->WriteInteger(name, value))
        throw ERegistryException("Failed to set data for '" + name + "'");
}

void TOrvessaRegistry::WriteBool(const std::string& name, bool value) {
    WriteInteger(name, value ? 1 : 0);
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
    const int right = ReadInteger("Right", current.x() + current.width());
    const int bottom = ReadInteger("Bottom", current.y() + current.height());
    const bool maximized = ReadBool("Maximized", m_form->isMaximized());

    QRect bounds(left, top, right - left, bottom - top);
    const QRect desktop = DesktopRect();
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
    if (maximized && m_form->normalGeometry().isValid())
        normal = m_form->normalGeometry();
    WriteInteger("Left", normal.x());
    WriteInteger("Top", normal.y());
    WriteInteger("Right", normal.x() + normal.width());
    WriteInteger("Bottom", normal.y() + normal.height());
    WriteBool("Maximized", maximized);
}
