// The platform core and the services reached from it: locks, the shell,
// the database link and the event journal.
//
// Implemented by the platform (korvath-host here). The driver calls them on
// the platform's calling thread (driver class, driver instance), on a line's
// analysis thread (states and events caused by device messages) and on the
// user-interface thread while the configurator runs.
//
// Unnamed slots keep the platform's order. Their arguments are unknown and
// the platform never has them called through this driver, so they take no
// arguments and answer E_NOTIMPL unless an implementation overrides them:
// a stray call returns a failure instead of reading arguments that are not
// there.
//
// Times are date-times as doubles: days since 30.12.1899, local time.
#pragma once

#include <cstdint>

#include "com/Unknown.h"

struct IKObjectDirectory;
struct IKPropertyBag;

// Answers whether the platform's configuration database can be reached.
// Only handed out by IKCore::GetDatabaseLink; the id is this build's own.
struct IKDatabaseLink : IUnknown {
    static constexpr GUID iid = MakeGuid("{0FFFF084-EB10-4F6E-9078-EE1AA4417914}");
    using Base = IUnknown;
    virtual HRESULT IsConnected(std::int16_t* connected) = 0; // 1: -1 connected, 0 not
};

// The operators' application. GetMainWindow answers the native handle of its
// main window (0 when it has none) so that modal windows can belong to it.
// Only handed out by IKCore::GetShell; the id is this build's own.
struct IKShell : IUnknown {
    static constexpr GUID iid = MakeGuid("{3730AFF2-E8B2-49EF-8A26-FE1A6D18AC93}");
    using Base = IUnknown;
    virtual HRESULT Reserved1() { return E_NOTIMPL; }
    virtual HRESULT Reserved2() { return E_NOTIMPL; }
    virtual HRESULT SetModalState(std::int16_t modal) = 0;     // 3: -1 on, 0 off
    virtual HRESULT GetMainWindow(std::uintptr_t* handle) = 0; // 4
};

// One journal entry being prepared; posted with IKEventJournal::PostEvent.
// Only handed out by IKEventJournal::CreateEvent; the id is this build's own.
struct IKEvent : IUnknown {
    static constexpr GUID iid = MakeGuid("{14671AC5-7B19-43C9-98F2-6D051E89F20E}");
    using Base = IUnknown;
    virtual HRESULT Reserved1() { return E_NOTIMPL; }
    virtual HRESULT Reserved2() { return E_NOTIMPL; }
    virtual HRESULT Reserved3() { return E_NOTIMPL; }
    virtual HRESULT Reserved4() { return E_NOTIMPL; }
    virtual HRESULT Reserved5() { return E_NOTIMPL; }
    virtual HRESULT SetTime(double time) = 0; // 6
    virtual HRESULT Reserved7() { return E_NOTIMPL; }
    virtual HRESULT Reserved8() { return E_NOTIMPL; }
    virtual HRESULT Reserved9() { return E_NOTIMPL; }
    virtual HRESULT Reserved10() { return E_NOTIMPL; }
    virtual HRESULT Reserved11() { return E_NOTIMPL; }
    virtual HRESULT Reserved12() { return E_NOTIMPL; }
    virtual HRESULT Reserved13() { return E_NOTIMPL; }
    virtual HRESULT Reserved14() { return E_NOTIMPL; }
    virtual HRESULT Reserved15() { return E_NOTIMPL; }
    virtual HRESULT Reserved16() { return E_NOTIMPL; }
    virtual HRESULT Reserved17() { return E_NOTIMPL; }
    virtual HRESULT Reserved18() { return E_NOTIMPL; }
    virtual HRESULT Reserved19() { return E_NOTIMPL; }
    virtual HRESULT SetValueText(BSTR text) = 0; // 20
    virtual HRESULT Reserved21() { return E_NOTIMPL; }
    virtual HRESULT Reserved22() { return E_NOTIMPL; }
    virtual HRESULT Reserved23() { return E_NOTIMPL; }
    virtual HRESULT Reserved24() { return E_NOTIMPL; }
    virtual HRESULT Reserved25() { return E_NOTIMPL; }
    virtual HRESULT Reserved26() { return E_NOTIMPL; }
    virtual HRESULT Reserved27() { return E_NOTIMPL; }
    virtual HRESULT Reserved28() { return E_NOTIMPL; }
    virtual HRESULT Reserved29() { return E_NOTIMPL; }
    virtual HRESULT Reserved30() { return E_NOTIMPL; }
    virtual HRESULT Reserved31() { return E_NOTIMPL; }
    // The state context returned by IKSubDeviceExtendedState::SetState or
    // SetStateWithContext, so the journal entry refers to that state change.
    virtual HRESULT AttachContext(IUnknown* context) = 0; // 32
};

// The platform's event journal. Only handed out by IKCore::GetEventJournal;
// the id is this build's own.
struct IKEventJournal : IUnknown {
    static constexpr GUID iid = MakeGuid("{F8424CEB-80B6-46F8-B7F0-5EA58E0D1137}");
    using Base = IUnknown;
    virtual HRESULT PostEvent(IKEvent* event) = 0; // 1
    virtual HRESULT CreateEvent(std::int32_t objectId, std::int32_t eventCode,
                                IKEvent** event) = 0; // 2
};

// Configuration locks. AcquireLock takes the lock of a lock number (the type
// code of the objects to be edited) and answers the lock's id, the platform's
// message for the operator (why it was refused, or empty) and ok (-1 taken,
// 0 refused). Only handed out by IKLockSource::GetLockManager; the id is this
// build's own.
struct IKLockManager : IUnknown {
    static constexpr GUID iid = MakeGuid("{35307A70-E533-45FC-846F-A5E13FC49E0C}");
    using Base = IUnknown;
    virtual HRESULT AcquireLock(std::int32_t lockNumber, std::int32_t* lockId, BSTR* message,
                                std::int16_t* ok) = 0; // 1
    virtual HRESULT Reserved2() { return E_NOTIMPL; }
    virtual HRESULT ReleaseLock(std::int32_t lockId) = 0; // 3
};

// Offered by a core that manages configuration locks; asked for by id.
struct IKLockSource : IUnknown {
    static constexpr GUID iid = MakeGuid("{B47AA3E5-BD75-4D1B-8AD3-421283FBDACC}");
    using Base = IUnknown;
    virtual HRESULT GetLockManager(IKLockManager** manager) = 0; // 1
};

// The platform core, handed to the driver-class object by SetCore.
struct IKCore : IUnknown {
    static constexpr GUID iid = MakeGuid("{6E96690B-58D6-4188-8D95-00144FE7178F}");
    using Base = IUnknown;
    virtual HRESULT GetDatabaseLink(IKDatabaseLink** link) = 0;            // 1
    virtual HRESULT GetObjectDirectory(IKObjectDirectory** directory) = 0; // 2
    virtual HRESULT GetShell(IKShell** shell) = 0;                         // 3
    virtual HRESULT GetEventJournal(IKEventJournal** journal) = 0;         // 4
};
