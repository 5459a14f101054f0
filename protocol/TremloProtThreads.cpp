#include "protocol/TremloProtThreads.h"

#include <algorithm>
#include <cstring>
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
#include "support/FaultPoint.h"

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
// Reads of a full buffer spent on stray input before a request at most, so
// a line that never stops talking cannot hold the pass.
constexpr int kMostDrainReads = 256;
// A port that did not open is tried again after these pauses, doubling.
constexpr std::chrono::milliseconds kFirstOpenRetry{500};
constexpr std::chrono::milliseconds kLastOpenRetry{10000};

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
    m_commLine = m_comm.As<ICommLine>();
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
        m_openRetry = kFirstOpenRetry;
        const bool opened = OpenPort();
        m_portDown = !opened;
        if (!opened)
            m_nextOpen = std::chrono::steady_clock::now() + m_openRetry;
        m_stats->SetPortState(opened ? tremlo_line::PortState::Open : tremlo_line::PortState::Down);
        Resume();
        return opened;
    } catch (...) {
        WriteDriverLog("TTremloThread.SetActive: Exception");
        return false;
    }
}

bool TTremloThread::OpenPort() {
    OleCheck(m_comm->SetPort(m_settings.PortNumber));
    OleCheck(m_comm->SetBaudRate(m_settings.BaudRate));
    OleCheck(m_comm->SetDataBits(m_settings.DataBits));
    OleCheck(m_comm->SetParity(m_settings.ParityBits));
    OleCheck(m_comm->SetStopBits(m_settings.StopBits));
    SetReadTimeOuts(m_settings.ReadInterval, m_settings.ReadTotalMultiplier,
                    m_settings.ReadTotalConstant);
    // A stale "access denied" of this thread must not fail a good open.
    SetLastError(0);
    OleCheck(m_comm->SetOpened(-1));
    const std::uint32_t lastError = GetLastError();
    std::int32_t status = 0;
    OleCheck(m_comm->GetStatus(&status));
    const bool opened = lastError != kErrorAccessDenied && status == kStatusOpened;
    if (!opened)
        OleCheck(m_comm->SetOpened(0));
    return opened;
}

void TTremloThread::WatchPort() {
    const std::string port = "Port " + std::to_string(m_settings.PortNumber);
    std::int16_t opened = 0;
    OleCheck(m_comm->GetOpened(&opened));
    if (!opened) {
        // Not opened at activation (missing, or held by another process):
        // tried again, less often the longer it stays away.
        const auto now = std::chrono::steady_clock::now();
        if (now < m_nextOpen)
            return;
        if (!OpenPort()) {
            m_openRetry = std::min(m_openRetry * 2, kLastOpenRetry);
            m_nextOpen = now + m_openRetry;
            return;
        }
        m_portDown = false;
        m_stats->SetPortState(tremlo_line::PortState::Open);
        WriteDriverLog("TTremloThread.ExecuteEx: " + port + " opened");
        return;
    }
    // Open, but the device may have gone (a USB adapter pulled); the
    // component opens it again by itself when it comes back.
    std::int32_t status = 0;
    OleCheck(m_comm->GetStatus(&status));
    const bool connected = status == kStatusOpened;
    if (connected == !m_portDown)
        return;
    m_portDown = !connected;
    m_stats->SetPortState(connected ? tremlo_line::PortState::Open : tremlo_line::PortState::Down);
    if (!connected)
        m_stats->PortLost();
    WriteDriverLog("TTremloThread.ExecuteEx: " + port + (connected ? " back" : " lost"));
}

