// The platform core a driver class is given (IKCore, with IKLockSource) and
// the services reached from it: the database link, the object directory,
// the shell, the event journal and the configuration locks.
//
// Threads: any, concurrently. The core and its services share the store
// (serialised by the database) and the shell's state (atomic fields).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "com/ComObject.h"
#include "host/korvath/KBatch.h"
#include "host/korvath/KCore.h"
#include "host/korvath/KObjects.h"
#include "platform/HostInterfaces.h"

namespace platform {

// What the shell knows of the operators' application: its main window (0
// while the host has none) and the modal state drivers set around their
// windows.
struct TShellState {
    std::atomic<std::uintptr_t> mainWindow{0};
    std::atomic<std::int16_t> modal{0};        // the last SetModalState value
    std::atomic<std::int32_t> modalChanges{0}; // how many SetModalState calls
};

class TShell final : public ComObject<IKShell> {
public:
    explicit TShell(std::shared_ptr<TShellState> state) : m_state(std::move(state)) {}
    HRESULT SetModalState(std::int16_t modal) override;
    HRESULT GetMainWindow(std::uintptr_t* handle) override;

private:
    std::shared_ptr<TShellState> m_state;
};

class TDatabaseLink final : public ComObject<IKDatabaseLink> {
public:
    explicit TDatabaseLink(std::shared_ptr<TPlatformStore> store) : m_store(std::move(store)) {}
    // -1 while the database is open.
    HRESULT IsConnected(std::int16_t* connected) override;

private:
    std::shared_ptr<TPlatformStore> m_store;
};

// A lock is refused (ok 0) while another holder has it, with a message that
// names the holder; it is freed by ReleaseLock or when the holding process
// ends.
class TLockManager final : public ComObject<IKLockManager> {
public:
    explicit TLockManager(std::shared_ptr<TPlatformStore> store) : m_store(std::move(store)) {}
    HRESULT AcquireLock(std::int32_t lockNumber, std::int32_t* lockId, BSTR* message,
                        std::int16_t* ok) override;
    HRESULT ReleaseLock(std::int32_t lockId) override;

private:
    std::shared_ptr<TPlatformStore> m_store;
};

// One event being prepared. Its time is the moment it was created until
// SetTime says otherwise.
class TEvent final : public ComObject<IKEvent, IKHostEvent> {
public:
    TEvent(std::int32_t objectId, std::int32_t eventCode);
    HRESULT SetTime(double time) override;
    HRESULT SetValueText(BSTR text) override;
    HRESULT AttachContext(IUnknown* context) override;
    TEventRecord Record() override;

private:
    std::mutex m_mutex;
    TEventRecord m_record;
};

// Each posted event becomes one journal row.
class TEventJournal final : public ComObject<IKEventJournal> {
public:
    explicit TEventJournal(std::shared_ptr<TPlatformStore> store) : m_store(std::move(store)) {}
    HRESULT PostEvent(IKEvent* event) override;
    HRESULT CreateEvent(std::int32_t objectId, std::int32_t eventCode, IKEvent** event) override;

private:
    std::shared_ptr<TPlatformStore> m_store;
};

// The core also answers IKBatch: brackets over the store's database (see
// TBatchBrackets), one per calling thread.
class TKCore final : public ComObject<IKCore, IKLockSource, IKBatch> {
public:
    explicit TKCore(std::shared_ptr<TPlatformStore> store)
        : m_store(std::move(store)), m_shell(std::make_shared<TShellState>()) {}

    HRESULT GetDatabaseLink(IKDatabaseLink** link) override;
    HRESULT GetObjectDirectory(IKObjectDirectory** directory) override;
    HRESULT GetShell(IKShell** shell) override;
    HRESULT GetEventJournal(IKEventJournal** journal) override;
    HRESULT GetLockManager(IKLockManager** manager) override;
    HRESULT Begin(std::int32_t readOnly) override;
    HRESULT End() override;

    const std::shared_ptr<TPlatformStore>& Store() const { return m_store; }
    TShellState& Shell() { return *m_shell; }

private:
    std::shared_ptr<TPlatformStore> m_store;
    std::shared_ptr<TShellState> m_shell;
};

} // namespace platform
