/*
 * Runs the platform side of one serial line. Initialize and Reload read the driver object's
 * serial-port child, panels and perimeters from the configuration into m_index and create the port
 * object; Restore starts its polling and analysis threads, and Wait stops them and marks every
 * indexed object lost. The analysis thread delivers each message to OnNewDeviceMsg, which, inside
 * one platform write batch, applies either a panel link-state change or a status reply in a fixed
 * order: sensor armed bits, zone aggregates, sensor alarms and faults, deferred zone restores,
 * then the panel's status byte. State words live in m_index and are mirrored to platform objects
 * through ShowState, while events go to the platform's event journal. Operator arm and disarm
 * requests are checked against the indexed state before they are queued for the polling thread.
 */
#include "runtime/TremloInt.h"

#include <sys/stat.h>

#include <string_view>

#include "com/Bstr.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "config/ConfigLookups.h"
#include "host/ConfiguratorCommand.h"
#include "host/PlatformBatch.h"
#include "protocol/LineDateTime.h"
#include "runtime/SensorAlarmRule.h"
#include "support/DriverLog.h"
#include "support/HostPaths.h"
#include "support/IniFile.h"
#include "support/LocaleFormat.h"

namespace {

// Configuration the run time reads.
constexpr std::int32_t kSerialPortType = 42;
// These kinds select the driver object's panels folder, its perimeters folder and each perimeter's
// member links.
constexpr std::int32_t kPanelsFolderKind = 6;
constexpr std::int32_t kPerimetersFolderKind = 7;
constexpr std::int32_t kPerimeterMemberKind = 5;

// Events of the driver object, the panels, sensors and zones.
constexpr std::int32_t evPanelOffline = 4;
constexpr std::int32_t evRestored = 5; // also: armed / panel answering
constexpr std::int32_t evAlarm2 = 6;
constexpr std::int32_t evAlarm = 7;
constexpr std::int32_t evPortFailed = 15;
constexpr std::int32_t evDisarmed = 16;
constexpr std::int32_t evFault = 18;
constexpr std::int32_t evArmRequest = 34;
constexpr std::int32_t evDisarmRequest = 35;
constexpr std::int32_t evPartlyArmed = 36;
constexpr std::int32_t evCondition1 = 37; // 37, 39, 41, 43, 45 begin; 38 ... 46 end
constexpr std::int32_t evCondition6Normal = 47;
constexpr std::int32_t evCondition6Active = 48;

// State codes shown for panels, and for sensors whose armed state changed.
constexpr std::int32_t stPanelTrouble = 5;
// The normal panel state shares its code with stArmed, and this is also the code MapState gives
// event 5.
constexpr std::int32_t stPanelNormal = 34;
constexpr std::int32_t stArmed = 34;
constexpr std::int32_t stDisarmed = 3;

// Link state of an object whose equipment is lost.
constexpr std::int32_t kLinkLost = 2;

// Panel-event types: link states 2 and 3, then status-byte bit k set (8 + 2k)
// or clear (9 + 2k).
constexpr std::int32_t ptOffline = 2;
constexpr std::int32_t ptAnswering = 3;
constexpr std::int32_t ptCondition6Set = 18;
constexpr std::int32_t ptCondition6Clear = 19;

constexpr const char* kCommonSettings = "Common Settings";
constexpr const char* kEnableLog = "EnableLog";

// Only conditions 1 to 5 keep a restored panel in trouble; condition 6 is reported the other way
// round in PanelEvent, where a set bit means normal.
constexpr std::uint32_t pfConditions1to5 =
    pfCondition1 | pfCondition2 | pfCondition3 | pfCondition4 | pfCondition5;

// For example, flags that include pfCondition3 give stPanelTrouble (5); flags with none of
// conditions 1 to 5 give stPanelNormal (34).
std::int32_t PanelRestoreCode(std::uint32_t flags) {
    return (flags & pfConditions1to5) ? stPanelTrouble : stPanelNormal;
}

// The event that goes with a zone's (or perimeter's) aggregate armed state.
std::int32_t ArmEventOf(std::uint32_t flags) {
    // Armed together with mixed gives evPartlyArmed, armed alone gives evRestored, and anything
    // without sfArmed gives evDisarmed, even when sfMixed is set.
    if ((flags & sfArmed) && (flags & sfMixed))
        return evPartlyArmed;
    return (flags & sfArmed) ? evRestored : evDisarmed;
}

// Reinterprets the index's signed state as an unsigned bit word, keeping every bit.
std::uint32_t WordOf(std::int32_t state) {
    return static_cast<std::uint32_t>(state);
}

// The event whose state an object in this condition shows: an alarm before a
// second alarm before a fault, which count only while (partly) armed; else
// its armed state.
std::int32_t ConditionEventOf(std::uint32_t flags) {
    // A mixed (partly armed) object counts as armed here, so its alarms and faults are shown.
    if (flags & (sfArmed | sfMixed)) {
        if (flags & sfAlarm)
            return evAlarm;
        if (flags & sfAlarm2)
            return evAlarm2;
        if (flags & sfFault)
            return evFault;
    }
    return ArmEventOf(flags);
}

ComPtr<IKSubDeviceListSorter> NewSorter() {
    ComPtr<IKSubDeviceListSorter> sorter;
    OleCheck(CoCreateInstance(CLSID_KSubDeviceListSorter, nullptr, CLSCTX_INPROC_SERVER,
                              IKSubDeviceListSorter::iid, sorter.GetVoidAddressOf()));
    return sorter;
}

void ReadPortObject(IKSubDevice* port, TSerialSettings& settings) {
    OleCheck(port->GetNumber(&settings.PortNumber));
    ComPtr<IKPropertyBag> bag;
    OleCheck(port->GetProperties(bag.GetAddressOf()));
    if (!bag)
        throw EOleException(E_POINTER, "Serial port object without properties");
    // Each property is read with its DefaultSerialSettings value passed as the default.
    const auto read = [&](const char* name, std::int32_t defaultValue, std::int32_t& field) {
        const BString property(name);
        OleCheck(bag->ReadInt(property.get(), defaultValue, &field));
    };
    const TSerialSettings& defaults = DefaultSerialSettings;
    read("BaudRate", defaults.BaudRate, settings.BaudRate);
    read("DataBits", defaults.DataBits, settings.DataBits);
    read("ParityBits", defaults.ParityBits, settings.ParityBits);
    read("StopBits", defaults.StopBits, settings.StopBits);
    read("ReadInterval", defaults.ReadInterval, settings.ReadInterval);
    read("ReadTotalMultiplier", defaults.ReadTotalMultiplier, settings.ReadTotalMultiplier);
    read("ReadTotalConstant", defaults.ReadTotalConstant, settings.ReadTotalConstant);
}

// The 4-bit code of sensor s of a line in a status reply.
std::uint32_t SensorCode(const TTremloCmd& msg, std::int32_t line, std::int32_t sensor) {
    const std::size_t offset = line == 1 ? 0 : tremlo_frame::kStatusLineBytes;
    const std::uint8_t byte = msg.Data[offset + std::size_t(sensor / 2)];
    return sensor % 2 == 0 ? (byte & 0x0Fu) : (byte >> 4);
}

} // namespace

