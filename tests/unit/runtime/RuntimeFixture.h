// Shared fixture of the run-time tests: the test platform with the
// serial-port component registered, and the driver class holding the core and a
// configuration context, as the platform hands it to an instance. Helpers import a configuration
// and read what the platform keeps: shown states, link states, the journal and the driver log.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "com/Bstr.h"
#include "com/ComObject.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "host/TremloDrvClass.h"
#include "host/korvath/Korvath.h"
#include "platform/store/Database.h"
#include "platform/cli/ImportExport.h"
#include "platform/ObjectLists.h"
#include "platform/PlatformCore.h"
#include "platform/store/PlatformStore.h"
#include "platform/PortMap.h"
#include "runtime/TremloInt.h"
#include "support/HostPaths.h"
#include "support/TextEncoding.h"
#include "tests/common/TestPlatform.h"

class RuntimeTest : public ::testing::Test, protected TestPlatform {
protected:
    static constexpr std::int32_t kConfigContext = 4711;
    static constexpr std::int32_t kDriverType = 261;

    void SetUp() override {
        ASSERT_EQ(com::RegisterServerLibrary(BesideTest("libkcomm.so")), S_OK);
        // The driver class an instance reaches the platform through.
        m_deviceClass = MakeComObject<TTremloDriverClass, IKCustomDeviceClass>();
        ASSERT_EQ(m_deviceClass->SetCore(Core()), S_OK);
        ASSERT_EQ(m_deviceClass->SetConfigContext(kConfigContext), S_OK);
    }

    void TearDown() override {
        if (m_instance) {
            m_instance->Finalize();
            m_instance = nullptr;
        }
        m_deviceClass->Shutdown();
        m_deviceClass = nullptr;
    }

    static std::string BesideTest(const char* name) {
        return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
    }

    std::string Scratch(const std::string& name) const {
        return m_dir.path().toStdString() + "/" + name;
    }

    // Imports a configuration (the import format of korvath-host, one
    // driver) and answers the id of its driver object. Devices named for
    // ports go into the scratch registry's port map.
    std::int32_t Import(const std::string& json) {
        platform::TRegistryPortMap portMap;
        platform::ImportConfiguration(*m_store, json, &portMap);
        const auto drivers = m_store->ObjectsOfType(kDriverType);
        return drivers.empty() ? 0 : drivers.back();
    }

    // A new instance on a driver object, initialised as the driver class
    // does it; kept for TearDown's Finalize.
    TTremloInt& Start(std::int32_t driverId) {
        m_instance = MakeComObject<TTremloInt>();
        EXPECT_EQ(m_instance->Initialize(driverId, 7, m_deviceClass.Get()), S_OK);
        return *m_instance.Get();
    }

    ComPtr<IKSubDevice> Find(std::int32_t id) {
        ComPtr<IKSubDevice> object;
        EXPECT_EQ(m_directory->FindObject(id, object.GetAddressOf()), S_OK);
        return object;
    }

    // The state an object shows (none before any was shown).
    std::optional<std::int32_t> Shown(std::int32_t id) { return m_store->GetObject(id).state; }
    std::int32_t LinkState(std::int32_t id) { return m_store->GetObject(id).linkState; }

    // Every state shown for an object, oldest first.
    std::vector<std::int32_t> ShownHistory(std::int32_t id) {
        std::vector<std::int32_t> states;
        auto statement = m_store->Database().Prepare(
            "SELECT state FROM state_changes WHERE object_id = ? ORDER BY id");
        statement.Bind(1, id);
        while (statement.Step())
            states.push_back(statement.Int32(0));
        return states;
    }

    // The values that travelled with a state change (JSON text, or empty).
    std::string ChangeContext(std::int64_t changeId) {
        auto statement =
            m_store->Database().Prepare("SELECT context FROM state_changes WHERE id = ?");
        statement.Bind(1, changeId);
        return statement.Step() && !statement.IsNull(0) ? statement.Text(0) : std::string();
    }

    // Journal rows posted since the last call.
    std::vector<platform::TEventRow> NewEvents() {
        auto rows = m_store->Events(m_lastEvent);
        if (!rows.empty())
            m_lastEvent = rows.back().id;
        return rows;
    }

    // (object, event) of journal rows.
    static std::vector<std::pair<std::int32_t, std::int32_t>>
    Pairs(const std::vector<platform::TEventRow>& rows) {
        std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
        for (const auto& row : rows)
            pairs.emplace_back(row.record.objectId, row.record.event);
        return pairs;
    }

    // The driver log, as UTF-8 lines.
    static std::string DriverLog() {
        std::ifstream in(support::DriverLogPath(), std::ios::binary);
        return support::Cp1251ToUtf8(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    ComPtr<IKCustomDeviceClass> m_deviceClass;
    ComPtr<TTremloInt> m_instance;
    std::int64_t m_lastEvent = 0;
};
