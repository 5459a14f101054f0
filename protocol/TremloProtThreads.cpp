#include "protocol/TremloProtThreads.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "protocol/LineDateTime.h"
#include "protocol/TremloLineOwner.h"
#include "protocol/TremloProtInt.h"
#include "support/DebugMessage.h"
#include "support/DriverLog.h"

namespace tremlo_line {

void ManualResetEvent::Set() {
    {
        std::lock_guard guard(m_mutex);
        m_set = true;
    }
    m_signalled.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard guard(m_mutex);
    m_set = false;
}

bool ManualResetEvent::IsSet() const {
    std::lock_guard guard(m_mutex);
    return m_set;
}

bool ManualResetEvent::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_signalled.wait_for(lock, timeout, [this] { return m_set; });
}

} // namespace tremlo_line

namespace {

constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::int32_t kStatusOpened = 3;
constexpr std::uint16_t kDebugWriteFailed = 12;

bool IsPanelAddress(std::int32_t address) {
    return address >= 0 && address < tremlo_line::kPanelSlots;
}

const std::optional<TTremloCmd> kNoCommand;

} // namespace

// ---------------------------------------------------------------- TTremloThread

TTremloThread::TTremloThread(TTremloPortObj& port, const TSerialSettings& settings,
                             std::shared_ptr<tremlo_line::TLineStats> stats)
    : TCOMThread(true), m_port(port), m_settings(settings), m_stats(std::move(stats)) {
    OleCheck(CoCreateInstance(CLSID_CoComm, nullptr, CLSCTX_INPROC_SERVER, IComm::iid,
                              m_comm.GetVoidAddressOf()));
}

TTremloThread::~TTremloThread() {
    Stop();
}

bool TTremloThread::SetActive(bool on) {
    std::lock_guard guard(m_lock);
    try {
        m_active = on;
        if (!on) {
            Suspend();
            OleCheck(m_comm->SetOpened(0));
            m_stats->SetPortState(tremlo_line::PortState::Inactive);
            return false;
        }
        OleCheck(m_comm->SetPort(m_settings.PortNumber));
        OleCheck(m_comm->SetBaudRate(m_settings.BaudRate));
        OleCheck(m_comm->SetDataBits(m_settings.DataBits));
        OleCheck(m_comm->SetParity(m_settings.ParityBits));
        OleCheck(m_comm->SetStopBits(m_settings.StopBits));
        ComPtr<ICommTimeOuts> timeOuts;
        OleCheck(m_comm->GetTimeOuts(timeOuts.GetAddressOf()));
        OleCheck(timeOuts->SetReadInterval(m_settings.ReadInterval));
        OleCheck(timeOuts->SetReadTotalMultiplier(m_settings.ReadTotalMultiplier));
        OleCheck(timeOuts->SetReadTotalConstant(m_settings.ReadTotalConstant));
        // A stale "access denied" of this thread must not fail a good open.
        SetLastError(0);
        OleCheck(m_comm->SetOpened(-1));
        const std::uint32_t lastError = GetLastError();
        std::int32_t status = 0;
        OleCheck(m_comm->GetStatus(&status));
        const bool opened = lastError != kErrorAccessDenied && status == kStatusOpened;
        if (!opened)
            OleCheck(m_comm->SetOpened(0));
        m_stats->SetPortState(opened ? tremlo_line::PortState::Open : tremlo_line::PortState::Down);
        Resume();
        return opened;
    } catch (...) {
        WriteDriverLog("TTremloThread.SetActive: Exception");
        return false;
    }
}

TTremloCmd TTremloThread::GetCmd(std::int32_t address) {
    std::vector<TKorvathCmd> queued;
    while (std::optional<TKorvathCmd> command = m_commands.GetCmd(address))
        queued.push_back(*command);

    TTremloCmd cmd{};
    cmd.Address = static_cast<std::uint8_t>(address);
    if (queued.empty()) {
        cmd.Code = tremlo_frame::kCmdStatusRequest;
        cmd.Length = 0;
        return cmd;
    }

    // The map starts from what the panel is armed with now, so a command
    // changes only the sensors it names.
    cmd.Code = tremlo_frame::kCmdArmingMap;
    cmd.Length = tremlo_frame::kArmingMapLength;
    cmd.Time = tremlo_line::NowDateTime();
    const ITremloLineOwner& owner = m_port.Owner();
    for (int line = 1; line <= 2; ++line)
        for (int s = 0; s < tremlo_frame::kSensorsPerLine; ++s) {
            const bool armed = (owner.StateOf(address, line, s) & ITremloLineOwner::sfArmed) != 0;
            SetSensorBit(cmd, s, armed ? 1 : 2, line);
        }
    for (const TKorvathCmd& command : queued)
        ApplyCommand(cmd, command.Item, command.Action, command.Kind);
    return cmd;
}