// Gives the state code an object of this kind shows for an event. Panels know events 1, 4 and 5,
// and the other kinds 1 to 4 share one table. Any other kind or event gives 0; for example, event
// 36 (evPartlyArmed) gives 48 for kinds 1 to 4 but 0 for a panel.
std::int32_t MapState(std::int32_t kind, std::int32_t event) {
    if (kind == okPanel) {
        switch (event) {
        case 1:
            return 4;
        case 4:
            return 5;
        case 5:
            return 34;
        default:
            return 0;
        }
    }
    if (kind < 1 || kind > 4)
        return 0;
    switch (event) {
    case 5:
        return 34;
    case 6:
        return 49;
    case 7:
    case 14:
        return 4;
    case 16:
        return 3;
    case 17:
        return 33;
    case 18:
        return 5;
    case 36:
        return 48;
    default:
        return 0;
    }
}

// Replaces slashes, control characters and DEL with '_', turns each ".." pair into a single '_',
// and replaces a leading dot. For example, "a/../b" becomes "a___b", ".x" becomes "_x", and "..."
// becomes "_.".
std::string SafeFileName(const std::string& name) {
    std::string safe;
    safe.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) {
            safe += '_';
        } else if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') {
            safe += '_';
            ++i;
        } else {
            safe += static_cast<char>(c);
        }
    }
    if (!safe.empty() && safe[0] == '.')
        safe[0] = '_';
    return safe;
}

TTremloInt::~TTremloInt() {
    // The line's threads call back into this object: they end first.
    Unload();
}

// ---------------------------------------------------------------- platform calls

HRESULT TTremloInt::Initialize(std::int32_t objectId, std::int32_t initParam,
                               IUnknown* deviceClass) {
    return ComGuard([&] {
        // This is the log path until InitSettingsFile derives one from the driver object's name
        // during Load.
        m_logPath = "Tremlo.log";
        InitializeBase(objectId, initParam, deviceClass);
        // A fresh run time: no port object yet and an empty index.
        Unload();
        m_index.Clear();
        m_driverObject = nullptr;
        // Load reads the driver object's children, name and port settings through this object, so
        // it must be found before Load runs.
        OleCheck(Directory()->FindConfigObject(ObjectId, m_driverObject.GetAddressOf()));
        Load();
    });
}

HRESULT TTremloInt::Finalize() {
    return ComGuard([&] {
        Unload();
        m_driverObject = nullptr;
        m_index.Clear();
    });
}

HRESULT TTremloInt::ExecuteCommand(std::int32_t objectId, std::int32_t command,
                                   std::int32_t parameter, std::int32_t, std::int32_t, std::int32_t,
                                   std::int16_t* result) {
    return ComGuard([&] {
        *RequireResult(result) = 0;
        switch (command) {
        case 0:
            // Only command 0 with parameter 0 runs the configurator; its result replaces the 0
            // written above.
            if (parameter == 0)
                *result = ExecuteConfiguratorCommand(DeviceClass, ConfigContext);
            break;
        // These are arm and disarm requests; HostCommand queues a wire command only for 6 and 13,
        // while 27 only posts the request event.
        case 6:
        case 13:
        case 27:
            HostCommand(objectId, command, parameter, result);
            break;
        default:
            break;
        }
    });
}

HRESULT TTremloInt::Restore() {
    return ComGuard([&] { DoRestore(); });
}

HRESULT TTremloInt::Wait() {
    return ComGuard([&] { DoWait(); });
}

HRESULT TTremloInt::GetName(BSTR* name) {
    return ComGuard([&] { *RequireResult(name) = AllocBstr(std::string_view(kName)); });
}

// The reserved entries accept any argument and do nothing.
HRESULT TTremloInt::Reserved8(std::int32_t) {
    return S_OK;
}

HRESULT TTremloInt::Reserved9(std::int32_t, std::int32_t) {
    return S_OK;
}

// The order matters: Wait stops the threads and marks the objects lost, Unload destroys the port
// object, Load rebuilds it and the index from the configuration, and Restore restarts the threads.
HRESULT TTremloInt::Reload() {
    return ComGuard([&] {
        DoWait();
        Unload();
        Load();
        DoRestore();
    });
}

// A negative index state, as for an unknown object, is shown as 0.
std::int32_t TTremloInt::StateOf(int address, int kind, int number) const {
    const std::int32_t state = m_index.StateOf(address, kind, number);
    return state < 0 ? 0 : state;
}

std::int32_t TTremloInt::ZoneOf(int address, int line, int sensor) const {
    return m_index.ZoneOf(address, line, sensor);
}

// ---------------------------------------------------------------- settings file

