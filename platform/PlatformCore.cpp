/*
 * Implements the core a driver is given and the services it hands out. Each TKCore getter creates
 * a new service object that shares the core's store, or for the shell its TShellState, and
 * detaches it to the caller as an owned reference. Every HRESULT method here runs its body inside
 * HostGuard, so a thrown error becomes an HRESULT, and RequireOut rejects missing out pointers
 * before anything is written. Events are prepared as TEvent objects guarded by their own mutex and
 * reach the store only when TEventJournal posts them. Begin and End forward to the store's batch
 * brackets.
 */
#include "platform/PlatformCore.h"

#include "com/Bstr.h"
#include "platform/DateTime.h"
#include "platform/HostGuard.h"
#include "platform/PlatformObjects.h"

namespace platform {

// ---------------------------------------------------------------- shell

HRESULT TShell::SetModalState(std::int16_t modal) {
    // The value and the counter are two separate atomic updates, not one combined step.
    return HostGuard([&] {
        m_state->modal = modal;
        ++m_state->modalChanges;
    });
}

HRESULT TShell::GetMainWindow(std::uintptr_t* handle) {
    return HostGuard([&] {
        RequireOut(handle, "GetMainWindow");
        *handle = m_state->mainWindow.load();
    });
}

// ---------------------------------------------------------------- database link

HRESULT TDatabaseLink::IsConnected(std::int16_t* connected) {
    // True is given as -1, the convention AcquireLock's ok also follows.
    return HostGuard([&] {
        RequireOut(connected, "IsConnected");
        *connected = m_store->Database().IsOpen() ? -1 : 0;
    });
}

// ---------------------------------------------------------------- locks

HRESULT TLockManager::AcquireLock(std::int32_t lockNumber, std::int32_t* lockId, BSTR* message,
                                  std::int16_t* ok) {
    // All three out pointers are checked before any is written, and message is cleared first so
    // that an early throw leaves no string behind.
    return HostGuard([&] {
        RequireOut(lockId, "AcquireLock");
        RequireOut(message, "AcquireLock");
        RequireOut(ok, "AcquireLock");
        *message = nullptr;
        // Negative numbers are the host's own (a running host holds -1);
        // a driver may not take them.
        if (lockNumber < 0)
            throw EOleException(E_INVALIDARG, "AcquireLock: lock numbers start at 0");
        // The store decides whether the lock is granted; the id, flag and message are filled in
        // either way.
        const TLockResult result = m_store->AcquireLock(lockNumber);
        *lockId = result.lockId;
        *ok = result.ok ? -1 : 0;
        *message = AllocBstr(result.message);
    });
}

HRESULT TLockManager::ReleaseLock(std::int32_t lockId) {
    // The id goes to the store without any check here.
    return HostGuard([&] { m_store->ReleaseLock(lockId); });
}

// ---------------------------------------------------------------- journal

TEvent::TEvent(std::int32_t objectId, std::int32_t eventCode) {
    m_record.objectId = objectId;
    m_record.event = eventCode;
    // The creation time stays the event's time unless SetTime replaces it.
    m_record.time = NowDateTime();
}

HRESULT TEvent::SetTime(double time) {
    return HostGuard([&] {
        // Every setter takes m_mutex, so Record always copies a record that no setter is halfway
        // through changing.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_record.time = time;
    });
}

HRESULT TEvent::SetValueText(BSTR text) {
    return HostGuard([&] {
        // The text is converted before the lock is taken, which keeps the locked section short.
        std::string value = Utf16ToUtf8(std::u16string_view(text ? text : u"", SysStringLen(text)));
        std::lock_guard<std::mutex> guard(m_mutex);
        m_record.value = std::move(value);
    });
}

HRESULT TEvent::AttachContext(IUnknown* context) {
    return HostGuard([&] {
        std::optional<std::int64_t> changeId;
        std::optional<std::int32_t> state;
        // A null context clears both fields; a context from elsewhere is refused and leaves them
        // unchanged.
        if (context) {
            auto stateContext = ComPtr<IUnknown>(context).As<IKHostStateContext>();
            if (!stateContext)
                throw TInvalidRequest("AttachContext: not a state context of this platform");
            changeId = stateContext->StateChangeId();
            state = stateContext->StateCode();
        }
        // Both fields change under one lock, so a record never pairs one context's change id with
        // another context's state.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_record.stateChangeId = changeId;
        m_record.state = state;
    });
}

TEventRecord TEvent::Record() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Returns a copy taken under the lock.
    return m_record;
}

HRESULT TEventJournal::CreateEvent(std::int32_t objectId, std::int32_t eventCode, IKEvent** event) {
    return HostGuard([&] {
        // Detach hands the new object's only reference to the caller.
        RequireOut(event, "CreateEvent");
        *event = MakeComObject<TEvent, IKEvent>(objectId, eventCode).Detach();
    });
}

HRESULT TEventJournal::PostEvent(IKEvent* event) {
    return HostGuard([&] {
        if (!event)
            throw EOleException(E_POINTER, "PostEvent: no event given");
        // Only events made by this platform answer IKHostEvent. Record takes a copy at posting
        // time, so later setter calls on the same event never reach the journal.
        auto hostEvent = ComPtr<IKEvent>(event).As<IKHostEvent>();
        if (!hostEvent)
            throw TInvalidRequest("PostEvent: the event was not made by this journal");
        m_store->PostEvent(hostEvent->Record());
    });
}

// ---------------------------------------------------------------- core

HRESULT TKCore::GetDatabaseLink(IKDatabaseLink** link) {
    return HostGuard([&] {
        RequireOut(link, "GetDatabaseLink");
        *link = MakeComObject<TDatabaseLink, IKDatabaseLink>(m_store).Detach();
    });
}

HRESULT TKCore::GetObjectDirectory(IKObjectDirectory** directory) {
    return HostGuard([&] {
        RequireOut(directory, "GetObjectDirectory");
        *directory = MakeComObject<TObjectDirectory, IKObjectDirectory>(m_store).Detach();
    });
}

HRESULT TKCore::GetShell(IKShell** shell) {
    return HostGuard([&] {
        RequireOut(shell, "GetShell");
        *shell = MakeComObject<TShell, IKShell>(m_shell).Detach();
    });
}

HRESULT TKCore::GetEventJournal(IKEventJournal** journal) {
    return HostGuard([&] {
        RequireOut(journal, "GetEventJournal");
        *journal = MakeComObject<TEventJournal, IKEventJournal>(m_store).Detach();
    });
}

HRESULT TKCore::GetLockManager(IKLockManager** manager) {
    return HostGuard([&] {
        RequireOut(manager, "GetLockManager");
        *manager = MakeComObject<TLockManager, IKLockManager>(m_store).Detach();
    });
}

HRESULT TKCore::Begin(std::int32_t readOnly) {
    return HostGuard([&] {
        // Any non-zero readOnly opens a read bracket; zero opens a write bracket.
        m_store->Batches().Begin(readOnly ? TTransaction::Mode::Read : TTransaction::Mode::Write);
    });
}

HRESULT TKCore::End() {
    // Closes the bracket that Begin opened, through the same store.
    return HostGuard([&] { m_store->Batches().End(); });
}

} // namespace platform
