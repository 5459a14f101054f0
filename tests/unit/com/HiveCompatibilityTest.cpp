// The registry hives stay what QSettings read and wrote: sites keep hives
// written by earlier versions and people edit them. Each case goes through
// the registry or the hive reader here and through QSettings itself.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "com/Bstr.h"
#include "com/IniHive.h"
#include "com/Registry.h"

namespace {

// Points the registry at an empty temporary directory, so the machine.ini there is the one hive
// that both the registry and QSettings read.
class HiveCompatibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        setenv("KORVATH_REGISTRY_DIR", m_dir.path().toUtf8().constData(), 1);
    }
    void TearDown() override { unsetenv("KORVATH_REGISTRY_DIR"); }

    QString hive() const { return m_dir.filePath("machine.ini"); }
    void WriteHive(const std::string& text) const {
        // Binary mode keeps CR LF and the byte-order mark exactly as written.
        std::ofstream(hive().toStdString(), std::ios::binary) << text;
    }

    QTemporaryDir m_dir;
};

// A registry path and value name as QSettings names the value.
QString SettingsKey(const std::string& path, const std::string& name) {
    // Backslashes become slashes and an empty value name becomes @, so path A\B with an empty name
    // reads as A/B/@.
    QString key = QString::fromStdString(path);
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return key + QLatin1Char('/') +
           (name.empty() ? QStringLiteral("@") : QString::fromStdString(name));
}

struct ValueCase {
    std::string path;
    std::string name;
    std::string text;
};

// Each case tests one hive rule: non-ASCII names and text, characters that need quoting,
// surrounding spaces, control characters, a leading @, percent signs, a path called General, an
// embedded NUL and dword: text. The controls text is split into separate literals so the \x01
// escape ends before the hex digits after it. The nul text passes its length, 12, so the NUL
// inside is kept.
const ValueCase kValues[] = {
    {"CLSID\\{6E2A1C44-1D0B-4F0A-9C1E-2B6C1A3D5E70}\\InprocServer32", "",
     "/usr/lib/korvath/libtremlodrv.so"},
    {"CLSID\\{6E2A1C44-1D0B-4F0A-9C1E-2B6C1A3D5E70}\\InprocServer32", "ThreadingModel", "Both"},
    {"Component Categories\\{00000000-0000-0000-C000-000000000046}", "409", "Tremlo drivers"},
    {"Software\\Orvessa\\Comm\\Ports", "1", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
    {"Software\\Orvessa\\DDebug", "DebugMode", "dword:00000001"},
    {"Software\\Orvessa\\Config\\Forms\\Окно настроек", "Left", "dword:ffffff9c"},
    {"Software\\Orvessa\\Config", "back\\slash name", "C:\\Program Files\\Orvessa\\"},
    {"Software\\Orvessa\\Config", "Путь", "Датчик 001.1.000 — «Север»"},
    {"Software\\Orvessa\\Config", "quotes", "a \"quoted\" text; with, separators = and more"},
    {"Software\\Orvessa\\Config", "spaces", "  leading and trailing  "},
    {"Software\\Orvessa\\Config", "controls",
     std::string("tab\tline\nbell\a\x01"
                 "0x1f\x1f"
                 "end")},
    {"Software\\Orvessa\\Config", "at", "@String(not a type)"},
    {"Software\\Orvessa\\Config", "empty", ""},
    {"Software\\Orvessa\\Config", "emoji 😀 ß", "😀 outside the basic plane"},
    {"Software\\Orvessa\\Config", "percent%41", "100% %41"},
    {"General", "x", "a group named like the section of keys without one"},
    {"Software\\Orvessa\\Config", "nul", std::string("before\0after", 12)},
};

} // namespace