void TTremloInt::InitSettingsFile(const std::string& name) {
    const std::string dir = support::HostDirectory();
    // The log file and the ini file share one sanitized base name inside the host directory.
    const std::string fileName = SafeFileName(name);
    m_logPath = dir + fileName + ".log";
    m_iniPath = dir + fileName + ".ini";
    struct stat info {};
    if (::lstat(m_iniPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        WriteDriverLog("TTremloInt.InitSettingsFile: " + m_iniPath +
                       " is a symbolic link; the settings file is neither read nor written");
    support::IniFile ini(m_iniPath);
    // A missing key reads as 0, which leaves logging off.
    m_logEnabled = ini.ReadInteger(kCommonSettings, kEnableLog, 0) != 0;
    // A new file shows the switch.
    if (!m_logEnabled)
        ini.WriteInteger(kCommonSettings, kEnableLog, 0);
}

// ---------------------------------------------------------------- loading

TSerialSettings TTremloInt::FindSerialSettings(IKSubDevice* driverObject) {
    if (!driverObject)
        throw EOleException(E_POINTER, "No driver object");
    TSerialSettings primary{};
    TSerialSettings secondary{};
    ComPtr<IKUnknownList> children;
    OleCheck(driverObject->GetChildren(children.GetAddressOf()));
    const std::int32_t count = config::ListCount(children.Get());
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IKSubDevice> child = config::ListItemAsSubDevice(children.Get(), i);
        if (!child)
            continue;
        std::int32_t type = 0;
        OleCheck(child->GetType(&type));
        if (type != kSerialPortType)
            continue;
        // A port number of 0 means no port has been read yet. A port that itself reports number 0
        // is therefore read again into primary by the next port object.
        if (primary.PortNumber == 0) {
            ReadPortObject(child.Get(), primary);
        } else {
            // A driver serves one line: a second port is read, then ignored.
            ReadPortObject(child.Get(), secondary);
            break;
        }
    }
    return primary;
}

void TTremloInt::Load() {
    try {
        // One view of the configuration for the whole index.
        const TPlatformBatch batch(CoreOrNone().Get(), TPlatformBatch::Mode::Read);
        // If the driver object is missing, the exception is logged below and m_portObj stays
        // empty, so DoRestore starts no threads.
        const TSerialSettings settings = FindSerialSettings(m_driverObject.Get());
        BString name;
        OleCheck(m_driverObject->GetName(name.Out()));
        InitSettingsFile(name.utf8());
        m_portObj = std::make_unique<TTremloPortObj>(settings, *this);
        // OnNewDeviceMsg is called on the analysis thread, and the callback is set before any
        // panel is added to the port object.
        m_portObj->AnalyseThread().SetOnMessage(
            [this](const TTremloCmd& msg) { OnNewDeviceMsg(msg); });
        // The index is cleared again here, so an earlier partial load leaves nothing behind.
        m_index.Clear();
        LoadPanels();
        LoadPerimeters();
    } catch (...) {
        WriteDriverLog("TTremloInt.Load: Exception");
    }
    // Publishing runs whether or not the load succeeded.
    PublishLineDiag();
}

void TTremloInt::LoadPanels() {
    try {
        ComPtr<IKUnknownList> panels =
            config::GetChildListByType(m_driverObject.Get(), kPanelsFolderKind);
        const std::int32_t count = config::ListCount(panels.Get());
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IKSubDevice> panel = config::ListItemAsSubDevice(panels.Get(), i);
            if (!panel)
                continue;
            std::int32_t address = -1;
            OleCheck(panel->GetNumber(&address));
            // Only addresses 0 to kPanelCount - 1 are polled and indexed.
            if (address < 0 || address >= kPanelCount)
                continue;
            m_portObj->AddPanel(address);
            auto record = std::make_unique<TPanelIdx>();
            record->Create(panel.Get());
            m_index.SetPanel(address, std::move(record));
        }
    } catch (...) {
        WriteDriverLog("TTremloInt.LoadPanels: Exception");
    }
}

void TTremloInt::LoadPerimeters() {
    try {
        ComPtr<IKUnknownList> perimeters =
            config::GetChildListByType(m_driverObject.Get(), kPerimetersFolderKind);
        const std::int32_t count = config::ListCount(perimeters.Get());
        const BString armedName("Armed");
        const BString numberName("Number");
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IKSubDevice> object = config::ListItemAsSubDevice(perimeters.Get(), i);
            if (!object)
                continue;
            std::int32_t number = -1;
            OleCheck(object->GetNumber(&number));
            // Perimeters are numbered from 1 to kPerimeterCount; any other number is skipped.
            if (number < 1 || number > kPerimeterCount)
                continue;
            // In the index before anything of it is read: a perimeter whose
            // state cannot be read is still known by its number and key.
            m_index.SetPerimeter(number, std::make_unique<TPerimIdx>());
            TPerimIdx& record = *m_index.Perimeter(number);
            OleCheck(object->GetId(&record.Key));
            const std::int32_t key = record.Key;
            ComPtr<IKPropertyBag> bag;
            OleCheck(StateOfObject(object)->GetProperties(bag.GetAddressOf()));
            // If there is no bag or no Armed property, the default -1 stays, and because any
            // nonzero value sets State, such a perimeter starts out armed.
            std::int16_t armed = -1;
            if (bag)
                OleCheck(bag->ReadBool(armedName.get(), -1, &armed));
            if (armed != 0)
                record.State.Set(1);

            ComPtr<IUnknown> links;
            OleCheck(object->GetChildrenForSort(links.GetAddressOf()));
            // The member links are sorted by their Number property before the members are listed
            // and added.
            OleCheck(NewSorter()->SortKindByProperty(links.Get(), kPerimeterMemberKind,
                                                     numberName.get(), -1));
            ComPtr<IKUnknownList> members;
            OleCheck(object->GetChildrenOfKind(kPerimeterMemberKind, members.GetAddressOf()));
            const std::int32_t memberCount = config::ListCount(members.Get());
            for (std::int32_t m = 0; m < memberCount; ++m) {
                ComPtr<IKSubDevice> member = config::ListItemAsSubDevice(members.Get(), m);
                if (!member)
                    continue;
                std::int32_t memberId = 0;
                OleCheck(member->GetId(&memberId));
                // A member that is not a loaded sensor is skipped.
                m_index.AddSensorToPerimeter(key, memberId);
            }
        }
    } catch (...) {
        WriteDriverLog("TTremloInt.LoadPerimeters: Exception");
    }
}

