#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "com/ClassFactory.h"
#include "com/Creation.h"
#include "host/CurrentCore.h"
#include "host/TremloDrvClass.h"
#include "host/TremloNet.h"
#include "platform/Database.h"
#include "platform/PlatformCore.h"
#include "platform/PlatformStore.h"

namespace {

// Network drivers of the class the driver class creates, counting the
// commands they receive.
std::atomic<int> g_commandsReceived{0};

class TCountingNet final : public TNetDriver<ITremloNet> {
public:
    TCountingNet() : TNetDriver(kTremloNetClass) {}
    HRESULT ExecuteCommand(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           std::int32_t, std::int16_t* result) override {
        ++g_commandsReceived;
        *result = -1;
        return S_OK;
    }
};

class DriverClassOnPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KORVATH_REGISTRY_DIR", m_dir.path().toUtf8().constData(), 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        m_netFactory = std::make_unique<com::ComObjectFactory<TCountingNet>>(
            com::ClassDescription{CLSID_TremloNet, "", "", "Both", "", GUID_NULL});
        com::RegisterInProcessClass(CLSID_TremloNet, m_netFactory.get());
        m_store = std::make_shared<platform::TPlatformStore>(platform::TDatabase::OpenMemory());
        m_core = MakeComObject<platform::TKCore, IKCore>(m_store);
        m_driverClass = MakeComObject<TTremloDriverClass, IKCustomDeviceClass>();
        g_commandsReceived = 0;
    }
    void TearDown() override {
        // As the platform ends: network drivers hold their driver class, so
        // only Shutdown breaks that circle.
        m_driverClass->Shutdown();
        m_driverClass = nullptr;
        m_core = nullptr;
        com::RevokeInProcessClass(CLSID_TremloNet);
        CoUninitialize();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<com::ClassFactory> m_netFactory;
    std::shared_ptr<platform::TPlatformStore> m_store;
    ComPtr<IKCore> m_core;
    ComPtr<IKCustomDeviceClass> m_driverClass;
};

} // namespace

TEST_F(DriverClassOnPlatform, CommandsReachEveryNetDriverWithTheObjectsKeys) {
    const std::int32_t driver = m_store->CreateObject(std::nullopt, 261, 0, "Line1");
    m_store->SetNetKeys(driver, 40, 2);
    ASSERT_EQ(m_driverClass->SetCore(m_core.Get()), S_OK);

    ComPtr<IUnknown> first, second, other;
    ASSERT_EQ(m_driverClass->CreateNetDriver(40, 2, first.GetAddressOf()), S_OK);
    ASSERT_EQ(m_driverClass->CreateNetDriver(40, 2, second.GetAddressOf()), S_OK);
    ASSERT_EQ(m_driverClass->CreateNetDriver(40, 3, other.GetAddressOf()), S_OK);

    std::int16_t result = 5;
    ASSERT_EQ(m_driverClass->ExecuteCommand(driver, 6, 1, 0, 0, 0, &result), S_OK);
    EXPECT_EQ(g_commandsReceived, 2);
    EXPECT_EQ(result, -1);

    // An object the directory does not know: success, result untouched.
    result = 5;
    ASSERT_EQ(m_driverClass->ExecuteCommand(driver + 1000, 6, 1, 0, 0, 0, &result), S_OK);
    EXPECT_EQ(result, 5);

    // Destroying by keys takes out the first match only.
    ASSERT_EQ(m_driverClass->DestroyNetDriver(40, 2), S_OK);
    ComPtr<IUnknown> firstClass;
    first.As<IKNetDriver>()->GetDeviceClass(firstClass.GetAddressOf());
    EXPECT_FALSE(firstClass) << "Done was called on the first";
    g_commandsReceived = 0;
    m_driverClass->ExecuteCommand(driver, 6, 1, 0, 0, 0, &result);
    EXPECT_EQ(g_commandsReceived, 1);
}

TEST_F(DriverClassOnPlatform, ContextKeyAndCurrentCoreFollowTheCore) {
    const std::int32_t a = m_store->CreateObject(std::nullopt, 261, 0, "A");
    const std::int32_t b = m_store->CreateObject(std::nullopt, 261, 0, "B");
    m_store->SetContextKey(a, 3);
    m_store->SetContextKey(b, 8);
    m_store->SetNetKeys(b, 77, 0);
    m_driverClass->SetConfigContext(8);

    std::int32_t key = -1;
    ASSERT_EQ(m_driverClass->FindContextObjectKey(&key), S_OK);
    EXPECT_EQ(key, 0) << "no core yet";

    ASSERT_EQ(m_driverClass->SetCore(m_core.Get()), S_OK);
    EXPECT_EQ(CurrentCore(), m_core);
    ASSERT_EQ(m_driverClass->FindContextObjectKey(&key), S_OK);
    EXPECT_EQ(key, 77);
    m_driverClass->SetConfigContext(9);
    m_driverClass->FindContextObjectKey(&key);
    EXPECT_EQ(key, 0) << "no object with that context key";

    ASSERT_EQ(m_driverClass->Shutdown(), S_OK);
    ComPtr<IUnknown> core;
    m_driverClass->GetCore(core.GetAddressOf());
    EXPECT_FALSE(core);
    EXPECT_FALSE(CurrentCore());
}
