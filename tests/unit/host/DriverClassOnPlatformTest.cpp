/*
 * Runs the Tremlo driver class on an in-memory platform store and core. The network and instance
 * classes it creates are registered as test classes that count what reaches them. SetUp registers
 * both classes, opens the store and makes the core and driver class; TearDown shuts the driver
 * class down before releasing it and revoking the classes. The tests cover commands routed to
 * network drivers by an object's net keys, the context object key and current core following
 * SetCore and Shutdown, and a Reload that stops at an instance whose object id cannot be read.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <map>

#include "com/ClassFactory.h"
#include "com/Creation.h"
#include "host/CurrentCore.h"
#include "host/TremloDrvClass.h"
#include "host/TremloNet.h"
#include "platform/store/Database.h"
#include "platform/PlatformCore.h"
#include "platform/store/PlatformStore.h"

namespace {

// Network drivers of the class the driver class creates, counting the
// commands they receive.
std::atomic<int> g_commandsReceived{0};

// Counts every command and answers -1, so a caller can tell its result was written.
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

// Driver instances of the class the driver class creates: the object id
// they were given, except that object id 13 cannot be answered; every
// Reload is counted by object id.
std::map<std::int32_t, int> g_reloads;

class TReloadCountingInstance final : public ComObject<IKDriverInstance, ITremloInt> {
public:
    // Keeps the object id for GetObjectId and for keying the reload count.
    HRESULT Initialize(std::int32_t objectId, std::int32_t, IUnknown*) override {
        m_objectId = objectId;
        return S_OK;
    }
    HRESULT GetObjectId(std::int32_t* objectId) override {
        // Id 13 is the one instance that cannot report its id.
        if (m_objectId == 13)
            return E_FAIL;
        *objectId = m_objectId;
        return S_OK;
    }
    HRESULT Reload() override {
        ++g_reloads[m_objectId];
        return S_OK;
    }
    HRESULT Finalize() override { return S_OK; }
    HRESULT Reserved1(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
        return S_OK;
    }
    HRESULT ExecuteCommand(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           std::int32_t, std::int16_t*) override {
        return S_OK;
    }
    HRESULT Reserved2(std::int32_t, std::int32_t, std::int16_t*) override { return S_OK; }
    HRESULT Reserved3(std::int32_t, std::int32_t, std::int16_t*) override { return S_OK; }
    HRESULT Reserved4(std::int32_t, std::uint8_t*) override { return S_OK; }
    HRESULT Restore() override { return S_OK; }
    HRESULT Reserved5(std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT Reserved6() override { return S_OK; }
    HRESULT Wait() override { return S_OK; }
    HRESULT Reserved7() override { return S_OK; }
    HRESULT GetInitParam(std::int32_t*) override { return S_OK; }
    HRESULT GetDeviceClass(IUnknown**) override { return S_OK; }
    HRESULT GetName(BSTR*) override { return S_OK; }
    HRESULT Reserved8(std::int32_t) override { return S_OK; }
    HRESULT Reserved9(std::int32_t, std::int32_t) override { return S_OK; }

private:
    std::int32_t m_objectId = 0;
};

class DriverClassOnPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        // The class registry goes into the temporary folder, set before COM starts.
        setenv("KORVATH_REGISTRY_DIR", m_dir.path().toUtf8().constData(), 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // These factories make the instances of the two class ids, so the driver class gets the
        // counting objects.
        m_netFactory = std::make_unique<com::ComObjectFactory<TCountingNet>>(
            com::ClassDescription{CLSID_TremloNet, "", "", "Both", "", GUID_NULL});
        com::RegisterInProcessClass(CLSID_TremloNet, m_netFactory.get());
        m_instanceFactory = std::make_unique<com::ComObjectFactory<TReloadCountingInstance>>(
            com::ClassDescription{CLSID_TremloInt, "", "", "Both", "", GUID_NULL});
        com::RegisterInProcessClass(CLSID_TremloInt, m_instanceFactory.get());
        // The counters are globals shared by every test, so each run starts them at zero.
        g_reloads.clear();
        m_store = std::make_shared<platform::TPlatformStore>(platform::TDatabase::OpenMemory());
        m_core = MakeComObject<platform::TKCore, IKCore>(m_store);
        m_driverClass = MakeComObject<TTremloDriverClass, IKCustomDeviceClass>();
        g_commandsReceived = 0;
    }
    void TearDown() override {
        // As the platform ends: network drivers hold their driver class, so
        // only Shutdown breaks that circle.
        m_driverClass->Shutdown();
        // Released before the classes are revoked and COM is uninitialised.
        m_driverClass = nullptr;
        m_core = nullptr;
        com::RevokeInProcessClass(CLSID_TremloNet);
        com::RevokeInProcessClass(CLSID_TremloInt);
        CoUninitialize();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<com::ClassFactory> m_netFactory;
    std::unique_ptr<com::ClassFactory> m_instanceFactory;
    std::shared_ptr<platform::TPlatformStore> m_store;
    ComPtr<IKCore> m_core;
    ComPtr<IKCustomDeviceClass> m_driverClass;
};

} // namespace

TEST_F(DriverClassOnPlatform, CommandsReachEveryNetDriverWithTheObjectsKeys) {
    const std::int32_t driver = m_store->CreateObject(std::nullopt, 261, 0, "Line1");
    // Net keys 40 and 2 on the driver object pick which network drivers get its commands.
    m_store->SetNetKeys(driver, 40, 2);
    ASSERT_EQ(m_driverClass->SetCore(m_core.Get()), S_OK);

    ComPtr<IUnknown> first, second, other;
    ASSERT_EQ(m_driverClass->CreateNetDriver(40, 2, first.GetAddressOf()), S_OK);
    ASSERT_EQ(m_driverClass->CreateNetDriver(40, 2, second.GetAddressOf()), S_OK);
    // Two network drivers match those keys; the third differs in the second key.
    ASSERT_EQ(m_driverClass->CreateNetDriver(40, 3, other.GetAddressOf()), S_OK);

    std::int16_t result = 5;
    // Both matching drivers got the command, and the result carries their -1.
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
    // A network driver whose Done ran gives back no device class.
    first.As<IKNetDriver>()->GetDeviceClass(firstClass.GetAddressOf());
    EXPECT_FALSE(firstClass) << "Done was called on the first";
    g_commandsReceived = 0;
    m_driverClass->ExecuteCommand(driver, 6, 1, 0, 0, 0, &result);
    // Only the second matching driver still receives commands.
    EXPECT_EQ(g_commandsReceived, 1);
}

// Two objects get context keys 3 and 8. SetConfigContext(8) selects b, whose first net key 77 is
// what FindContextObjectKey reports once a core is set.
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
    // SetCore also makes the core the process's current one.
    EXPECT_EQ(CurrentCore(), m_core);
    ASSERT_EQ(m_driverClass->FindContextObjectKey(&key), S_OK);
    EXPECT_EQ(key, 77);
    m_driverClass->SetConfigContext(9);
    m_driverClass->FindContextObjectKey(&key);
    EXPECT_EQ(key, 0) << "no object with that context key";

    // Shutdown drops the core from the driver class and clears the current core.
    ASSERT_EQ(m_driverClass->Shutdown(), S_OK);
    ComPtr<IUnknown> core;
    m_driverClass->GetCore(core.GetAddressOf());
    EXPECT_FALSE(core);
    EXPECT_FALSE(CurrentCore());
}

TEST_F(DriverClassOnPlatform, AReloadFailsWhereACallFailsAndGoesNoFurther) {
    ASSERT_EQ(m_driverClass->SetCore(m_core.Get()), S_OK);
    // Instances are created for object ids 7, 13 and 7, in that order.
    for (std::int32_t id : {7, 13, 7}) {
        ComPtr<IUnknown> instance;
        ASSERT_EQ(m_driverClass->CreateInstance(id, 0, instance.GetAddressOf()), S_OK);
    }
    // Every match is reloaded while every object id can be asked for...
    ASSERT_EQ(m_driverClass->Reload(-1), S_OK);
    EXPECT_EQ(g_reloads, (std::map<std::int32_t, int>{{7, 2}, {13, 1}}));
    // ...but the instance that cannot say its id stops the reload there:
    // the second instance of 7 is not reached.
    g_reloads.clear();
    // Reload(7) returns the failure from the id query.
    EXPECT_EQ(m_driverClass->Reload(7), E_FAIL);
    EXPECT_EQ(g_reloads, (std::map<std::int32_t, int>{{7, 1}}));
}