void TTremloInt::Unload() {
    try {
        {
            std::lock_guard guard(m_diagLock);
            // The diagnostic view is cleared under its own lock, before the port object is
            // destroyed.
            m_diagView = {};
        }
        m_portObj.reset();
    } catch (...) {
        WriteDriverLog("TTremloInt.Unload: Exception");
    }
}

// ---------------------------------------------------------------- line control

void TTremloInt::DoRestore() {
    try {
        if (m_portObj) {
            // The analysis thread runs also when the port did not open: the
            // line keeps trying it, and meanwhile its panels must show offline.
            const bool opened = m_portObj->PollThread().SetActive(true);
            const bool analysing = m_portObj->AnalyseThread().SetActive(true);
            // A port that fails to open, or a thread that fails to start, posts evPortFailed on
            // the driver object, because id 0 makes ReportEvent use the driver object's id.
            if (!opened || !analysing)
                ReportEvent(0, evPortFailed, tremlo_line::NowDateTime(), -1.0, nullptr);
        }
        // Every perimeter with a positive key has its platform state reset; perimeters without a
        // key are skipped.
        for (std::int32_t number = 1; number <= kPerimeterCount; ++number) {
            const TPerimIdx* perimeter = m_index.Perimeter(number);
            if (!perimeter || perimeter->Key <= 0)
                continue;
            if (ComPtr<IKSubDevice> object = FindObject(perimeter->Key))
                OleCheck(StateOfObject(object)->ResetState());
        }
    } catch (...) {
        WriteDriverLog("TTremloInt.Restore: Exception");
    }
}

void TTremloInt::DoWait() {
    try {
        if (m_portObj) {
            // Polling stops first, so no new replies arrive while the received ones are analysed.
            m_portObj->PollThread().SetActive(false);
            // Replies the line has received are analysed before its objects
            // are marked lost; a platform that does not answer holds the
            // stop no longer than this.
            m_portObj->AnalyseThread().WaitUntilDrained(std::chrono::seconds(3));
            m_portObj->AnalyseThread().SetActive(false);
        }
        // All lost marks of all panels reach the platform in one write batch.
        const TPlatformBatch batch(CoreOrNone().Get(), TPlatformBatch::Mode::Write);
        for (std::int32_t address = 0; address < kPanelCount; ++address) {
            if (!m_index.PanelExists(address))
                continue;
            // Sensors and zones are marked first, then the panel itself, whose item is its own
            // address.
            MarkPanelLost(address);
            MarkLost(address, okPanel, address);
        }
    } catch (...) {
        WriteDriverLog("TTremloInt.Wait: Exception");
    }
}

// ---------------------------------------------------------------- operator commands

void TTremloInt::HostCommand(std::int32_t objectId, std::int32_t command, std::int32_t parameter,
                             std::int16_t* result) {
    // The platform object id is mapped to its panel address, kind, item and current state word.
    const TKeySearch found = m_index.FindByKey(objectId);
    if (found.Kind == okNotFound)
        return;
    const std::uint32_t word = WordOf(found.State);
    const bool known = (word & sfKnown) != 0;
    bool accepted = false;
    if (parameter == 1) // arm: not yet fully armed
        accepted = known && (word & (::sfArmed | sfMixed)) != ::sfArmed;
    else if (parameter == 2) // disarm: at least partly armed
        accepted = known && (word & (::sfArmed | sfMixed)) != 0;
    // A request the state makes pointless, an unknown object, or a parameter other than 1 or 2
    // leaves result at 0 and posts nothing. For example, a known word that is armed and mixed
    // accepts both arm and disarm, while armed without mixed accepts only disarm.
    if (!accepted)
        return;
    *result = -1;
    const std::int32_t event = parameter == 1 ? evArmRequest : evDisarmRequest;
    // Command 27 posts the request event but queues nothing for the wire.
    if (command == 6 || command == 13)
        QueueCommand(found.Address, found.Item, found.Kind, parameter);
    ReportEvent(objectId, event, tremlo_line::NowDateTime(), -1.0, nullptr);
}

void TTremloInt::QueueCommand(std::int32_t address, std::int32_t item, std::int32_t kind,
                              std::int32_t action) {
    if (!m_portObj)
        return;
    TKorvathCmd command;
    command.PanelAddress = address;
    // The kind is narrowed to one byte for the wire command.
    command.Kind = static_cast<std::uint8_t>(kind);
    command.Item = item;
    command.Action = action;
    // AddMsg copies the local command into the queue.
    m_portObj->PollThread().Commands().AddMsg(&command);
}

// ---------------------------------------------------------------- message analysis

void TTremloInt::OnNewDeviceMsg(const TTremloCmd& msg) {
    try {
        // The states and events of one message reach the platform together.
        const TPlatformBatch batch(CoreOrNone().Get(), TPlatformBatch::Mode::Write);
        // A link-state change takes precedence over the reply code; replies other than status
        // replies are ignored.
        if (msg.LinkState != 0)
            PanelEvent(msg.Address, msg.LinkState, msg.Time);
        else if (msg.Code == tremlo_frame::kReplyStatus)
            StatusAnalysis(msg);
    } catch (...) {
        WriteDriverLog("TTremloInt.OnNewDeviceMsg: Exception.");
    }
}

