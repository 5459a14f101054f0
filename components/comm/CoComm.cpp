// CoComm: the serial-port component seen through IComm and ICommTimeOuts.
//
// Settings are collected first and take effect at SetOpened(-1). GetStatus
// answers 0 while closed, 3 after a good open, 1 after a failed open and 2
// while an opened device has gone and is waited for. ICommLine throws away
// input not read yet, for a master that wants each reply in step with its
// request. An open refused because
// the device is held or not accessible sets the thread's last error to 5
// (access denied), as the driver checks.
//
// Threads: one thread at a time (see SerialPort); the object takes no locks.
#include <algorithm>
#include <cstdint>

#include "com/ClassFactory.h"
#include "com/ErrorInfo.h"
#include "components/comm/PortMap.h"
#include "components/comm/SerialPort.h"
#include "host/korvath/KComm.h"

namespace {

constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorFileNotFound = 2;

enum PortStatus : std::int32_t { kClosed = 0, kOpenFailed = 1, kDeviceGone = 2, kOpened = 3 };

class TCoComm final : public ComObject<IComm, ICommTimeOuts, ICommLine> {
public:
    HRESULT GetOpened(std::int16_t* opened) override {
        return ComGuard([&] { Out(opened) = m_port.IsOpen() ? -1 : 0; });
    }
    HRESULT SetOpened(std::int16_t opened) override {
        return ComGuard([&] {
            if (!opened) {
                m_port.Close();
                m_status = kClosed;
                return;
            }
            const std::string path = comm::DevicePathOfPort(m_portNumber);
            switch (m_port.Open(path, m_codes)) {
            case comm::SerialPort::OpenResult::Opened:
                m_status = kOpened;
                SetLastError(0);
                break;
            case comm::SerialPort::OpenResult::AccessDenied:
                m_status = kOpenFailed;
                SetLastError(kErrorAccessDenied);
                break;
            case comm::SerialPort::OpenResult::Failed:
                m_status = kOpenFailed;
                SetLastError(kErrorFileNotFound);
                break;
            }
        });
    }
    HRESULT SetPort(std::int32_t portNumber) override {
        m_portNumber = portNumber;
        return S_OK;
    }
    HRESULT SetBaudRate(std::int32_t code) override {
        m_codes.baudRate = code;
        return S_OK;
    }
    HRESULT GetTimeOuts(ICommTimeOuts** timeOuts) override {
        if (!timeOuts)
            return E_POINTER;
        return QueryInterface(ICommTimeOuts::iid, reinterpret_cast<void**>(timeOuts));
    }
    HRESULT GetStatus(std::int32_t* status) override {
        return ComGuard([&] {
            if (m_status == kOpened && m_port.IsOpen() && !m_port.IsConnected())
                Out(status) = kDeviceGone;
            else
                Out(status) = m_status;
        });
    }
    HRESULT Write(const std::uint8_t* buffer, std::int32_t count, std::int16_t* ok) override {
        return ComGuard([&] {
            if (count < 0 || (count > 0 && !buffer))
                throw EOleException(E_INVALIDARG, "Write: bad buffer");
            Out(ok) = m_port.Write(buffer, std::size_t(count)) ? -1 : 0;
        });
    }
    HRESULT Read(std::uint8_t* buffer, std::int32_t maximum, std::int32_t* count,
                 std::int16_t* ok) override {
        return ComGuard([&] {
            if (maximum < 0 || (maximum > 0 && !buffer))
                throw EOleException(E_INVALIDARG, "Read: bad buffer");
            const std::size_t got = m_port.Read(buffer, std::size_t(maximum));
            Out(count) = std::int32_t(got);
            if (ok)
                *ok = m_port.IsConnected() ? -1 : 0;
        });
    }
    HRESULT SetParity(std::int32_t code) override {
        m_codes.parity = code;
        return S_OK;
    }
    HRESULT SetDataBits(std::int32_t code) override {
        m_codes.dataBits = code;
        return S_OK;
    }
    HRESULT SetStopBits(std::int32_t code) override {
        m_codes.stopBits = code;
        return S_OK;
    }

    // ICommTimeOuts: negative values make no sense as milliseconds; they
    // count as 0 (no limit of that kind), except an interval of -1, which is
    // Windows' MAXDWORD: with both totals 0, a read that does not wait.
    HRESULT SetReadInterval(std::int32_t milliseconds) override {
        if (milliseconds == comm::ReadTimeOuts::kNoWait) {
            comm::ReadTimeOuts t = m_port.TimeOuts();
            t.interval = milliseconds;
            m_port.SetTimeOuts(t);
            return S_OK;
        }
        return SetTimeOut(&comm::ReadTimeOuts::interval, milliseconds);
    }
    HRESULT SetReadTotalMultiplier(std::int32_t millisecondsPerByte) override {
        return SetTimeOut(&comm::ReadTimeOuts::totalMultiplier, millisecondsPerByte);
    }
    HRESULT SetReadTotalConstant(std::int32_t milliseconds) override {
        return SetTimeOut(&comm::ReadTimeOuts::totalConstant, milliseconds);
    }

    // ICommLine
    HRESULT PurgeInput(std::uint8_t* buffer, std::int32_t maximum, std::int32_t* count) override {
        return ComGuard([&] {
            if (maximum < 0 || (maximum > 0 && !buffer))
                throw EOleException(E_INVALIDARG, "PurgeInput: bad buffer");
            std::int32_t& purged = Out(count);
            purged = 0;
            if (m_port.IsOpen())
                purged = std::int32_t(m_port.PurgeInput(buffer, std::size_t(maximum)));
        });
    }

private:
    template <class T> static T& Out(T* p) {
        if (!p)
            throw EOleException(E_POINTER, "null out-argument");
        return *p;
    }
    HRESULT SetTimeOut(std::int32_t comm::ReadTimeOuts::*field, std::int32_t value) {
        comm::ReadTimeOuts t = m_port.TimeOuts();
        t.*field = std::max(value, 0);
        m_port.SetTimeOuts(t);
        return S_OK;
    }

    comm::SerialPort m_port;
    comm::SerialCodes m_codes;
    std::int32_t m_portNumber = 1;
    std::int32_t m_status = kClosed;
};

const com::ServerClassTable kClasses{{
    {CLSID_CoComm, "KComm.CoComm", "Serial port", "Both", com::CreateComObject<TCoComm>},
}};

} // namespace

KCOM_DEFINE_SERVER_ENTRY_POINTS()
