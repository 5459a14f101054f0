/*
 * Exercises the standard component categories manager through its ICatRegister and ICatInformation
 * interfaces. The fixture creates the manager anew for each test and obtains ICatInformation from
 * that same object. The tests cover class registration from a server library, matching classes by
 * the categories they implement and need, locale-dependent descriptions, and the enumerators'
 * Next, Skip, Reset and Clone. The helpers drain an enumerator into a vector so that a whole
 * result compares in one check.
 */
#include <vector>

#include "ComRuntimeFixture.h"
#include "com/ComponentCategories.h"
#include "tests/unit/com/testlib/TestComponent.h"

namespace {

// These GUIDs differ only in their last digits. A and B are used as implemented categories, and X
// and Y as needed ones.
constexpr CATID kImplA = MakeGuid("{CA7E0000-0000-4000-8000-00000000000A}");
constexpr CATID kImplB = MakeGuid("{CA7E0000-0000-4000-8000-00000000000B}");
constexpr CATID kNeedX = MakeGuid("{CA7E0000-0000-4000-8000-0000000000AA}");
constexpr CATID kNeedY = MakeGuid("{CA7E0000-0000-4000-8000-0000000000BB}");
constexpr CLSID kClass1 = MakeGuid("{C1A50000-0000-4000-8000-000000000001}");
constexpr CLSID kClass2 = MakeGuid("{C1A50000-0000-4000-8000-000000000002}");
constexpr CLSID kClass3 = MakeGuid("{C1A50000-0000-4000-8000-000000000003}");

// Fetches one GUID at a time, which allows a null fetched count, and stops at the first result
// other than S_OK.
std::vector<GUID> Drain(IEnumGUID* items) {
    std::vector<GUID> all;
    GUID id;
    while (items->Next(1, &id, nullptr) == S_OK)
        all.push_back(id);
    return all;
}

// The description array holds 128 UTF-16 units, so a text of exactly 128 has no terminator in the
// record.
CATEGORYINFO Category(REFCATID catid, LCID lcid, std::u16string_view text) {
    CATEGORYINFO info{};
    info.catid = catid;
    info.lcid = lcid;
    std::copy_n(text.data(), std::min<std::size_t>(text.size(), 128), info.szDescription);
    return info;
}

class Categories : public ComRuntimeTest {
protected:
    void SetUp() override {
        ComRuntimeTest::SetUp();
        ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                   ICatRegister::iid, m_register.GetVoidAddressOf()),
                  S_OK);
        m_info = m_register.As<ICatInformation>();
        ASSERT_TRUE(m_info);
    }
    void TearDown() override {
        m_register = nullptr;
        m_info = nullptr;
        ComRuntimeTest::TearDown();
    }

    // The vectors are taken by value so their data() stays valid through the call. An empty vector
    // goes with a count of CATEGORY_COUNT_ANY or 0. If the call fails, the check records a failure
    // and an empty list is returned.
    std::vector<GUID> ClassesOf(std::uint32_t implCount, std::vector<CATID> impl,
                                std::uint32_t reqCount, std::vector<CATID> req) {
        ComPtr<IEnumGUID> classes;
        EXPECT_EQ(m_info->EnumClassesOfCategories(implCount, impl.data(), reqCount, req.data(),
                                                  classes.GetAddressOf()),
                  S_OK);
        return classes ? Drain(classes.Get()) : std::vector<GUID>{};
    }
    // Returns the description as UTF-8 so it compares with plain string literals.
    std::string Description(REFCATID catid, LCID lcid) {
        BString text;
        OleCheck(m_info->GetCategoryDesc(catid, lcid, text.Out()));
        return text.utf8();
    }

    ComPtr<ICatRegister> m_register;
    ComPtr<ICatInformation> m_info;
};

} // namespace

