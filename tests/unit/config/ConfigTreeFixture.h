// Fixture of the configuration-tree tests: the test platform published as
// the current core, and helpers to import a configuration (korvath-host's
// import format) and look at what the platform keeps.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "com/Bstr.h"
#include "com/ComObject.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "config/TremloNodes.h"
#include "host/CurrentCore.h"
#include "platform/store/Database.h"
#include "platform/cli/ImportExport.h"
#include "platform/ObjectLists.h"
#include "platform/PlatformCore.h"
#include "platform/store/PlatformStore.h"
#include "support/HostPaths.h"
#include "support/TextEncoding.h"
#include "tests/common/TestPlatform.h"

class ConfigTreeTest : public ::testing::Test, protected TestPlatform {
protected:
    void SetUp() override { SetCurrentCore(m_core); }

    void TearDown() override {
        m_drivers.reset();
        SetCurrentCore(nullptr);
    }

    // Imports drivers (the "drivers" array of the import format, as JSON
    // text) and answers the id of the last driver object.
    std::int32_t Import(const std::string& driversJson) {
        platform::ImportConfiguration(*m_store, "{\"drivers\": " + driversJson + "}", nullptr);
        const auto drivers = m_store->ObjectsOfType(config::object_type::kDriver);
        return drivers.empty() ? 0 : drivers.back();
    }

    // The tree of every driver, as the configurator builds it.
    config::TTremloDrivers& Build() {
        m_drivers = config::TTremloDrivers::Create();
        return *m_drivers;
    }

    config::TTremloDriver& FirstDriver() {
        EXPECT_FALSE(m_drivers->Children().empty());
        return *static_cast<config::TTremloDriver*>(m_drivers->Children().front());
    }

    ComPtr<IKSubDevice> Find(std::int32_t id) {
        ComPtr<IKSubDevice> object;
        EXPECT_EQ(m_directory->FindObject(id, object.GetAddressOf()), S_OK);
        return object;
    }

    // The child object of parent with that number (0 when none).
    std::int32_t ChildNumbered(std::int32_t parentId, std::int32_t number) {
        for (std::int32_t id : m_store->Children(parentId))
            if (m_store->GetObject(id).number == number)
                return id;
        return 0;
    }

    // Ids of the objects linked to parent under kind, in link order.
    std::vector<std::int32_t> Linked(std::int32_t parentId, std::int32_t kind) {
        std::vector<std::int32_t> ids;
        for (const platform::TLinkRow& link : m_store->LinksOf(parentId, kind))
            ids.push_back(link.childId);
        return ids;
    }

    std::optional<double> Distance(std::int32_t sensorId) {
        const auto value =
            m_store->ReadProperty(sensorId, platform::TPropertyScope::Object, "Distance");
        return value ? std::optional<double>(value->AsDouble()) : std::nullopt;
    }

    static std::vector<std::string> Captions(const std::vector<config::TCustomNodeData*>& nodes) {
        std::vector<std::string> captions;
        for (const config::TCustomNodeData* node : nodes)
            captions.push_back(node->GetCaption());
        return captions;
    }

    static std::vector<std::int32_t> Numbers(const std::vector<config::TCustomNodeData*>& nodes) {
        std::vector<std::int32_t> numbers;
        for (const config::TCustomNodeData* node : nodes)
            numbers.push_back(node->Number());
        return numbers;
    }

    static std::string DriverLog() {
        std::ifstream in(support::DriverLogPath(), std::ios::binary);
        return support::Cp1251ToUtf8(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }

    std::unique_ptr<config::TTremloDrivers> m_drivers;
};

// One named panel with named folders: lines 1 and 2 holding the sensors
// given (as JSON arrays), and zones (a JSON array).
inline std::string NamedPanel(int number, const std::string& line1Sensors,
                              const std::string& line2Sensors = "[]",
                              const std::string& zones = "[]") {
    const std::string n = std::to_string(number);
    return "{\"number\": " + n + ", \"name\": \"P" + n + "\", \"zones_name\": \"Z\", " +
           "\"lines\": [{\"number\": 1, \"name\": \"L1\", \"sensors\": " + line1Sensors +
           "}, {\"number\": 2, \"name\": \"L2\", \"sensors\": " + line2Sensors +
           "}], \"zones\": " + zones + "}";
}

// Named sensors numbered as given.
inline std::string NamedSensors(const std::vector<int>& numbers) {
    std::string json = "[";
    for (int n : numbers) {
        if (json.size() > 1)
            json += ", ";
        json += "{\"number\": " + std::to_string(n) + ", \"name\": \"S" + std::to_string(n) +
                "\", \"distance\": 1.5}";
    }
    return json + "]";
}

// One named driver with a named panels folder holding the panels given.
inline std::string NamedDriver(const std::vector<std::string>& panels,
                               const std::string& name = "Line1") {
    std::string json = "[{\"name\": \"" + name + "\", \"panels_name\": \"Приборы\", \"panels\": [";
    for (std::size_t i = 0; i < panels.size(); ++i)
        json += (i ? ", " : "") + panels[i];
    return json + "]}]";
}
