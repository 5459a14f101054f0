/*
 * Tests the Tremlo catalogue object through its COM interfaces, with its home directory in a
 * temporary folder. It covers the version, type code and driver class it reports, and the update
 * versions after a given one. It also covers update scripts read from .sql files under
 * Drivers/Tremlo/Updates, returned as strings whether stored in UTF-8 or Windows-1251.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "com/Variant.h"
#include "host/TremloCatInfo.h"

namespace {

class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The home variable points at the temporary folder before the object is created.
        setenv("KORVATH_HOME", m_home.path().toUtf8().constData(), 1);
        m_info = MakeComObject<TTremloCatInfo, IKDriverInfo2>();
    }
    void WriteScript(const std::string& name, const std::string& bytes) {
        const auto dir =
            std::filesystem::path(m_home.path().toStdString()) / "Drivers/Tremlo/Updates";
        std::filesystem::create_directories(dir);
        // Binary mode writes the bytes exactly as given, CRLF included.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // Fails the test unless the call succeeds. The caller owns the returned variant and must clear
    // it.
    VARIANT Script(const std::u16string& version) {
        VARIANT v;
        VariantInit(&v);
        EXPECT_EQ(m_info->GetScriptForVersion(BString(version).get(), &v), S_OK);
        return v;
    }

    QTemporaryDir m_home;
    ComPtr<IKDriverInfo2> m_info;
};

} // namespace

TEST_F(CatalogueTest, AnswersVersionTypeCodeAndDriverClassUnderBothIds) {
    EXPECT_TRUE(m_info.As<IKDriverInfo>());
    EXPECT_TRUE(m_info.As<ITremloCatInfo>());
    BString version;
    ASSERT_EQ(m_info->GetVersion(version.Out()), S_OK);
    EXPECT_EQ(version.utf8(), "1.0.1");
    std::int32_t typeCode = 0;
    m_info->GetTypeCode(&typeCode);
    EXPECT_EQ(typeCode, 261);
    GUID driverClass{};
    m_info->GetDriverClassId(&driverClass);
    EXPECT_EQ(driverClass, CLSID_TremloDrvClass);
}

TEST_F(CatalogueTest, UpdateVersionsAfterAGivenOne) {
    struct Case {
        const char* from;
        std::vector<std::string> expected;
    };
    // 1.0.1 is the only update. Nothing comes after itself, and it is listed for 1.0.0, for an
    // empty version, and for 1.0.1 with a trailing blank.
    const Case cases[] = {
        {"1.0.1", {}},
        {"1.0.0", {"1.0.1"}},
        {"", {"1.0.1"}},
        {"1.0.1 ", {"1.0.1"}},
    };
    for (const Case& c : cases) {
        VARIANT v;
        VariantInit(&v);
        ASSERT_EQ(m_info->GetUpdateVersions(BString(c.from).get(), &v), S_OK);
        // The result is a zero-based array of strings.
        ASSERT_EQ(v.vt, VT_ARRAY | VT_BSTR) << c.from;
        std::int32_t lower = -1;
        SafeArrayGetLBound(v.parray, 1, &lower);
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(com::VariantStrings(v), c.expected) << c.from;
        VariantClear(&v);
    }
}

TEST_F(CatalogueTest, ScriptForVersion) {
    WriteScript("1.0.1.sql",
                "ALTER TABLE x;\r\n-- \xEF\xF0\xE8\xE1\xEE\xF0\r\n"); // "прибор" in 1251
    // A script whose name is not a version, for the path cases below to try to reach.
    WriteScript("secret.sql", "outside");

    VARIANT v = Script(u"1.0.1");
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(BString(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal))).utf8(),
              "ALTER TABLE x;\r\n-- прибор\r\n");
    VariantClear(&v);

    // No file, and versions that are not plain file names: success and null.
    for (const std::u16string& version :
         {std::u16string(u"1.0.2"), std::u16string(u"../Updates/1.0.1"),
          std::u16string(u"..\\secret"), std::u16string(u""), std::u16string(u"1.0.1\n")}) {
        v = Script(version);
        EXPECT_EQ(v.vt, VT_NULL);
        VariantClear(&v);
    }
}

TEST_F(CatalogueTest, ScriptsInUtf8OrWindows1251) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"UTF-8", "-- \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB1\xD0\xBE\xD1\x80 \xE2\x84\x96 1\r\n"},
        {"UTF-8 with a byte order mark",
         "\xEF\xBB\xBF-- \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB1\xD0\xBE\xD1\x80 \xE2\x84\x96 1\r\n"},
        {"Windows-1251", "-- \xEF\xF0\xE8\xE1\xEE\xF0 \xB9 1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same script file.
        WriteScript("1.0.1.sql", c.bytes);
        VARIANT v = Script(u"1.0.1");
        ASSERT_EQ(v.vt, VT_BSTR);
        EXPECT_EQ(BString(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal))).utf8(),
                  "-- прибор № 1\r\n");
        VariantClear(&v);
    }
}

// The variants are out-arguments: what the caller left in them is not the
// catalogue's to free (a text that is no allocated string would crash).
TEST_F(CatalogueTest, OutVariantsAreInitialisedNotCleared) {
    // The pointer lands inside a static array that was never allocated as a string.
    static char16_t notAllocated[] = u"\0\0caller's";
    for (int call = 0; call < 2; ++call) {
        VARIANT v;
        v.vt = VT_BSTR;
        v.bstrVal = notAllocated + 2;
        // Call 0 asks for a script that has no file, and call 1 asks for the update versions.
        const HRESULT hr = call == 0 ? m_info->GetScriptForVersion(BString(u"9.9").get(), &v)
                                     : m_info->GetUpdateVersions(BString(u"1.0.1").get(), &v);
        EXPECT_EQ(hr, S_OK) << call;
        // A successful call replaces the caller's string variant instead of leaving it in place.
        EXPECT_NE(v.vt, VT_BSTR) << call;
        VariantClear(&v);
    }
}

// An empty script file yields an empty string, not a null variant.
TEST_F(CatalogueTest, EmptyScriptIsAnEmptyText) {
    WriteScript("1.0.1.sql", "");
    VARIANT v = Script(u"1.0.1");
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(SysStringLen(v.bstrVal), 0u);
    VariantClear(&v);
}