bool TTremloThread::ApplyCommand(TTremloCmd& map, std::int32_t item, std::int32_t action,
                                 int kind) const {
    if (kind == 1 || kind == 2)
        return SetSensorBit(map, item, action, kind);
    if (kind != 3)
        return false;
    const ITremloLineOwner& owner = m_port.Owner();
    bool changed = false;
    for (int s = 0; s < tremlo_frame::kSensorsPerLine; ++s) {
        if (owner.ZoneOf(map.Address, 1, s) == item)
            changed = SetSensorBit(map, s, action, 1) || changed;
        if (owner.ZoneOf(map.Address, 2, s) == item)
            changed = SetSensorBit(map, s, action, 2) || changed;
    }
    return changed;
}

bool TTremloThread::SetSensorBit(TTremloCmd& map, std::int32_t sensor, std::int32_t action,
                                 int line) {
    // A number outside the line would reach into the other line's bits or
    // the CRC-16.
    if (sensor < 0 || sensor >= tremlo_frame::kSensorsPerLine || (line != 1 && line != 2))
        return false;
    std::uint8_t& byte =
        map.Data[std::size_t(sensor / 8) + (line == 2 ? tremlo_frame::kArmingLineBytes : 0)];
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (sensor % 8));
    const std::uint8_t before = byte;
    if (action == 1)
        byte |= bit;
    else if (action == 2)
        byte &= static_cast<std::uint8_t>(~bit);
    return byte != before;
}

void TTremloThread::SendCommand(std::int32_t address) {
    try {
        std::optional<TTremloCmd>& pending = m_pending.at(std::size_t(address));
        if (!pending)
            pending = GetCmd(address);
        std::int16_t opened = 0;
        OleCheck(m_comm->GetOpened(&opened));
        if (!opened)
            return;
        const std::size_t length = BuildFrame(*pending, m_buffer);
        if (length == 0)
            throw std::invalid_argument("command has no frame");
        std::int16_t ok = 0;
        OleCheck(m_comm->Write(m_buffer.data(), std::int32_t(length), &ok));
        m_sentAt = std::chrono::steady_clock::now();
        if (ok)
            m_stats->BytesOut(length);
        else
            SendDebugMessage(kDebugWriteFailed, "Write on COM-port failed!", 0);
        const ITremloLineOwner& owner = m_port.Owner();
        if (owner.LogEnabled())
            WriteLog(owner.LogPath(), "Передано " + BytesToHex(m_buffer.data(), length) + " (" +
                                          std::to_string(length) + " байт)");
    } catch (...) {
        WriteDriverLog("TTremloThread.SendCommand: Exception");
    }
}

bool TTremloThread::ReceiveMessage(std::int32_t address) {
    try {
        std::optional<TTremloCmd>& pending = m_pending.at(std::size_t(address));
        std::int16_t opened = 0;
        OleCheck(m_comm->GetOpened(&opened));
        if (!opened)
            return false;
        std::int32_t count = 0;
        std::int16_t ok = 0;
        OleCheck(m_comm->Read(m_buffer.data(), std::int32_t(tremlo_frame::kMaxRead), &count, &ok));
        const std::size_t got =
            count > 0 ? std::min(std::size_t(count), tremlo_frame::kMaxRead) : std::size_t(0);
        m_stats->BytesIn(got);
        const ITremloLineOwner& owner = m_port.Owner();
        if (owner.LogEnabled() && got > 0)
            WriteLog(owner.LogPath(), "Принято  " + BytesToHex(m_buffer.data(), got) + " (" +
                                          std::to_string(got) + " байт)");
        const std::span<const std::uint8_t> reply(m_buffer.data(), got);
        if (!ValidateReply(reply, pending ? &*pending : nullptr))
            return false;
        pending.reset();
        m_stats->Panel(address).Reply(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - m_sentAt));
        if (m_onMessage)
            m_onMessage(reply);
        return true;
    } catch (...) {
        WriteDriverLog("TTremloThread.ReceiveMessage: Exception");
        return false;
    }
}

