/*
 * Maps registry keys onto IniHive files. Each backslash key path becomes a '/'-joined group path
 * in one hive, with each part matched caselessly against the names already stored, and values
 * become INI keys below that group. Reads load the hive afresh under the process mutex. Changes go
 * through ChangeHive, which also locks the hive's folder, reloads the file, applies the change and
 * saves it whole. A RegistryKey holds only its root, resolved path and read-only flag, so every
 * method reloads the hive. Integers are stored as dword:/qword: hex text and are told apart from
 * strings by that prefix.
 */
#include "com/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "com/Bstr.h"
#include "com/CaseFold.h"
#include "com/IniHive.h"

namespace {

// Marks a key that exists without values of its own (Windows allows that;
// an INI group vanishes when empty).
const std::u16string kKeyMarker = u"(key)";
// The INI spelling of the default value's empty name.
const std::u16string kDefaultName = u"@";

// Keeps read-modify-write cycles of this process whole; the folder lock
// below does the same between processes.
std::recursive_mutex& HiveLock() {
    // The mutex is recursive because Open holds it while calling ChangeHive, which locks it again.
    static std::recursive_mutex lock;
    return lock;
}

// An exclusive lock on the hive's folder while a change is read, made and
// written. The folder, not a lock file: nothing is left behind, and the
// hive file itself is replaced by each write.
class FolderLock {
public:
    explicit FolderLock(const std::string& hive) {
        const std::filesystem::path folder = std::filesystem::path(hive).parent_path();
        // A hive path with no folder part locks the current directory. If the folder cannot be
        // opened, m_fd stays negative and the change proceeds without the cross-process lock.
        m_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // flock is retried while a signal interrupts the wait. Any other failure leaves the folder
        // unlocked.
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd = -1;
};

// The top group is the empty string, so joining onto it gives the bare name: ("", "Software")
// gives "Software", and ("Software", "X") gives "Software/X".
std::u16string Join(const std::u16string& group, const std::u16string& name) {
    return group.empty() ? name : group + u'/' + name;
}

std::vector<std::u16string> SplitPath(std::string_view path) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (const char16_t c : Utf8ToUtf16(path)) {
        if (c == u'\\') {
            if (!part.empty())
                parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c == u'/' ? u'_' : c;
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

// The empty value name, the key's default value, is stored under @.
std::u16string ValueName(std::string_view name) {
    return name.empty() ? kDefaultName : Utf8ToUtf16(name);
}

// Returns the stored spelling of the first caseless match, so later writes reuse the case already
// in the file instead of adding a second spelling.
std::optional<std::u16string> FindCaseless(const std::vector<std::u16string>& names,
                                           const std::u16string& name) {
    for (const std::u16string& n : names)
        if (EqualsCaseless(n, name))
            return n;
    return std::nullopt;
}

IniHive LoadHive(RegistryRoot root) {
    // An unreadable hive reads as empty, as it did before.
    return IniHive::Load(RegistryHivePath(root)).value_or(IniHive());
}

// Reads the hive, lets change alter it and writes it back when change says
// so, all under the locks; false when the hive cannot be read or written.
template <typename Change> bool ChangeHive(RegistryRoot root, Change&& change) {
    const std::string path = RegistryHivePath(root);
    std::error_code error;
    // The folder is made before FolderLock opens it. The error is ignored here, and a folder that
    // cannot be made shows up as a failed Save.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    // Lock order is process mutex, then folder lock, then Load. Loading only after both locks
    // means the change applies to the latest file and no other writer gets in between read and
    // write.
    std::lock_guard guard(HiveLock());
    FolderLock folderLock(path);
    std::optional<IniHive> hive = IniHive::Load(path);
    // Unlike LoadHive, an unreadable file fails the change, so a hive that cannot be read is never
    // overwritten by an empty one.
    if (!hive)
        return false;
    // change returns nullopt to fail the operation, false to succeed without writing, and true to
    // save.
    std::optional<bool> write = change(*hive);
    if (!write)
        return false;
    return !*write || hive->Save(path);
}

// Resolves a path to its stored spelling; nullopt when a part is missing and
// create is false. With create, missing parts take the spelling given.
std::optional<std::u16string> Resolve(const IniHive& hive, std::string_view path, bool create) {
    std::u16string group;
    for (const std::u16string& part : SplitPath(path)) {
        // Each part is looked up caselessly among the child groups resolved so far. For example,
        // software\MyApp against a hive holding Software/MyApp gives Software/MyApp.
        const auto found = FindCaseless(hive.ChildGroups(group), part);
        if (!found && !create)
            return std::nullopt;
        group = Join(group, found ? *found : part);
    }
    // An empty path resolves to the empty top group.
    return group;
}

std::optional<std::u16string> StoredValueKey(const IniHive& hive, const std::u16string& group,
                                             std::string_view name) {
    // Finds the full key of a value directly under group, matching its name caselessly.
    const auto found = FindCaseless(hive.ChildKeys(group), ValueName(name));
    if (!found)
        return std::nullopt;
    return Join(group, *found);
}

// Only the stored prefixes count as integers here, so ReadString refuses dword:/qword: text while
// plain decimal text still reads as a string.
bool IsNumberText(const std::u16string& text) {
    return text.rfind(u"dword:", 0) == 0 || text.rfind(u"qword:", 0) == 0;
}

// Accepts dword:hex read as a signed 32-bit number, qword:hex read as 64 bits, and decimal text
// with whitespace around it.
std::optional<std::int64_t> ParseInteger(const std::string& text) {
    const auto parse = [](const std::string& digits, int base, auto& value) {
        if (digits.empty())
            return false;
        char* end = nullptr;
        errno = 0;
        // errno catches overflow and end catches trailing characters. Signs and blanks, which
        // strtoull would accept, are rejected before this is called.
        value = std::strtoull(digits.c_str(), &end, base);
        return errno == 0 && *end == '\0';
    };
    unsigned long long hex = 0;
    if (text.rfind("dword:", 0) == 0) {
        const std::string digits = text.substr(6);
        if (digits.find_first_of("+- \t") != std::string::npos || !parse(digits, 16, hex) ||
            hex > 0xFFFFFFFFull)
            return std::nullopt;
        // The low 32 bits are reinterpreted as signed, so dword:ffffffff reads as -1 and
        // dword:0000000a reads as 10.
        return std::int64_t(std::int32_t(std::uint32_t(hex)));
    }
    if (text.rfind("qword:", 0) == 0) {
        const std::string digits = text.substr(6);
        if (digits.find_first_of("+- \t") != std::string::npos || !parse(digits, 16, hex))
            return std::nullopt;
        // The 64 bits are reinterpreted, so qword:ffffffffffffffff also reads as -1.
        return std::int64_t(hex);
    }
    // Hand-written decimal, spaces around it allowed.
    const auto first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos)
        return std::nullopt;
    // Trims surrounding whitespace. A blank left inside, as in "1 2", or any trailing non-digit
    // makes the text unparsable.
    const std::string digits = text.substr(first, text.find_last_not_of(" \t\n\v\f\r") - first + 1);
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || digits.find_first_of(" \t") != std::string::npos)
        return std::nullopt;
    return value;
}

std::string FormatInteger(std::int64_t value) {
    // Values that fit 32 bits are written as dword with eight hex digits: -1 becomes
    // dword:ffffffff and 255 becomes dword:000000ff. Others become qword with sixteen digits: 2^40
    // becomes qword:0000010000000000.
    const bool fitsDword = value >= INT32_MIN && value <= UINT32_MAX;
    char text[32];
    if (fitsDword)
        std::snprintf(text, sizeof text, "dword:%08x", unsigned(std::uint32_t(value)));
    else
        std::snprintf(text, sizeof text, "qword:%016llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

std::string RegistryHivePath(RegistryRoot root) {
    const char* file = root == RegistryRoot::LocalMachine ? "machine.ini" : "user.ini";
    // A non-empty directory override holds both files. Without it, the machine hive has a fixed
    // path and the user hive follows XDG_CONFIG_HOME, then HOME/.config, then /tmp.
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
    // readOnly forbids creating even when create is asked for.
    const bool mayCreate = create && !readOnly;
    std::lock_guard guard(HiveLock());
    // A group counts as an existing key only when it is the top or has keys or subgroups, because
    // an INI group does not exist on its own.
    const auto existing = [&](const IniHive& hive) -> std::optional<std::u16string> {
        const auto group = Resolve(hive, path, false);
        if (group && (group->empty() || !hive.ChildKeys(*group).empty() ||
                      !hive.ChildGroups(*group).empty()))
            return group;
        return std::nullopt;
    };
    // The first try reads without the folder lock, which is enough when the key already exists.
    if (const auto group = existing(LoadHive(root)))
        return RegistryKey(root, Utf16ToUtf8(*group), readOnly);
    if (!mayCreate)
        return std::nullopt;
    // Only a write makes the hive's folder: reading a registry that is not
    // there must not leave folders behind (under root, /etc/korvath).
    std::u16string created;
    const bool ok = ChangeHive(root, [&](IniHive& hive) -> std::optional<bool> {
        // Rechecks under the locks, since the key may have appeared between the read above and
        // taking the folder lock.
        if (const auto group = existing(hive)) { // made meanwhile by another process
            created = *group;
            return false;
        }
        // With create, Resolve always returns a path. Existing parents keep their stored spelling
        // and new parts take the spelling given.
        created = *Resolve(hive, path, true);
        // The marker value keeps an otherwise empty key present in the file.
        hive.SetValue(Join(created, kKeyMarker), u"");
        return true;
    });
    if (!ok)
        return std::nullopt;
    return RegistryKey(root, Utf16ToUtf8(created), readOnly);
}

bool RegistryKey::KeyExists(RegistryRoot root, std::string_view path) {
    // Read-only and without create, so this never writes and never makes folders.
    return Open(root, path, false, true).has_value();
}

bool RegistryKey::DeleteTree(RegistryRoot root, std::string_view path) {
    bool existed = false;
    const bool ok = ChangeHive(root, [&](IniHive& hive) -> std::optional<bool> {
        const auto group = Resolve(hive, path, false);
        // The empty path, the top group, is refused, so the whole hive cannot be removed this way.
        // A missing key fails the change without writing.
        existed = group && !group->empty();
        if (!existed)
            return std::nullopt;
        hive.Remove(*group);
        return true;
    });
    return ok && existed;
}

bool RegistryKey::ValueExists(std::string_view name) const {
    std::lock_guard guard(HiveLock());
    // m_path already holds the stored spelling, so it is used as the group directly.
    return StoredValueKey(LoadHive(m_root), Utf8ToUtf16(m_path), name).has_value();
}

std::optional<std::string> RegistryKey::ReadString(std::string_view name) const {
    std::lock_guard guard(HiveLock());
    const IniHive hive = LoadHive(m_root);
    const auto key = StoredValueKey(hive, Utf8ToUtf16(m_path), name);
    if (!key)
        return std::nullopt;
    // A number written as dword:/qword: text is refused as a string below.
    const std::u16string text = hive.Value(*key).value_or(u"");
    if (IsNumberText(text))
        return std::nullopt;
    return Utf16ToUtf8(text);
}

std::optional<std::int64_t> RegistryKey::ReadInteger(std::string_view name) const {
    std::lock_guard guard(HiveLock());
    const IniHive hive = LoadHive(m_root);
    const auto key = StoredValueKey(hive, Utf8ToUtf16(m_path), name);
    if (!key)
        return std::nullopt;
    // A missing or unparsable value gives nullopt. Decimal text typed by hand also reads as an
    // integer.
    return ParseInteger(Utf16ToUtf8(hive.Value(*key).value_or(u"")));
}

namespace {

bool WriteValue(RegistryRoot root, const std::string& path, std::string_view name,
                const std::u16string& text) {
    return ChangeHive(root, [&](IniHive& hive) -> std::optional<bool> {
        const std::u16string group = Utf8ToUtf16(path);
        // An existing value keeps its stored name spelling. A new one takes the given name, or @
        // for the default value.
        hive.SetValue(StoredValueKey(hive, group, name).value_or(Join(group, ValueName(name))),
                      text);
        return true;
    });
}

} // namespace

bool RegistryKey::WriteString(std::string_view name, std::string_view value) const {
    // A read-only key is refused before any lock is taken or file written.
    return !m_readOnly && WriteValue(m_root, m_path, name, Utf8ToUtf16(value));
}

bool RegistryKey::WriteInteger(std::string_view name, std::int64_t value) const {
    return !m_readOnly && WriteValue(m_root, m_path, name, Utf8ToUtf16(FormatInteger(value)));
}

bool RegistryKey::DeleteValue(std::string_view name) const {
    if (m_readOnly)
        return false;
    bool existed = false;
    const bool ok = ChangeHive(m_root, [&](IniHive& hive) -> std::optional<bool> {
        const auto key = StoredValueKey(hive, Utf8ToUtf16(m_path), name);
        existed = key.has_value();
        // A missing value fails the change, so nothing is written and false is returned.
        if (!existed)
            return std::nullopt;
        hive.Remove(*key);
        return true;
    });
    return ok && existed;
}

std::vector<std::string> RegistryKey::SubKeyNames() const {
    std::lock_guard guard(HiveLock());
    std::vector<std::string> names;
    // m_path is already the stored spelling, so child groups are listed from it directly.
    for (const std::u16string& g : LoadHive(m_root).ChildGroups(Utf8ToUtf16(m_path)))
        names.push_back(Utf16ToUtf8(g));
    return names;
}

std::vector<std::string> RegistryKey::ValueNames() const {
    std::lock_guard guard(HiveLock());
    std::vector<std::string> names;
    for (const std::u16string& k : LoadHive(m_root).ChildKeys(Utf8ToUtf16(m_path))) {
        // The marker that keeps an empty key alive is hidden. The @ name is reported as the empty
        // default value name.
        if (k == kKeyMarker)
            continue;
        names.push_back(k == kDefaultName ? std::string() : Utf16ToUtf8(k));
    }
    return names;
}
