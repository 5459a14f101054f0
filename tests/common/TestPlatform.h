// The platform as the driver's tests set it up: a scratch home and registry,
// a joined thread with the platform's classes registered, and the platform
// core over an in-memory database (or a schema of its own on the test
// server: TestStore). Undone in reverse order when it goes.
// The platform, config, run-time and window fixtures are built on it and
// add what their tests need beside it.
#pragma once

#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "com/ComObject.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "platform/store/Database.h"
#include "platform/ObjectLists.h"
#include "platform/PlatformCore.h"
#include "platform/store/PlatformStore.h"
#include "tests/common/TestStore.h"

class TestPlatform {
public:
    TestPlatform() {
        if (!m_dir.isValid())
            throw std::runtime_error("no scratch directory for the test");
        setenv("KORVATH_REGISTRY_DIR", m_dir.path().toUtf8().constData(), 1);
        setenv("KORVATH_HOME", m_dir.path().toUtf8().constData(), 1);
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
            throw std::runtime_error("CoInitializeEx failed");
        platform::RegisterPlatformClasses();
        m_store = std::make_shared<platform::TPlatformStore>(m_testStore.Open());
        m_core = MakeComObject<platform::TKCore>(m_store);
        if (m_core->GetObjectDirectory(m_directory.GetAddressOf()) != S_OK)
            throw std::runtime_error("the platform core has no object directory");
    }
    ~TestPlatform() {
        m_directory = nullptr;
        m_core = nullptr;
        m_store.reset();
        platform::RevokePlatformClasses();
        CoUninitialize();
        com::TakeErrorText();
        unsetenv("KORVATH_REGISTRY_DIR");
        unsetenv("KORVATH_HOME");
    }
    TestPlatform(const TestPlatform&) = delete;
    TestPlatform& operator=(const TestPlatform&) = delete;

    // The core as the driver receives it.
    IKCore* Core() const { return m_core.Get(); }

    QTemporaryDir m_dir;
    TestStore m_testStore;
    std::shared_ptr<platform::TPlatformStore> m_store;
    ComPtr<platform::TKCore> m_core;
    ComPtr<IKObjectDirectory> m_directory;
};
