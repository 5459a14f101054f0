#include "com/Registry.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cstdlib>
#include <mutex>

namespace {

// Marks a key that exists without values of its own (Windows allows that;
// an INI group vanishes when empty).
const QString kKeyMarker = QStringLiteral("(key)");
// The INI spelling of the default value's empty name.
const QString kDefaultName = QStringLiteral("@");

// QSettings is reentrant, not thread-safe on one file across objects while
// writing; one lock keeps read-modify-sync cycles of this process whole.
std::recursive_mutex& HiveLock() {
    static std::recursive_mutex lock;
    return lock;
}

QStringList SplitPath(std::string_view path) {
    QStringList parts;
    for (const QString& part :
         QString::fromUtf8(path.data(), qsizetype(path.size())).split(QLatin1Char('\\')))
        if (!part.isEmpty())
            parts << QString(part).replace(QLatin1Char('/'), QLatin1Char('_'));
    return parts;
}

QString ValueKey(const QString& group, std::string_view name) {
    const QString n =
        name.empty() ? kDefaultName : QString::fromUtf8(name.data(), qsizetype(name.size()));
    return group.isEmpty() ? n : group + QLatin1Char('/') + n;
}

// Only a write makes the hive's folder: reading a registry that is not there
// must not leave folders behind (under root, /etc/korvath).
std::unique_ptr<QSettings> OpenHive(RegistryRoot root, bool forWrite = false) {
    const QString file = QString::fromStdString(RegistryHivePath(root));
    if (forWrite)
        QDir().mkpath(QFileInfo(file).absolutePath());
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

QStringList ChildGroups(QSettings& s, const QString& group) {
    s.beginGroup(group);
    QStringList groups = s.childGroups();
    s.endGroup();
    return groups;
}

QStringList ChildKeys(QSettings& s, const QString& group) {
    s.beginGroup(group);
    QStringList keys = s.childKeys();
    s.endGroup();
    return keys;
}

std::optional<QString> FindCaseless(const QStringList& names, const QString& name) {
    for (const QString& n : names)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return n;
    return std::nullopt;
}

// Resolves a path to its stored spelling; nullopt when a part is missing and
// create is false. With create, missing parts take the spelling given.
std::optional<QString> Resolve(QSettings& s, std::string_view path, bool create) {
    QString group;
    for (const QString& part : SplitPath(path)) {
        const auto found = FindCaseless(ChildGroups(s, group), part);
        if (!found && !create)
            return std::nullopt;
        const QString name = found ? *found : part;
        group = group.isEmpty() ? name : group + QLatin1Char('/') + name;
    }
    return group;
}

std::optional<QString> StoredValueKey(QSettings& s, const QString& group, std::string_view name) {
    const QString wanted =
        name.empty() ? kDefaultName : QString::fromUtf8(name.data(), qsizetype(name.size()));
    const auto found = FindCaseless(ChildKeys(s, group), wanted);
    if (!found)
        return std::nullopt;
    return group.isEmpty() ? *found : group + QLatin1Char('/') + *found;
}

std::optional<std::int64_t> ParseInteger(const QString& text) {
    bool ok = false;
    if (text.startsWith(QLatin1String("dword:"))) {
        const qulonglong v = text.mid(6).toULongLong(&ok, 16);
        if (ok && v <= 0xFFFFFFFFull)
            return std::int64_t(std::int32_t(std::uint32_t(v)));
        return std::nullopt;
    }
    if (text.startsWith(QLatin1String("qword:"))) {
        const qulonglong v = text.mid(6).toULongLong(&ok, 16);
        return ok ? std::optional<std::int64_t>(std::int64_t(v)) : std::nullopt;
    }
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<std::int64_t>(v) : std::nullopt;
}

bool Synced(QSettings& s) {
    s.sync();
    return s.status() == QSettings::NoError;
}

} // namespace

std::string RegistryHivePath(RegistryRoot root) {
    const char* file = root == RegistryRoot::LocalMachine ? "machine.ini" : "user.ini";
    if (const char* dir = std::getenv("KORVATH_REGISTRY_DIR"); dir && *dir)
        return std::string(dir) + "/" + file;
    if (root == RegistryRoot::LocalMachine)
        return "/etc/korvath/machine.ini";
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = std::string(home) + "/.config";
    else
        config = "/tmp";
    return config + "/korvath/user.ini";
}

std::optional<RegistryKey> RegistryKey::Open(RegistryRoot root, std::string_view path, bool create,
                                             bool readOnly) {
    std::lock_guard guard(HiveLock());
    auto s = OpenHive(root, create && !readOnly);
    const auto group = Resolve(*s, path, create && !readOnly);
    if (!group)
        return std::nullopt;
    const bool exists = group->isEmpty() || !ChildKeys(*s, *group).isEmpty() ||
                        !ChildGroups(*s, *group).isEmpty();
    if (!exists) {
        if (!create || readOnly)
            return std::nullopt;
        s->setValue(*group + QLatin1Char('/') + kKeyMarker, QString());
        if (!Synced(*s))
            return std::nullopt;
    }
    return RegistryKey(root, group->toStdString(), readOnly);
}

bool RegistryKey::KeyExists(RegistryRoot root, std::string_view path) {
    return Open(root, path, false, true).has_value();
}

bool RegistryKey::DeleteTree(RegistryRoot root, std::string_view path) {
    std::lock_guard guard(HiveLock());
    auto s = OpenHive(root, true);
    const auto group = Resolve(*s, path, false);
    if (!group || group->isEmpty())
        return false;
    s->remove(*group);
    return Synced(*s);
}

bool RegistryKey::ValueExists(std::string_view name) const {
    std::lock_guard guard(HiveLock());
    auto s = OpenHive(m_root);
    return StoredValueKey(*s, QString::fromStdString(m_path), name).has_value();
}

std::optional<std::string> RegistryKey::ReadString(std::string_view name) const {
    std::lock_guard guard(HiveLock());
    auto s = OpenHive(m_root);
    const auto key = StoredValueKey(*s, QString::fromStdString(m_path), name);
    if (!key)
        return std::nullopt;
    const QString text = s->value(*key).toString();
    if (text.startsWith(QLatin1String("dword:")) || text.startsWith(QLatin1String("qword:")))
        return std::nullopt;
    return text.toStdString();
}

std::optional<std::int64_t> RegistryKey::ReadInteger(std::string_view name) const {
    std::lock_guard guard(HiveLock());
    auto s = OpenHive(m_root);
    const auto key = StoredValueKey(*s, QString::fromStdString(m_path), name);
    if (!key)
        return std::nullopt;
    return ParseInteger(s->value(*key).toString());
}

bool RegistryKey::WriteString(std::string_view name, std::string_view value) const {
    if (m_readOnly)
        return false;
    std::lock_guard guard(HiveLock());
    auto s = OpenHive(m_root, true);
    const QString group = QString::fromStdString(m_path);
    const QString key = StoredValueKey(*s, group, name).value_or(ValueKey(group, name));
    s->setValue(key, QString::fromUtf8(value.data(), qsizetype(value.size())));
    return Synced(*s);
}

bool RegistryKey::WriteInteger(std::string_view name, std::int64_t value) const {
    if (m_readOnly)
        return false;
    std::lock_guard guard(HiveLock());
    auto s = OpenHive(m_root, true);
    const QString group = QString::fromStdString(m_path);
    const QString key = StoredValueKey(*s, group, name).value_or(ValueKey(group, name));
    const bool fitsDword = value >= INT32_MIN && value <= UINT32_MAX;
    const QString text =
        fitsDword
            ? QStringLiteral("dword:%1").arg(quint32(value), 8, 16, QLatin1Char('0'))
            : QStringLiteral("qword:%1").arg(quint64(value), 16, 16, QLatin1Char('0'));
    s->setValue(key, text);
    return Synced(*s);
}

bool RegistryKey::DeleteValue(std::string_view name) const {
    if (m_readOnly)
        return false;
    std::lock_guard guard(HiveLock());
    auto s = OpenHive(m_root, true);
    const auto key = StoredValueKey(*s, QString::fromStdString(m_path), name);
    if (!key)
        return false;
    s->remove(*key);
    return Synced(*s);
}

std::vector<std::string> RegistryKey::SubKeyNames() const {
    std::lock_guard guard(HiveLock());
    auto s = OpenHive(m_root);
    std::vector<std::string> names;
    for (const QString& g : ChildGroups(*s, QString::fromStdString(m_path)))
        names.push_back(g.toStdString());
    return names;
}

std::vector<std::string> RegistryKey::ValueNames() const {
    std::lock_guard guard(HiveLock());
    auto s = OpenHive(m_root);
    std::vector<std::string> names;
    for (const QString& k : ChildKeys(*s, QString::fromStdString(m_path))) {
        if (k == kKeyMarker)
            continue;
        names.push_back(k == kDefaultName ? std::string() : k.toStdString());
    }
    return names;
}