TEST_F(HiveCompatibilityTest, WhatTheRegistryWritesReadsTheSameInQSettings) {
    // Written through the registry first; QSettings must then read each value back as the same
    // text.
    for (const ValueCase& c : kValues) {
        auto key = RegistryKey::Open(RegistryRoot::LocalMachine, c.path, true);
        ASSERT_TRUE(key) << c.path;
        ASSERT_TRUE(key->WriteString(c.name, c.text)) << c.name;
    }
    // Opened only after every write, so it reads the file exactly as the registry produced it.
    QSettings settings(hive(), QSettings::IniFormat);
    ASSERT_EQ(settings.status(), QSettings::NoError);
    for (const ValueCase& c : kValues)
        EXPECT_EQ(settings.value(SettingsKey(c.path, c.name)).toString().toStdString(), c.text)
            << c.path << " / " << c.name;

    // And a write by QSettings of the same hive keeps every value for us.
    settings.setValue(QStringLiteral("Software/Orvessa/Added"), QStringLiteral("by QSettings"));
    // sync makes QSettings rewrite the whole file, so every value read below has gone through its
    // writer.
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
    for (const ValueCase& c : kValues) {
        auto key = RegistryKey::Open(RegistryRoot::LocalMachine, c.path, false, true);
        ASSERT_TRUE(key) << c.path;
        // Values whose text starts with dword: are expected to have no string reading once
        // QSettings has rewritten them; every other value must come back unchanged.
        EXPECT_EQ(key->ReadString(c.name).value_or("<missing>"),
                  c.text.rfind("dword:", 0) == 0 ? "<missing>" : c.text)
            << c.path << " / " << c.name;
    }
    // A lower-case path and an upper-case value name: lookups are expected to ignore case.
    auto orvessa = RegistryKey::Open(RegistryRoot::LocalMachine, "software\\orvessa", false, true);
    ASSERT_TRUE(orvessa);
    EXPECT_EQ(orvessa->ReadString("ADDED"), "by QSettings");
}

TEST_F(HiveCompatibilityTest, WhatQSettingsWroteReadsTheSameInTheRegistry) {
    {
        QSettings settings(hive(), QSettings::IniFormat);
        for (const ValueCase& c : kValues)
            settings.setValue(SettingsKey(c.path, c.name), QString::fromStdString(c.text));
    }
    for (const ValueCase& c : kValues) {
        auto key = RegistryKey::Open(RegistryRoot::LocalMachine, c.path, false, true);
        ASSERT_TRUE(key) << c.path;
        if (c.text.rfind("dword:", 0) == 0) {
            // The dword: text is read as a 32-bit signed integer: dword:ffffff9c gives 0xffffff9c,
            // which cast to int32 is -100.
            EXPECT_EQ(key->ReadInteger(c.name),
                      std::int64_t(std::int32_t(std::stoul(c.text.substr(6), nullptr, 16))));
        } else {
            EXPECT_EQ(key->ReadString(c.name).value_or("<missing>"), c.text)
                << c.path << " / " << c.name;
        }
    }
    auto forms = RegistryKey::Open(RegistryRoot::LocalMachine, "Software\\Orvessa\\Config\\Forms",
                                   false, true);
    ASSERT_TRUE(forms);
    // The non-ASCII key name comes back exactly, as the only child key.
    EXPECT_EQ(forms->SubKeyNames(), std::vector<std::string>{"Окно настроек"});
}