void TTremloInt::StatusAnalysis(const TTremloCmd& msg) {
    // A status reply of another length passed the check sums but does not
    // carry the 200 sensor codes and the status byte; its zero-filled rest
    // would read as every sensor disarmed and quiet.
    if (msg.Length != tremlo_frame::kStatusLength)
        return;
    const std::int32_t a = msg.Address;
    const double t = msg.Time;
    const std::uint8_t status = msg.Data[tremlo_frame::kStatusByteOffset];

    m_index.ClearChangeMarks(a, -1);
    // The armed bits of every sensor are applied first, so ZoneFromSensors sees the new armed
    // state of every member before alarms are judged.
    for (std::int32_t s = 0; s < kSensorCount; ++s) {
        ApplyArmed(a, 1, s, SensorCode(msg, 1, s), t);
        ApplyArmed(a, 2, s, SensorCode(msg, 2, s), t);
    }
    for (std::int32_t zone = 1; zone <= kZoneCount; ++zone)
        ZoneFromSensors(a, zone, t);
    // During ApplyAlarms, restore and disarm events are collected per zone and replayed only once
    // all sensors are updated. Because the map is keyed by zone, only the last such sensor of each
    // zone is replayed.
    m_zoneRestores.clear();
    for (std::int32_t s = 0; s < kSensorCount; ++s) {
        // The status byte is packed above the 4-bit code, and ApplyAlarms unpacks it again; for
        // example, code 0x5 with status 0x04 gives 0x405.
        ApplyAlarms(a, 1, s, SensorCode(msg, 1, s) + 256u * status, t);
        ApplyAlarms(a, 2, s, SensorCode(msg, 2, s) + 256u * status, t);
    }
    for (const auto& [zone, restore] : m_zoneRestores)
        ZoneSensorEvent(a, restore.Line, restore.Sensor, restore.Event, t);
    m_zoneRestores.clear();
    // The panel's status is handled after its sensors and zones.
    PanelStatus(a, status, t);
}

void TTremloInt::ApplyArmed(std::int32_t address, std::int32_t line, std::int32_t sensor,
                            std::uint32_t code, double time) {
    const std::int32_t id = m_index.ObjectIdOf(address, line, sensor);
    if (id == 0)
        return;
    const std::uint32_t old = WordOf(m_index.StateOf(address, line, sensor));
    // Any reply makes the sensor known, even when its armed bit is unchanged.
    std::uint32_t word = old | sfKnown;
    if (code & tremlo_frame::kSensorArmed)
        word |= ::sfArmed;
    else
        word &= ~::sfArmed;
    // An unchanged word shows nothing and stores nothing.
    if (word == old)
        return;
    // Back after a loss of the link, only a change of the armed state is
    // news; ApplyAlarms shows what the reply confirms.
    if ((old & sfLost) && !((old ^ word) & ::sfArmed)) {
        m_index.SetStateOf(address, line, sensor, static_cast<std::int32_t>(word));
        return;
    }
    // sfChanged tells ApplyAlarms to post the arm event if nothing else is posted for this sensor.
    word |= sfChanged;
    m_index.SetStateOf(address, line, sensor, static_cast<std::int32_t>(word));
    ShowArmState(id, word, time);
}

void TTremloInt::ApplyAlarms(std::int32_t address, std::int32_t line, std::int32_t sensor,
                             std::uint32_t codeAndStatus, double time) {
    using namespace sensor_alarm;
    const std::int32_t id = m_index.ObjectIdOf(address, line, sensor);
    if (id == 0)
        return;
    const std::uint32_t full = WordOf(m_index.StateOf(address, line, sensor));
    // Only the low byte of flags is compared below; the reported alarm bits and the shown code
    // above it do not count as a change.
    const std::uint32_t old = full & 0xFF;
    const std::uint32_t code = codeAndStatus & 0x0F;
    const std::uint32_t status = (codeAndStatus >> 8) & 0xFF;
    const bool armed = (full & ::sfArmed) != 0;
    const bool back = (full & sfLost) != 0;

    // The alarm bits of this reply, kept for the next one. A disarmed
    // sensor's are not kept: arming it while an alarm holds reports it.
    std::uint32_t reported = 0;
    if (armed && (code & tremlo_frame::kSensorAlarm))
        reported |= kReportedAlarm;
    if (armed && (code & tremlo_frame::kSensorAlarm2))
        reported |= kReportedAlarm2;
    // For example, if the previous reply reported kReportedAlarm and this one reports both bits,
    // only the second alarm is rising, which gives kAlarm2Event (6).
    const std::int32_t rising = RisingEvent(full & kReportedMask, reported);

    std::uint32_t word = sfKnown;
    if (code & tremlo_frame::kSensorFault)
        word |= sfFault;
    if (code & tremlo_frame::kSensorArmed)
        word |= ::sfArmed;
    // Status bits 0 and 1 report a fault of line 1, bits 2 and 3 of line 2.
    if (status & (line == 1 ? 0x03u : 0x0Cu))
        word |= sfFault;
    // The word shows one alarm: the one rising, else the one shown while the
    // reply still reports an alarm.
    if (code & (tremlo_frame::kSensorAlarm | tremlo_frame::kSensorAlarm2))
        word |= old & (sfAlarm | sfAlarm2);
    if (rising != kNoEvent)
        word = (word & ~(sfAlarm | sfAlarm2)) | (rising == evAlarm ? sfAlarm : sfAlarm2);

    bool stored = false;
    const auto raise = [&](std::int32_t event) {
        RaiseSensorEvent(id, address, line, sensor, word | reported, event, time);
        stored = true;
    };
    const auto armEvent = [&] { return (word & ::sfArmed) ? evRestored : evDisarmed; };
    std::int32_t event = 0;
    // Each branch below may raise an event, and a later one overwrites event. The sfChanged branch
    // and the first-reply branch act only when no earlier branch raised anything.
    if (word != old || rising != kNoEvent) {
        if (rising != kNoEvent) {
            event = rising;
            raise(event);
        }
        // A new fault is posted only if the sensor was armed in its stored word.
        if (!(old & sfFault) && (word & sfFault) && armed) {
            event = evFault;
            raise(event);
        }
        // When the last alarm or fault clears, the event follows the armed bit of this reply.
        if ((old & sfAnyAlarm) && !(word & sfAnyAlarm)) {
            event = armEvent();
            raise(event);
        }
        if ((old & sfChanged) && event == 0) {
            event = armEvent();
            raise(event);
        }
        // On the first reply for a sensor with no event, its word is stored and its armed state is
        // shown, but nothing is posted.
        if (!(old & sfKnown) && event == 0) {
            m_index.SetStateOf(address, line, sensor, static_cast<std::int32_t>(word | reported));
            stored = true;
            ShowArmState(id, word, time);
        }
    }
    // Back after a loss of the link with nothing new: the sensor shows what
    // the reply says (which also ends its lost mark), and nothing is posted.
    if (back && !stored)
        if (ComPtr<IKSubDevice> object = FindObject(id))
            ShowState(object, MapState(line, ConditionEventOf(word)), time);
    // Otherwise the word keeps what it shows and only learns this reply's
    // alarm bits: the alarm bits of a disarmed sensor are not remembered, so
    // arming it later does not report an old alarm. Back after a loss, a
    // disarmed sensor's word takes them no more than at any other reply: its
    // zone would otherwise find a fault it was never told of.
    if (back && !stored) {
        const std::uint32_t kept = (word & ::sfArmed) ? word : (word & ~sfAnyAlarm);
        m_index.SetStateOf(address, line, sensor, static_cast<std::int32_t>(kept | reported));
    }
    else if (!stored && (full & kReportedMask) != reported)
        m_index.SetStateOf(address, line, sensor,
                           static_cast<std::int32_t>((full & ~kReportedMask) | reported));
}