std::optional<TTremloCmd> TTremloThread::GetCmd(std::int32_t address) {
    std::vector<TKorvathCmd> queued;
    while (std::optional<TKorvathCmd> command = m_commands.GetCmd(address))
        queued.push_back(*command);

    TTremloCmd cmd{};
    cmd.Address = static_cast<std::uint8_t>(address);
    if (queued.empty()) {
        try {
            support::fault_point::Hit("TTremloThread.GetCmd");
            cmd.Code = tremlo_frame::kCmdStatusRequest;
            cmd.Length = 0;
            return cmd;
        } catch (...) {
            WriteDriverLog("TTremloThread.GetCmd: Exception");
            return std::nullopt;
        }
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
        // Without a command (its failure is logged) the panel is asked
        // again at the next pass.
        if (!opened || !pending)
            return;
        // Whatever waits now is no answer to this request: a reply that came
        // after its slot, or noise. Read after the request, it would be taken
        // for this panel's answer.
        DiscardInput(address);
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

void TTremloThread::DiscardInput(std::int32_t address) {
    std::size_t discarded = 0;
    if (m_commLine) {
        std::int32_t count = 0;
        OleCheck(
            m_commLine->PurgeInput(m_buffer.data(), std::int32_t(tremlo_frame::kMaxRead), &count));
        discarded = count > 0 ? std::size_t(count) : 0;
    } else {
        // A component without ICommLine: read what is there under time-outs
        // that do not wait (Windows' MAXDWORD interval, no totals), then give
        // the line its own time-outs back.
        SetReadTimeOuts(-1, 0, 0);
        try {
            std::uint8_t scratch[tremlo_frame::kMaxRead];
            for (int reads = 0; reads < kMostDrainReads; ++reads) {
                std::int32_t count = 0;
                std::int16_t ok = 0;
                OleCheck(m_comm->Read(scratch, std::int32_t(sizeof scratch), &count, &ok));
                if (count <= 0)
                    break;
                const std::size_t n = std::min(std::size_t(count), sizeof scratch);
                if (discarded < tremlo_frame::kMaxRead)
                    std::memcpy(m_buffer.data() + discarded, scratch,
                                std::min(n, tremlo_frame::kMaxRead - discarded));
                discarded += n;
            }
        } catch (...) {
            SetReadTimeOuts(m_settings.ReadInterval, m_settings.ReadTotalMultiplier,
                            m_settings.ReadTotalConstant);
            throw;
        }
        SetReadTimeOuts(m_settings.ReadInterval, m_settings.ReadTotalMultiplier,
                        m_settings.ReadTotalConstant);
    }
    if (discarded == 0)
        return;
    m_stats->BytesIn(discarded);
    m_stats->Panel(address).LateBytes(discarded);
    const ITremloLineOwner& owner = m_port.Owner();
    if (owner.LogEnabled()) {
        const std::size_t shown = std::min(discarded, tremlo_frame::kMaxRead);
        WriteLog(owner.LogPath(), "Отброшено " + BytesToHex(m_buffer.data(), shown) + " (" +
                                      std::to_string(discarded) + " байт)");
    }
}

void TTremloThread::SetReadTimeOuts(std::int32_t interval, std::int32_t multiplier,
                                    std::int32_t constant) {
    ComPtr<ICommTimeOuts> timeOuts;
    OleCheck(m_comm->GetTimeOuts(timeOuts.GetAddressOf()));
    OleCheck(timeOuts->SetReadInterval(interval));
    OleCheck(timeOuts->SetReadTotalMultiplier(multiplier));
    OleCheck(timeOuts->SetReadTotalConstant(constant));
}

std::size_t TTremloThread::ReadBytes(std::size_t at, std::size_t count) {
    std::int32_t got = 0;
    std::int16_t ok = 0;
    OleCheck(m_comm->Read(m_buffer.data() + at, std::int32_t(count), &got, &ok));
    return got > 0 ? std::min(std::size_t(got), count) : std::size_t(0);
}

std::size_t TTremloThread::ReadFrame() {
    using namespace tremlo_frame;
    // The header first: it says how much more belongs to the reply, so the
    // read can end the moment the reply is complete instead of waiting for
    // the line to go quiet.
    std::size_t got = ReadBytes(0, kHeaderSize);
    if (got < kHeaderSize)
        return got;
    const std::uint8_t length = m_buffer[2];
    if (m_buffer[0] != kStart || !IsAcceptedReplyLength(length)) {
        // Not the start of a reply: take everything up to the line going
        // quiet, so it is logged as one piece and not left for the next slot.
        return got + ReadBytes(got, kMaxRead - got);
    }
    const std::size_t rest = length + kFrameOverhead - kHeaderSize;
    return got + ReadBytes(got, rest);
}

bool TTremloThread::ReceiveMessage(std::int32_t address) {
    try {
        std::optional<TTremloCmd>& pending = m_pending.at(std::size_t(address));
        std::int16_t opened = 0;
        OleCheck(m_comm->GetOpened(&opened));
        if (!opened)
            return false;
        const std::size_t got = ReadFrame();
        m_stats->BytesIn(got);
        const ITremloLineOwner& owner = m_port.Owner();
        if (owner.LogEnabled() && got > 0)
            WriteLog(owner.LogPath(), "Принято  " + BytesToHex(m_buffer.data(), got) + " (" +
                                          std::to_string(got) + " байт)");
        const std::span<const std::uint8_t> reply(m_buffer.data(), got);
        ReplyCheck check = CheckReply(reply, pending ? &*pending : nullptr);
        if (check == ReplyCheck::Valid && m_buffer[3] != address) {
            // Another panel's answer, late or misaddressed: analysed, it
            // would be credited to a panel that was not asked.
            check = ReplyCheck::BadAddress;
            WriteLog(owner.LogPath(), "TTremloThread.ReceiveMessage: Reply from panel " +
                                          std::to_string(m_buffer[3]) + " to panel " +
                                          std::to_string(address) + " ignored");
        }
        if (check != ReplyCheck::Valid) {
            CountRejected(address, check);
            return false;
        }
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

void TTremloThread::CountRejected(std::int32_t address, ReplyCheck check) {
    using tremlo_line::RejectCause;
    tremlo_line::TPanelStats& panel = m_stats->Panel(address);
    switch (check) {
    case ReplyCheck::BadCheckSum:
        panel.Rejected(RejectCause::CheckSum);
        break;
    case ReplyCheck::BadLength:
        panel.Rejected(RejectCause::Length);
        break;
    case ReplyCheck::BadCode:
    case ReplyCheck::NotTheAnswer:
        panel.Rejected(RejectCause::Code);
        break;
    case ReplyCheck::BadAddress:
        panel.Rejected(RejectCause::ForeignAddress);
        break;
    case ReplyCheck::Valid:
    case ReplyCheck::NoFrame:
        break;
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
            if (!m_active)
                continue;
            WatchPort();
            RunPass();
            // The component may have found the device again during the pass.
            WatchPort();
        } catch (...) {
            WriteDriverLog("TTremloThread.ExecuteEx: Exception");
        }
    }
}

void TTremloThread::RunPass() {
    const auto started = std::chrono::steady_clock::now();
    const ITremloLineOwner& owner = m_port.Owner();
    // With the port down nothing goes out: the panels still fall silent for
    // the driver, but the round is neither a pass nor a silence in the
    // line's figures, which count the time the port is down instead.
    const bool down = m_portDown;
    for (const auto& panel : m_port.PanelList()) {
        const std::int32_t address = panel->Address;
        SendCommand(address);
        if (ReceiveMessage(address)) {
            panel->SetLinkState(3);
            continue;
        }
        if (!down)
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
    if (down)
        m_stats->RoundWhilePortDown(ended, tremlo_line::NowDateTime());
    else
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

bool TTremloAnalyseThread::WaitUntilDrained(std::chrono::milliseconds limit) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard guard(m_stateLock);
            if (std::this_thread::get_id() == m_analysisThread)
                return false;
            if (!m_inHand && m_messages.Count() == 0)
                return true;
            if (!m_active)
                return false; // nothing will take them
        }
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void TTremloAnalyseThread::ExecuteEx() {
    {
        std::lock_guard guard(m_stateLock);
        m_analysisThread = std::this_thread::get_id();
    }
    while (CheckSuspended()) {
        try {
            support::fault_point::Hit("TTremloAnalyseThread.Take");
            std::optional<TTremloCmd> message;
            {
                // Taking a message is ordered against SetActive(false): once
                // that has returned, no further message is taken.
                std::lock_guard guard(m_stateLock);
                if (!m_active)
                    continue;
                message = m_messages.PopMsg();
                m_inHand = message.has_value();
            }
            if (message && m_onMessage) {
                try {
                    m_onMessage(*message);
                } catch (...) {
                    std::lock_guard guard(m_stateLock);
                    m_inHand = false;
                    throw;
                }
            } else {
                m_messages.WaitForMessage(tremlo_line::kIdleWait);
            }
            std::lock_guard guard(m_stateLock);
            m_inHand = false;
        } catch (...) {
            WriteDriverLog("TTremloAnalyseThread.ExecuteEx: Exception");
        }
    }
}