// The category's description outlives the class registration. Once the class is gone, asking about
// it fails with REGDB_E_CLASSNOTREG instead of S_FALSE.
TEST_F(Categories, RegisteredLibraryClassIsListedUntilUnregisteredWhileTheCategoryStays) {
    ASSERT_EQ(com::RegisterServerLibrary(TestLibraryPath()), S_OK) << com::TakeErrorText();
    // Only the class whose factory adds the category step is in it.
    EXPECT_EQ(ClassesOf(1, {CATID_TestComponents}, CATEGORY_COUNT_ANY, {}),
              std::vector<GUID>{CLSID_TestWidget});
    EXPECT_EQ(Description(CATID_TestComponents, 0x409), kTestCategoryDescription);
    EXPECT_EQ(m_info->IsClassOfCategories(CLSID_TestWidget, 1, &CATID_TestComponents, 0, nullptr),
              S_OK);
    EXPECT_EQ(
        m_info->IsClassOfCategories(CLSID_TestPlainWidget, 1, &CATID_TestComponents, 0, nullptr),
        S_FALSE);
    ComPtr<IEnumGUID> implemented;
    ASSERT_EQ(m_info->EnumImplCategoriesOfClass(CLSID_TestWidget, implemented.GetAddressOf()),
              S_OK);
    EXPECT_EQ(Drain(implemented.Get()), std::vector<GUID>{CATID_TestComponents});

    // The false argument unregisters the library's classes.
    ASSERT_EQ(com::RegisterServerLibrary(TestLibraryPath(), false), S_OK) << com::TakeErrorText();
    EXPECT_TRUE(ClassesOf(1, {CATID_TestComponents}, CATEGORY_COUNT_ANY, {}).empty());
    EXPECT_EQ(Description(CATID_TestComponents, 0x409), kTestCategoryDescription);
    EXPECT_EQ(m_info->IsClassOfCategories(CLSID_TestWidget, 1, &CATID_TestComponents, 0, nullptr),
              REGDB_E_CLASSNOTREG);
}

// A class matches if it implements any listed category and needs nothing outside the offered ones.
// For example, B offered with 0 needs matches no class, because Class2 needs X and Class3 needs Y.
TEST_F(Categories, ClassesMatchAnyImplementedAndNeedOnlyOfferedCategories) {
    // Class1 implements A; Class2 implements B and needs X; Class3 implements
    // A and B and needs Y.
    CATID a[] = {kImplA}, b[] = {kImplB}, ab[] = {kImplA, kImplB}, x[] = {kNeedX}, y[] = {kNeedY};
    ASSERT_EQ(m_register->RegisterClassImplCategories(kClass1, 1, a), S_OK);
    ASSERT_EQ(m_register->RegisterClassImplCategories(kClass2, 1, b), S_OK);
    ASSERT_EQ(m_register->RegisterClassReqCategories(kClass2, 1, x), S_OK);
    ASSERT_EQ(m_register->RegisterClassImplCategories(kClass3, 2, ab), S_OK);
    ASSERT_EQ(m_register->RegisterClassReqCategories(kClass3, 1, y), S_OK);

    struct Case {
        std::uint32_t implCount;
        std::vector<CATID> impl;
        std::uint32_t reqCount;
        std::vector<CATID> req;
        std::vector<GUID> expected;
    };
    const Case cases[] = {
        {1, {kImplA}, CATEGORY_COUNT_ANY, {}, {kClass1, kClass3}},
        {1, {kImplB}, 0, {}, {}},
        {1, {kImplB}, 1, {kNeedX}, {kClass2}},
        {2, {kImplA, kImplB}, 2, {kNeedX, kNeedY}, {kClass1, kClass2, kClass3}},
        {CATEGORY_COUNT_ANY, {}, 0, {}, {kClass1}},
        {1, {kNeedX}, CATEGORY_COUNT_ANY, {}, {}},
    };
    // The expected lists assume classes come back in registration order, Class1 to Class3.
    for (const Case& c : cases)
        EXPECT_EQ(ClassesOf(c.implCount, c.impl, c.reqCount, c.req), c.expected)
            << "impl " << c.implCount << " req " << c.reqCount;

    // With X no longer needed, Class2 matches even when nothing is offered.
    ASSERT_EQ(m_register->UnRegisterClassReqCategories(kClass2, 1, x), S_OK);
    EXPECT_EQ(ClassesOf(1, {kImplB}, 0, {}), std::vector<GUID>{kClass2});
    ASSERT_EQ(m_register->UnRegisterClassImplCategories(kClass3, 1, a), S_OK);
    ComPtr<IEnumGUID> left;
    ASSERT_EQ(m_info->EnumImplCategoriesOfClass(kClass3, left.GetAddressOf()), S_OK);
    EXPECT_EQ(Drain(left.Get()), std::vector<GUID>{kImplB});
    // Removing what is not there is no failure.
    EXPECT_EQ(m_register->UnRegisterClassImplCategories(kClass3, 1, a), S_OK);
    // A count of 2 with a null array is refused.
    EXPECT_EQ(m_info->EnumClassesOfCategories(2, nullptr, 0, nullptr, left.GetAddressOf()),
              E_INVALIDARG);
}