void TTremloInt::RaiseSensorEvent(std::int32_t id, std::int32_t address, std::int32_t line,
                                  std::int32_t sensor, std::uint32_t word, std::int32_t event,
                                  double time) {
    // The word is stored before anything is reported, so the zone aggregates read below already
    // include this sensor.
    m_index.SetStateOf(address, line, sensor, static_cast<std::int32_t>(word));
    SetStateAndReport(id, line, time, 0, event);
    // Restore and disarm events wait in m_zoneRestores until StatusAnalysis has updated every
    // sensor; alarms and faults reach the zone at once.
    if (event == evRestored || event == evDisarmed) {
        if (const std::int32_t zone = m_index.ZoneOf(address, line, sensor); zone > 0)
            m_zoneRestores[zone] = TZoneRestore{line, sensor, event};
        return;
    }
    ZoneSensorEvent(address, line, sensor, event, time);
}

void TTremloInt::ZoneSensorEvent(std::int32_t address, std::int32_t line, std::int32_t sensor,
                                 std::int32_t event, double time) {
    const std::int32_t zone = m_index.ZoneOf(address, line, sensor);
    const std::int32_t id = m_index.ObjectIdOf(address, okZone, zone);
    if (id == 0)
        return; // a sensor outside any zone changes no zone
    ComPtr<IKSubDevice> object = FindObject(id);
    const std::uint32_t flags = m_index.ZoneFlags(address, zone);
    // The zone's stored word becomes the bare aggregate of its members' flags.
    m_index.SetStateOf(address, okZone, zone, static_cast<std::int32_t>(flags));
    if (!object)
        return;
    ComPtr<IKSubDeviceExtendedState> state = StateOfObject(object);

    const TZoneDistance distance = m_index.ZoneDistance(address, zone, line, sensor);
    ComPtr<IKPropertyBag> bag;
    if (distance.Total > 0) {
        // Where along the zone the sensor lies, as a fraction of its length.
        ComPtr<IUnknown> properties;
        OleCheck(state->GetStateProperties(properties.GetAddressOf()));
        bag = properties.As<IKPropertyBag>();
        if (!bag)
            throw EOleException(E_NOINTERFACE, "Zone state properties without a property bag");
        const BString distanceName("distance");
        // For example, UpTo 30 with Total 120 writes 0.25.
        OleCheck(bag->WriteFloat(distanceName.get(), distance.UpTo / distance.Total));
    }
    // A member's restore leaves a zone in which another member still
    // reports an alarm, a second alarm or a fault showing that one.
    const bool memberEnds = event == evRestored || event == evDisarmed;
    // For example, when one member restores while another still holds a second alarm, the zone
    // shows evAlarm2's state instead of the restore.
    const std::int32_t shown = memberEnds && (flags & sfAnyAlarm) ? ConditionEventOf(flags) : event;
    ComPtr<IUnknown> context;
    OleCheck(state->SetStateWithContext(MapState(okZone, shown), time, bag.Get(),
                                        context.GetAddressOf()));

    if (memberEnds) {
        if (flags & sfAnyAlarm) {
            event = 0; // another member is still in alarm
        } else {
            // The event goes with the state the zone shows after the reset.
            event = ArmEventOf(flags);
            OleCheck(state->ResetState());
            context = ShowState(object, MapState(okZone, event), time);
            // This posts the arm event, which is why the final check below skips evRestored,
            // evDisarmed and evPartlyArmed and nothing is posted twice.
            ReportEvent(id, event, time, distance.UpTo, context.Get());
        }
    }
    // Alarm, second-alarm and fault events of a member are posted on the zone, together with the
    // sensor's distance along it.
    if (event != 0 && event != evRestored && event != evDisarmed && event != evPartlyArmed)
        ReportEvent(id, event, time, distance.UpTo, context.Get());
}

