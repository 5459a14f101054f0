/*
 * Tests INI handling through the IniFile class, the profile-style free functions that work on a
 * file, and IniLookup and IniSetValue on text in memory. Reads never create a file. A write adds
 * or replaces a single key line and leaves the other bytes, the file's line-end style and its
 * permissions as they were. Section and key names match without regard to letter case. A link in
 * the file's place or a missing directory makes writes fail. The IniText tests pin down number
 * parsing, lookup on odd content and a randomized write-then-read property.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sys/stat.h>

#include "ScratchEnvironment.h"
#include "support/IniFile.h"

using IniFileTest = ScratchEnvironment;
using support::IniLookup;
using support::IniSetValue;

// A new file gets the section header and key, both ending in CR LF.
TEST_F(IniFileTest, NewFileGetsTheSectionWithItsSpace) {
    support::IniFile ini(file("Line1.ini"));
    EXPECT_EQ(ini.ReadInteger("Common Settings", "EnableLog", 0), 0);
    EXPECT_FALSE(std::filesystem::exists(ini.path())) << "reading creates nothing";
    ASSERT_TRUE(ini.WriteInteger("Common Settings", "EnableLog", 0));
    EXPECT_EQ(ReadFile(ini.path()), "[Common Settings]\r\nEnableLog=0\r\n");
}

// The key goes at the end of the matching section, before the blank line that precedes the next
// header. The header matches despite its case, and the spaced "Port = 3" line with its comment is
// untouched, as is the last line without a line end.
TEST_F(IniFileTest, KeyAddedToAFileKeepsEverythingElse) {
    const std::string path = file("Line1.ini");
    WriteFile(path, "; settings of line 1\r\n"
                    "[Other]\r\n"
                    "EnableLog=7\r\n"
                    "\r\n"
                    "[common settings]\r\n"
                    "  Port = 3 ; as it was\r\n"
                    "\r\n"
                    "[Last]\r\n"
                    "x=1");
    ASSERT_TRUE(support::WritePrivateProfileString("Common Settings", "EnableLog", "0", path));
    EXPECT_EQ(ReadFile(path), "; settings of line 1\r\n"
                              "[Other]\r\n"
                              "EnableLog=7\r\n"
                              "\r\n"
                              "[common settings]\r\n"
                              "  Port = 3 ; as it was\r\n"
                              "EnableLog=0\r\n"
                              "\r\n"
                              "[Last]\r\n"
                              "x=1");
    EXPECT_EQ(support::GetPrivateProfileInt("COMMON SETTINGS", "enablelog", 5, path), 0);
    EXPECT_EQ(support::GetPrivateProfileInt("Other", "EnableLog", 5, path), 7);
}

// The replaced line keeps the stored key's spelling "enablelog" and loses the spaces around "=". A
// new section is appended at the end using the file's "\n" line end.
TEST_F(IniFileTest, ExistingValueIsReadAndAReplacementTouchesOnlyItsLine) {
    const std::string path = file("Line1.ini");
    const std::string original = "[Common Settings]\nenablelog = 1\nOther=2\n";
    WriteFile(path, original);
    support::IniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("Common Settings", "EnableLog", 0), 1);
    EXPECT_EQ(ReadFile(path), original);

    ASSERT_TRUE(ini.WriteString("Common Settings", "EnableLog", "0"));
    EXPECT_EQ(ReadFile(path), "[Common Settings]\nenablelog=0\nOther=2\n");
    ASSERT_TRUE(ini.WriteString("Second", "Key", "v"));
    EXPECT_EQ(ReadFile(path), "[Common Settings]\nenablelog=0\nOther=2\n[Second]\nKey=v\n");
}

// The rewritten file keeps mode 0640, and the directory holds only that file, so any temporary
// copy is gone.
TEST_F(IniFileTest, ReplacedFileKeepsItsPermissions) {
    const std::string path = file("Line1.ini");
    WriteFile(path, "[Common Settings]\r\nEnableLog=1\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(support::WritePrivateProfileString("Common Settings", "EnableLog", "0", path));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left behind";
}

// A missing directory makes the write return false and the read return the default.
TEST_F(IniFileTest, UnwritableLocationFailsWithoutCreatingAnything) {
    EXPECT_FALSE(support::WritePrivateProfileString("S", "K", "V", file("missing/dir/x.ini")));
    EXPECT_EQ(support::GetPrivateProfileString("S", "K", "dflt", file("missing/dir/x.ini")),
              "dflt");
}

// Through a link, reads give the default and writes fail; both the target and the link itself stay
// as they were.
TEST_F(IniFileTest, ALinkInTheFilesPlaceIsNeitherReadNorWritten) {
    const std::string target = file("elsewhere.ini");
    WriteFile(target, "[Common Settings]\r\nEnableLog=1\r\n");
    std::filesystem::create_symlink(target, file("Line1.ini"));
    support::IniFile ini(file("Line1.ini"));
    EXPECT_EQ(ini.ReadInteger("Common Settings", "EnableLog", 0), 0);
    EXPECT_FALSE(ini.WriteInteger("Common Settings", "EnableLog", 0));
    EXPECT_EQ(ReadFile(target), "[Common Settings]\r\nEnableLog=1\r\n");
    EXPECT_TRUE(std::filesystem::is_symlink(file("Line1.ini")));
}

// Parsing allows surrounding blanks, a sign, a "0x" prefix, leading digits before junk, and
// surrounding quotes. A non-number gives 0, an empty value gives the default 42, and out-of-range
// numbers are clamped to the 32-bit limits.
TEST(IniText, IntegerValues) {
    const std::pair<const char*, int> cases[] = {
        {"1", 1},
        {" 12 ", 12},
        {"-5", -5},
        {"+4", 4},
        {"0x1F", 31},
        {"7abc", 7},
        {"abc", 0},
        {"\"3\"", 3},
        {"", 42},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    // The same file is rewritten for every case and removed at the end.
    const std::string path = ::testing::TempDir() + "/int_values.ini";
    for (const auto& [value, number] : cases) {
        std::ofstream(path, std::ios::binary) << "[S]\nK=" << value << "\n";
        EXPECT_EQ(support::GetPrivateProfileInt("S", "K", 42, path), number) << value;
    }
    std::filesystem::remove(path);
}

// The first section named S wins even when its header has blanks inside the brackets; quotes and
// the trailing blank around the value are removed. Commented lines are not keys, and U, which
// follows the unclosed "[T" header, is not found under S.
TEST(IniText, LookupRules) {
    const std::string content = "top=0\n"
                                "[ S ]\r\n"
                                ";K=commented\n"
                                "K = \"quoted\" \n"
                                "[S]\n"
                                "K=second section\n"
                                "[T\n"
                                "U=in a broken header\n";
    EXPECT_EQ(IniLookup(content, "s", "k"), "quoted");      // the first section of a name counts
    EXPECT_EQ(IniLookup(content, "", "top"), std::nullopt); // keys before any section: none
    EXPECT_EQ(IniLookup(content, "S", ";K"), std::nullopt);
    EXPECT_EQ(IniLookup(content, "S", "U"), std::nullopt);
}

// Arbitrary bytes stay as a prefix of the result, and CR and LF are stripped from the value, so
// "a\r\nb" is written as "ab".
TEST(IniText, MalformedContentIsKeptAndTheValueLands) {
    using namespace std::string_literals;
    const std::string binary = "\0\xFF[\x01]\n=\n[[S]]\n\xFE=\x80\r\r\nno equals\n[S"s;
    const std::string result = IniSetValue(binary, "Common Settings", "EnableLog", "0");
    EXPECT_TRUE(result.starts_with(binary));
    EXPECT_EQ(IniLookup(result, "Common Settings", "EnableLog"), "0");
    EXPECT_EQ(IniSetValue("", "S", "K", "a\r\nb"), "[S]\r\nK=ab\r\n");
}

// An 8 MiB value with no line end is read whole, and its replacement also has no line end.
TEST(IniText, HugeLineWithoutLineEnd) {
    std::string content = "[Common Settings]\nEnableLog=";
    content.append(8 << 20, '1');
    EXPECT_EQ(IniLookup(content, "Common Settings", "EnableLog")->size(), std::size_t(8 << 20));
    const std::string result = IniSetValue(content, "Common Settings", "EnableLog", "0");
    EXPECT_EQ(result, "[Common Settings]\nEnableLog=0");
}

// Whatever the bytes before, the value written is the value read back, and a
// second write of the same value changes nothing.
TEST(IniText, RandomContentProperty) {
    // The fixed seed makes the 2000 rounds repeat identically.
    std::mt19937 random(20240312);
    // sizeof minus one leaves out the terminator, while the embedded "\x00" is still one of the
    // characters drawn.
    const char alphabet[] = "[]=;\r\n \tabcS K\x00\xFF";
    for (int round = 0; round < 2000; ++round) {
        std::string content;
        const int size = int(random() % 120);
        for (int i = 0; i < size; ++i)
            content += alphabet[random() % (sizeof alphabet - 1)];
        const std::string once = IniSetValue(content, "S", "K", "value");
        ASSERT_EQ(IniLookup(once, "S", "K"), "value") << testing::PrintToString(content);
        ASSERT_EQ(IniSetValue(once, "S", "K", "value"), once) << testing::PrintToString(content);
    }
}
