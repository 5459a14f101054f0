// One registry hive file, in the INI form that QSettings wrote: the hives on
// sites were written by QSettings before the service dropped Qt, and people
// edit them by hand, so they must read as they did and what is written here
// must read the same in either.
//
// The form: a key is a path of groups with '/' between them. Its first group
// is the [section] (keys without one sit in [General]), the rest of the path
// is written with '\' between groups; in names, every character but ASCII
// letters, digits, '_', '-' and '.' is written %XX (up to U+00FF) or %UXXXX
// (a UTF-16 unit). Values are UTF-8 with C-like escapes, in double quotes
// when they hold ';', ',' or '=' or begin or end with a space; an unquoted
// ',' makes a list (which reads as empty text), ';' outside quotes begins a
// comment, '\' at the end of a line continues it. A value that begins with
// '@' is written "@@...". Names compare case-sensitively here (as QSettings
// did on Linux); the registry on top compares them caselessly.
//
// Values read from a file are kept as they were written there and written
// back unchanged unless set, so nothing this code does not interpret (a
// list, an "@Variant(...)") is lost. Comments are not kept, as QSettings did
// not keep them.
//
// Threads: an object is used by one thread at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/Api.h"

class KCOM_API IniHive {
public:
    static IniHive Parse(std::string_view bytes);
    // A missing file is an empty hive; nullopt when the file exists but
    // cannot be read.
    static std::optional<IniHive> Load(const std::string& path);

    // The file's text: sections, then the keys in each, in name order.
    std::string Serialize() const;
    // Replaces the file whole (a new file renamed over the old, which keeps
    // its permissions), so that a reader sees the old or the new hive, never
    // a part; false when it cannot be written.
    bool Save(const std::string& path) const;

    bool Contains(std::u16string_view key) const;
    // The text of a value, as QSettings gave it to QVariant::toString.
    std::optional<std::u16string> Value(std::u16string_view key) const;
    void SetValue(std::u16string_view key, std::u16string_view value);
    // The key and every key below it.
    void Remove(std::u16string_view key);

    // The names of the groups and of the keys directly below a group ("" is
    // the top), in name order.
    std::vector<std::u16string> ChildGroups(std::u16string_view group) const;
    std::vector<std::u16string> ChildKeys(std::u16string_view group) const;

    // The value part of a line as QSettings wrote it, and back.
    static std::string EscapeValue(std::u16string_view value);
    static std::u16string UnescapeValue(std::string_view written);

private:
    // Key -> its value as written in the file (escaped).
    std::map<std::u16string, std::string, std::less<>> m_values;
};