void TTremloInt::ZoneFromSensors(std::int32_t address, std::int32_t zone, double time) {
    const std::uint32_t flags = m_index.ZoneFlags(address, zone);
    const std::uint32_t word = WordOf(m_index.StateOf(address, okZone, zone));
    // A zero aggregate leaves the zone exactly as it was.
    if (flags == 0)
        return;
    // A lost zone whose aggregate armed state is unchanged comes back without an event; it only
    // shows its current condition.
    if ((word & sfLost) && !((flags ^ word) & (::sfArmed | sfMixed))) {
        ZoneBack(address, zone, flags, time);
        return;
    }
    // Only the low flag byte decides whether the zone changed.
    if ((flags & 0xFF) == (word & 0xFF))
        return;
    const std::int32_t event = ArmEventOf(flags);
    // The low 16 bits keep the flags and the upper 16 bits hold the state code MapState gives the
    // event.
    const std::uint32_t shown = (flags & 0xFFFF) + 65536u * WordOf(MapState(okZone, event));
    m_index.SetStateOf(address, okZone, zone, static_cast<std::int32_t>(shown));
    ZoneStateChanged(address, zone, event, time);
}

void TTremloInt::ZoneBack(std::int32_t address, std::int32_t zone, std::uint32_t flags,
                          double time) {
    const std::int32_t code = MapState(okZone, ConditionEventOf(flags));
    m_index.SetStateOf(address, okZone, zone,
                       static_cast<std::int32_t>((flags & 0xFFFF) + 65536u * WordOf(code)));
    const std::int32_t id = m_index.ObjectIdOf(address, okZone, zone);
    if (id == 0)
        return;
    if (ComPtr<IKSubDevice> object = FindObject(id))
        ShowState(object, code, time);
}

void TTremloInt::ZoneStateChanged(std::int32_t address, std::int32_t zone, std::int32_t event,
                                  double time) {
    const std::int32_t id = m_index.ObjectIdOf(address, okZone, zone);
    if (id == 0)
        return;
    ComPtr<IKSubDevice> object = FindObject(id);
    const std::uint32_t flags = m_index.ZoneFlags(address, zone);
    m_index.SetStateOf(address, okZone, zone, static_cast<std::int32_t>(flags));
    if (!object)
        return;
    // A disarmed zone has its state reset before the new state is shown.
    if (event == evDisarmed)
        OleCheck(StateOfObject(object)->ResetState());
    // An armed zone in alarm keeps showing the alarm.
    ComPtr<IUnknown> context;
    // A mixed zone counts as armed here; in alarm it keeps its alarm state, but the event is still
    // posted.
    const bool armedInAlarm = (flags & (::sfArmed | sfMixed)) && (flags & sfAnyAlarm);
    if (!armedInAlarm)
        context = ShowState(object, MapState(okZone, event), time);
    if (event != 0) {
        ReportEvent(id, event, time, -1.0, context.Get());
        // The zone's event stands for its members' arm changes.
        m_index.ClearChangeMarks(address, zone);
    }
}

void TTremloInt::PanelStatus(std::int32_t address, std::uint8_t status, double time) {
    // Every status reply first counts as the panel answering; if the panel is already online, this
    // does nothing.
    PanelEvent(address, ptAnswering, time);
    // Status bits 0 to 5 map to types 8 to 19, with bit 5 giving 18 or 19 for condition 6. For
    // example, status 0x21 gives types 8, 11, 13, 15, 17 and 18.
    for (std::int32_t k = 0; k <= 5; ++k)
        PanelEvent(address, (status & (1u << k)) ? 8 + 2 * k : 9 + 2 * k, time);
}

void TTremloInt::PanelEvent(std::int32_t address, std::int32_t type, double time) {
    const std::int32_t id = m_index.ObjectIdOf(address, okPanel, address);
    if (id == 0)
        return;
    std::uint32_t flags = WordOf(m_index.StateOf(address, okPanel, address));
    const auto store = [&] {
        m_index.SetStateOf(address, okPanel, address, static_cast<std::int32_t>(flags));
    };
    if (type == ptOffline) {
        flags &= ~pfOnline;
        store();
        SetStateAndReport(id, okPanel, time, stPanelTrouble, evPanelOffline);
        MarkPanelLost(address);
    } else if (type == ptAnswering) {
        if (flags & pfOnline)
            return;
        flags |= pfOnline;
        store();
        // Its conditions outlast a loss of the link: one still active keeps
        // the panel in trouble.
        SetStateAndReport(id, okPanel, time, PanelRestoreCode(flags), evRestored);
    } else if (type >= 8 && type <= 17) {
        // For example, type 13 gives k = 2, clears bit pfCondition1 << 2 and posts event 37 + 4 +
        // 1 = 42.
        const std::int32_t k = (type - 8) / 2;
        const std::uint32_t bit = pfCondition1 << k;
        const bool begins = type % 2 == 0;
        // A bit that already matches posts nothing, so repeated replies do not repeat events.
        if (begins == ((flags & bit) != 0))
            return;
        if (begins) {
            flags |= bit;
            store();
            SetStateAndReport(id, okPanel, time, stPanelTrouble, evCondition1 + 2 * k);
        } else {
            flags &= ~bit;
            store();
            SetStateAndReport(id, okPanel, time, PanelRestoreCode(flags), evCondition1 + 2 * k + 1);
        }
    } else if (type == ptCondition6Set) {
        if (flags & pfCondition6)
            return;
        flags |= pfCondition6;
        store();
        // Setting condition 6 restores the panel's state and posts the normal event; clearing it
        // below puts the panel in trouble.
        SetStateAndReport(id, okPanel, time, PanelRestoreCode(flags), evCondition6Normal);
    } else if (type == ptCondition6Clear) {
        if (!(flags & pfCondition6))
            return;
        flags &= ~pfCondition6;
        store();
        SetStateAndReport(id, okPanel, time, stPanelTrouble, evCondition6Active);
    }
}

void TTremloInt::MarkLost(std::int32_t address, std::int32_t kind, std::int32_t item) {
    const std::int32_t id = m_index.ObjectIdOf(address, kind, item);
    if (id == 0)
        return;
    const std::uint32_t old = WordOf(m_index.StateOf(address, kind, item));
    // The low 16 flag bits are kept, the upper half is replaced with a fixed code, and sfKnown is
    // cleared, so the next reply treats the object as not yet known.
    std::uint32_t word = ((old & 0xFFFF) + 2u * 65536u) & ~sfKnown;
    // (A panel's word has flags of its own: it keeps its conditions.)
    if (kind != okPanel && (old & (sfKnown | sfLost)))
        word |= sfLost;
    m_index.SetStateOf(address, kind, item, static_cast<std::int32_t>(word));
    if (ComPtr<IKSubDevice> object = FindObject(id))
        OleCheck(object->SetLinkState(kLinkLost));
}