// A hand-edited hive: comments, CR LF, a byte-order mark, quoting, escapes,
// lists, continued lines, nested and repeated sections, Qt's typed values.
TEST_F(HiveCompatibilityTest, AHandEditedHiveReadsAsQSettingsReadsIt) {
    // The expected values are whatever QSettings reports, so this text fixes no answers of its
    // own; it only has to exercise every path of the reader.
    const std::string text = "\xEF\xBB\xBF; written by hand\r\n"
                             "[Software\\Orvessa\\Comm\\Ports]\r\n"
                             "1 = /dev/ttyUSB0   ; the first adapter\r\n"
                             "2=\"/dev/serial/by-id/usb a;b\"  \r\n"
                             "  3\t=\t  spaced value\t \r\n"
                             "list=a, b ,c\n"
                             "oneItem=a,\n"
                             "continued=first \\\n  second\n"
                             "escapes=\\x41\\x4a2\\101\\q\\t|\\\"\\\\\n"
                             "noEquals\n"
                             "dup=1\n"
                             "dup=2\n"
                             "Dup=upper\n"
                             "[Software]\n"
                             "Orvessa\\Comm\\Ports\\4=from the parent section\n"
                             "[%55nicode %U0416 %zz]\n"
                             "k%20ey=v\n"
                             "[general]\n"
                             "top=in General\n"
                             "[%General]\n"
                             "named=in the group general\n"
                             "[Types]\n"
                             "at=@@at\n"
                             "string=@String(text)\n"
                             "bytes=@ByteArray(bytes)\n"
                             "rect=@Rect(1 2 3 4)\n"
                             "badRect=@Rect(1 2)\n"
                             "invalid=@Invalid()\n"
                             "other=@Other(x)\n"
                             "quotedAt=\"@@x, y\"\n"
                             "[Unclosed\n"
                             "k=v\n";
    WriteHive(text);
    // Parsed straight from the text rather than through the registry, so only the hive reader is
    // compared.
    const IniHive ours = IniHive::Parse(text);
    QSettings settings(hive(), QSettings::IniFormat);
    const QStringList keys = settings.allKeys();
    // A lower bound on the key count guards against QSettings failing to read the file, which
    // would let the loop pass with nothing checked.
    ASSERT_GT(keys.size(), 20);
    std::set<std::u16string> listed;
    for (const QString& key : keys) {
        const std::u16string k = key.toStdU16String();
        listed.insert(k);
        // Keys are looked up as UTF-16, the form QSettings uses, and values are compared as UTF-8.
        const auto value = ours.Value(k);
        ASSERT_TRUE(value) << key.toStdString() << " is missing";
        EXPECT_EQ(Utf16ToUtf8(*value), settings.value(key).toString().toStdString())
            << key.toStdString();
    }
    // Nothing more than QSettings sees: the groups are the same.
    const auto groups = [&](const QString& group) {
        settings.beginGroup(group);
        QStringList names = settings.childGroups();
        settings.endGroup();
        std::vector<std::u16string> out;
        for (const QString& n : names)
            out.push_back(n.toStdU16String());
        return out;
    };
    // An empty group name means the top level.
    EXPECT_EQ(ours.ChildGroups(u""), groups(QString()));
    EXPECT_EQ(ours.ChildGroups(u"Software/Orvessa/Comm"),
              groups(QStringLiteral("Software/Orvessa/Comm")));
    // Direct children of Ports are keys with exactly four slashes, like A/B/C/Ports/1; keys nested
    // deeper belong to subgroups.
    EXPECT_EQ(ours.ChildKeys(u"Software/Orvessa/Comm/Ports").size(),
              std::size_t(std::count_if(keys.begin(), keys.end(), [](const QString& k) {
                  return k.startsWith(QLatin1String("Software/Orvessa/Comm/Ports/")) &&
                         k.count(QLatin1Char('/')) == 4;
              })));
}

// A change by the registry rewrites the file; what it does not understand
// (a list, a serialized Qt value) must still be there for QSettings.
TEST_F(HiveCompatibilityTest, ValuesTheRegistryDoesNotInterpretSurviveItsWrites) {
    // Hand-written forms the registry does not interpret: a comma list with a quoted item, a
    // serialized variant and a byte array.
    WriteHive("[Keep]\n"
              "list=a, \"b,c\", d\n"
              "variant=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\aQPointF\\0@\\0\\0\\0\\0\\0\\0\\0@"
              "\\b\\0\\0\\0\\0\\0\\0)\n"
              "bytes=@ByteArray(\\x1\\x2)\n");
    QVariant list;
    QVariant variant;
    QVariant bytes;
    {
        // Read before any registry write, as the reference that the later reads must equal.
        QSettings before(hive(), QSettings::IniFormat);
        list = before.value(QStringLiteral("Keep/list"));
        variant = before.value(QStringLiteral("Keep/variant"));
        bytes = before.value(QStringLiteral("Keep/bytes"));
    }
    // Confirms QSettings itself parsed the list and the variant, so the comparisons below test
    // something.
    ASSERT_EQ(list.toStringList(), (QStringList{"a", "b,c", "d"}));
    ASSERT_TRUE(variant.isValid());

    // The lower-case name is expected to find the Keep section.
    auto key = RegistryKey::Open(RegistryRoot::LocalMachine, "keep", false);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString("list"), "") << "a list has no text, as with QSettings";
    // This integer write rewrites the file, which the reads that follow check.
    ASSERT_TRUE(key->WriteInteger("Added", 7));

    QSettings after(hive(), QSettings::IniFormat);
    EXPECT_EQ(after.value(QStringLiteral("Keep/list")), list);
    EXPECT_EQ(after.value(QStringLiteral("Keep/variant")), variant);
    EXPECT_EQ(after.value(QStringLiteral("Keep/bytes")), bytes);
    // Integers are stored as dword: plus eight hex digits, so 7 reads in QSettings as
    // dword:00000007.
    EXPECT_EQ(after.value(QStringLiteral("Keep/Added")).toString(), "dword:00000007");
}