// Descriptions are stored per locale. A lookup falls back to another locale of the same language,
// and then to 0x409.
TEST_F(Categories, DescriptionsFollowTheLocaleWithFallbacksAndAreBounded) {
    const std::u16string longText(200, u'Ж');
    CATEGORYINFO infos[] = {
        Category(kImplA, 0x409, u"Korvath IKDV1 Drivers info"),
        Category(kImplA, 0x419, u"Драйверы"),
        Category(kImplB, 0x407, longText),
    };
    ASSERT_EQ(m_register->RegisterCategories(3, infos), S_OK);

    EXPECT_EQ(Description(kImplA, 0x409), "Korvath IKDV1 Drivers info");
    EXPECT_EQ(Description(kImplA, 0x419), "Драйверы");
    // The low ten bits of 0x819 and 0x419 give the same primary language, 0x19, so the 0x419 text
    // is returned.
    EXPECT_EQ(Description(kImplA, 0x819), "Драйверы");                   // same language
    EXPECT_EQ(Description(kImplA, 0x40C), "Korvath IKDV1 Drivers info"); // US English
    // A description fills the whole record, with no terminator of its own.
    EXPECT_EQ(Utf8ToUtf16(Description(kImplB, 0x409)), longText.substr(0, 128));

    BString none;
    EXPECT_EQ(m_info->GetCategoryDesc(kNeedX, 0x409, none.Out()), CAT_E_CATIDNOEXIST);
    // A category key with no description for any locale.
    ASSERT_TRUE(RegistryKey::Open(RegistryRoot::LocalMachine,
                                  "Component Categories\\" + GuidToString(kNeedY), true));
    EXPECT_EQ(m_info->GetCategoryDesc(kNeedY, 0x409, none.Out()), CAT_E_NODESCRIPTION);

    ComPtr<IEnumCATEGORYINFO> all;
    ASSERT_EQ(m_info->EnumCategories(0x419, all.GetAddressOf()), S_OK);
    // Four are asked for and three categories exist, so Next returns S_FALSE with a count of 3.
    CATEGORYINFO got[4];
    std::uint32_t fetched = 0;
    EXPECT_EQ(all->Next(4, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    EXPECT_EQ(got[0].catid, kImplA);
    EXPECT_EQ(std::u16string(got[0].szDescription), u"Драйверы");
    // A record from the enumerator keeps 127 units and a terminator, unlike GetCategoryDesc, which
    // returned all 128.
    EXPECT_EQ(std::u16string(got[1].szDescription), longText.substr(0, 127)); // terminated
    EXPECT_EQ(got[2].catid, kNeedY);
    // kNeedY has no description at all, so its record holds an empty string instead of failing.
    EXPECT_EQ(got[2].szDescription[0], u'\0');

    CATID gone[] = {kImplA};
    ASSERT_EQ(m_register->UnRegisterCategories(1, gone), S_OK);
    EXPECT_EQ(m_info->GetCategoryDesc(kImplA, 0x409, none.Out()), CAT_E_CATIDNOEXIST);
}

TEST_F(Categories, EnumeratorsStepSkipResetAndCloneAtTheirPosition) {
    CATID ab[] = {kImplA, kImplB, kNeedX};
    ASSERT_EQ(m_register->RegisterClassImplCategories(kClass1, 3, ab), S_OK);
    ComPtr<IEnumGUID> items;
    ASSERT_EQ(m_info->EnumImplCategoriesOfClass(kClass1, items.GetAddressOf()), S_OK);

    GUID got[3] = {};
    std::uint32_t fetched = 99;
    // More than one item with no fetched count is refused.
    EXPECT_EQ(items->Next(2, got, nullptr), E_INVALIDARG);
    EXPECT_EQ(items->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(got[0], kImplA);
    ComPtr<IEnumGUID> copy;
    ASSERT_EQ(items->Clone(copy.GetAddressOf()), S_OK);
    // Skipping past the end returns S_FALSE and leaves the enumerator at the end.
    EXPECT_EQ(items->Skip(5), S_FALSE);
    EXPECT_EQ(items->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(Drain(copy.Get()), (std::vector<GUID>{kImplB, kNeedX})); // clone kept its place
    ASSERT_EQ(items->Reset(), S_OK);
    // After Reset, skipping two of the three leaves only kNeedX.
    EXPECT_EQ(items->Skip(2), S_OK);
    EXPECT_EQ(Drain(items.Get()), std::vector<GUID>{kNeedX});

    ComPtr<IEnumGUID> empty;
    // Class2 has no needed categories registered, which gives an empty enumerator, not an error.
    ASSERT_EQ(m_info->EnumReqCategoriesOfClass(kClass2, empty.GetAddressOf()), S_OK);
    EXPECT_TRUE(Drain(empty.Get()).empty());
}