void TTremloInt::MarkPanelLost(std::int32_t address) {
    for (std::int32_t s = 0; s < kSensorCount; ++s) {
        MarkLost(address, okLine1, s);
        MarkLost(address, okLine2, s);
    }
    for (std::int32_t zone = 1; zone <= kZoneCount; ++zone)
        MarkLost(address, okZone, zone);
    // Perimeter aggregates are evaluated again once all of the panel's members are marked lost.
    EvaluatePerimeters();
}

void TTremloInt::EvaluatePerimeters() {
    for (std::int32_t number = 1; number <= kPerimeterCount; ++number) {
        const TPerimIdx* perimeter = m_index.Perimeter(number);
        if (!perimeter)
            continue;
        const std::uint32_t flags = m_index.PerimeterFlags(number);
        const std::uint32_t word = perimeter->State.Get();
        if ((flags & 0xFF) == (word & 0xFF))
            continue;
        std::int32_t event;
        // An alarm takes precedence over a fault; a second alarm is not considered for perimeters.
        if (flags & sfAlarm)
            event = evAlarm;
        else if (flags & sfFault)
            event = evFault;
        else
            event = ArmEventOf(flags);
        const std::uint32_t shown =
            (flags & 0xFFFF) + 65536u * WordOf(MapState(okPerimeter, event));
        PerimeterStateChanged(number, event, shown);
    }
}

void TTremloInt::PerimeterStateChanged(std::int32_t, std::int32_t, std::uint32_t) {
    // Perimeters show no state of their own: their aggregate is evaluated,
    // but neither stored nor shown. Showing one is a decision still open.
}

void TTremloInt::ShowArmState(std::int32_t id, std::uint32_t word, double time) {
    if (ComPtr<IKSubDevice> object = FindObject(id))
        ShowState(object, (word & ::sfArmed) ? stArmed : stDisarmed, time);
}

void TTremloInt::SetStateAndReport(std::int32_t id, std::int32_t kind, double time,
                                   std::int32_t code, std::int32_t event) {
    ComPtr<IKSubDevice> object = FindObject(id);
    // A code of 0 means the state is derived from the event with MapState.
    if (code == 0)
        code = MapState(kind, event);
    // Without a platform object, nothing is shown and nothing is posted.
    if (!object)
        return;
    ComPtr<IUnknown> context = ShowState(object, code, time);
    ReportEvent(id, event, time, -1.0, context.Get());
}

void TTremloInt::ReportEvent(std::int32_t id, std::int32_t event, double time, double value,
                             IUnknown* context) {
    ComPtr<IKEventJournal> journal;
    OleCheck(Core()->GetEventJournal(journal.GetAddressOf()));
    if (!journal)
        throw EOleException(E_POINTER, "No event journal");
    // An id of 0 or below posts the event on the driver object itself.
    if (id <= 0) {
        if (!m_driverObject)
            throw EOleException(E_POINTER, "No driver object");
        OleCheck(m_driverObject->GetId(&id));
    }
    ComPtr<IKEvent> entry;
    OleCheck(journal->CreateEvent(id, event, entry.GetAddressOf()));
    if (!entry)
        throw EOleException(E_POINTER, "No event");
    OleCheck(entry->SetTime(time));
    // Callers pass -1.0 when the event has no value, so only non-negative values become value
    // text.
    if (value >= 0) {
        const BString text(support::FormatNumber1(value));
        OleCheck(entry->SetValueText(text.get()));
    }
    if (context)
        OleCheck(entry->AttachContext(context));
    OleCheck(journal->PostEvent(entry.Get()));
}

// ---------------------------------------------------------------- platform helpers

ComPtr<IKCore> TTremloInt::Core() const {
    if (!DeviceClass)
        throw EOleException(E_POINTER, "No driver class");
    ComPtr<IUnknown> core;
    OleCheck(DeviceClass->GetCore(core.GetAddressOf()));
    ComPtr<IKCore> result = core.As<IKCore>();
    if (!result)
        throw EOleException(E_NOINTERFACE, "The driver class has no platform core");
    return result;
}

ComPtr<IUnknown> TTremloInt::CoreOrNone() const noexcept {
    try {
        return Core();
    } catch (...) {
        // Batches opened with a null core still run; ReportEvent and the other callers of Core()
        // fail on their own later.
        return nullptr; // the call that needs it says so
    }
}

ComPtr<IKObjectDirectory> TTremloInt::Directory() const {
    ComPtr<IKObjectDirectory> directory;
    OleCheck(Core()->GetObjectDirectory(directory.GetAddressOf()));
    if (!directory)
        throw EOleException(E_POINTER, "No object directory");
    return directory;
}

ComPtr<IKSubDevice> TTremloInt::FindObject(std::int32_t id) const {
    ComPtr<IKSubDevice> object;
    // The result may be null for an unknown id, which is why callers check it before use.
    OleCheck(Directory()->FindObject(id, object.GetAddressOf()));
    return object;
}

ComPtr<IKSubDeviceExtendedState> TTremloInt::StateOfObject(const ComPtr<IKSubDevice>& object) {
    ComPtr<IKSubDeviceExtendedState> state;
    // The extended-state interface is obtained by querying the object.
    OleCheck(object.As(&state));
    return state;
}

ComPtr<IUnknown> TTremloInt::ShowState(const ComPtr<IKSubDevice>& object, std::int32_t code,
                                       double time) {
    ComPtr<IUnknown> context;
    OleCheck(StateOfObject(object)->SetState(code, time, context.GetAddressOf()));
    return context;
}