const std::optional<TTremloCmd>& TTremloThread::Pending(std::int32_t address) const {
    return IsPanelAddress(address) ? m_pending[std::size_t(address)] : kNoCommand;
}

tremlo_line::PassTimes TTremloThread::PassTimes() const {
    tremlo_line::PassTimes times;
    times.Count = m_stats->Passes();
    times.Total = m_stats->TotalPassTime();
    times.Last = m_stats->LastPassTime();
    times.Max = m_stats->SlowestPassTime();
    return times;
}

void TTremloThread::ExecuteEx() {
    while (CheckSuspended() && !m_stopEvent.WaitFor(tremlo_line::kPassWait) && !Terminated()) {
        try {
            if (!m_active)
                continue;
            std::lock_guard guard(m_lock);
            // SetActive(false) may have run while this thread waited for the
            // lock: a pass then would only count the panels as silent.
            if (m_active)
                RunPass();
        } catch (...) {
            WriteDriverLog("TTremloThread.ExecuteEx: Exception");
        }
    }
}

void TTremloThread::RunPass() {
    const auto started = std::chrono::steady_clock::now();
    const ITremloLineOwner& owner = m_port.Owner();
    for (const auto& panel : m_port.PanelList()) {
        const std::int32_t address = panel->Address;
        SendCommand(address);
        if (ReceiveMessage(address)) {
            panel->SetLinkState(3);
            continue;
        }
        m_stats->Panel(address).Silence();
        --panel->AnswerCounter;
        const std::string addressText = std::to_string(address);
        WriteLog(owner.LogPath(), "TTremloThread.ExecuteEx: No answer from panel " + addressText +
                                      " Errcnt=" + std::to_string(panel->AnswerCounter));
        if (panel->AnswerCounter < 1) {
            panel->SetLinkState(2);
            if (IsPanelAddress(address))
                m_pending[std::size_t(address)].reset();
            WriteLog(owner.LogPath(), "TTremloThread.ExecuteEx: Panel " + addressText + " offline");
        }
    }
    const auto ended = std::chrono::steady_clock::now();
    m_stats->Pass(ended - started, ended, tremlo_line::NowDateTime());
}

// --------------------------------------------------------- TTremloAnalyseThread

TTremloAnalyseThread::TTremloAnalyseThread(TTremloPortObj& port) : TCOMThread(true), m_port(port) {}

TTremloAnalyseThread::~TTremloAnalyseThread() {
    Stop();
}

bool TTremloAnalyseThread::SetActive(bool on) {
    try {
        // Suspended before Active goes false, and Active true before the
        // resume, so the thread never sees itself inactive yet runnable.
        if (on) {
            {
                std::lock_guard guard(m_stateLock);
                m_active = true;
            }
            Resume();
        } else {
            Suspend();
            {
                std::lock_guard guard(m_stateLock);
                m_active = false;
            }
            m_messages.Wake();
        }
    } catch (...) {
        WriteDriverLog("TTremloAnalyseThread.SetActive: Exception");
    }
    return true;
}

bool TTremloAnalyseThread::Active() const {
    std::lock_guard guard(m_stateLock);
    return m_active;
}

void TTremloAnalyseThread::ExecuteEx() {
    while (CheckSuspended()) {
        try {
            std::optional<TTremloCmd> message;
            {
                // Taking a message is ordered against SetActive(false): once
                // that has returned, no further message is taken.
                std::lock_guard guard(m_stateLock);
                if (!m_active)
                    continue;
                message = m_messages.PopMsg();
            }
            if (message && m_onMessage)
                m_onMessage(*message);
            else
                m_messages.WaitForMessage(tremlo_line::kIdleWait);
        } catch (...) {
            WriteDriverLog("TTremloAnalyseThread.ExecuteEx: Exception");
        }
    }
}
