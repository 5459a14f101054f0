// Fuzz target: device messages analysed by a driver instance on the
// platform (SQLite in memory) with a configured line: three panels (0, 1 and
// 254) with sensors on both lines, zones (one across both lines, one without
// members) and perimeters.
//
// Input: a sequence of records, each a selector byte and then:
//   selector % 4 == 0, 1: a status reply (code 0x13, 107 bytes): the panel
//       address and 105 payload bytes (zeros where the input ends); the
//       CRC-16 and the CRC-8 are computed, so every reply passes the line;
//   selector % 4 == 2: a link-state message: the panel address; bit 2 of the
//       selector chooses "offline" (2) or "answering" (3);
//   selector % 4 == 3: another reply: a code and a length the line accepts
//       (chosen by one byte each), the address and the payload, sums
//       computed; taken as the reply to its command.
// Every frame goes through ValidateReply and MessageFromFrame as on the
// line, so only what the line passes reaches the analysis.
//
// Each input gets a platform and an instance of its own, freshly loaded: it
// starts from the state words Load leaves (zones and perimeters armed by
// default start armed), and nothing of an input reaches the next. (A shared
// platform rolled back per input would not do: the journal keeps the writes
// of a rolled-back transaction and writes them later.)
//
// Invariants: the analysis of a message the line passed never fails (the
// driver log stays empty); every journal row names an object of the
// configured line; and the alarm events journaled for each sensor are those
// its status replies call for, in order, by the pure alarm rule: an armed
// sensor's alarm bits, against those of its reply before.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzScratch.h"
#include "com/ComObject.h"
#include "com/Creation.h"
#include "host/TremloDrvClass.h"
#include "host/korvath/Korvath.h"
#include "platform/store/Database.h"
#include "platform/cli/ImportExport.h"
#include "platform/ObjectLists.h"
#include "platform/PlatformCore.h"
#include "platform/store/PlatformStore.h"
#include "platform/PortMap.h"
#include "protocol/TremloFrame.h"
#include "runtime/SensorAlarmRule.h"
#include "runtime/TremloInt.h"
#include "support/HostPaths.h"

namespace {

namespace tf = tremlo_frame;

constexpr std::int32_t kDriverType = 261;
constexpr std::array<std::int32_t, 3> kPanels = {0, 1, 254};

constexpr const char* kConfig = R"({"drivers": [{"name": "Fuzz line",
  "ports": [{"number": 1}],
  "panels": [
    {"number": 1,
     "lines": [{"number": 1, "sensors": [
                 {"number": 0}, {"number": 1, "distance": 10}, {"number": 2, "distance": 20},
                 {"number": 3, "distance": 30}, {"number": 4, "distance": 0},
                 {"number": 5}, {"number": 6}, {"number": 7}, {"number": 8}, {"number": 9},
                 {"number": 10}, {"number": 11}, {"number": 99}]},
               {"number": 2, "sensors": [
                 {"number": 0, "distance": 234.5}, {"number": 1}, {"number": 2},
                 {"number": 3}, {"number": 4}, {"number": 5}, {"number": 99}]}],
     "zones": [{"number": 1, "members": [{"line": 1, "sensor": 1}, {"line": 1, "sensor": 2},
                                         {"line": 1, "sensor": 3}]},
               {"number": 2, "armed": false,
                "members": [{"line": 1, "sensor": 4}, {"line": 2, "sensor": 0}]},
               {"number": 3, "members": [{"line": 1, "sensor": 99}]},
               {"number": 4, "members": []}]},
    {"number": 0,
     "lines": [{"number": 1, "sensors": [{"number": 0, "distance": 1000000},
                                         {"number": 1, "distance": 0.001}]}],
     "zones": [{"number": 1, "members": [{"line": 1, "sensor": 0}, {"line": 1, "sensor": 1}]}]},
    {"number": 254,
     "lines": [{"number": 2, "sensors": [{"number": 50, "distance": 5}]}],
     "zones": [{"number": 4, "members": [{"line": 2, "sensor": 50}]}]}],
  "perimeters": [
    {"number": 1, "sensors": [{"panel": 1, "line": 1, "sensor": 1},
                              {"panel": 1, "line": 2, "sensor": 0},
                              {"panel": 0, "line": 1, "sensor": 0}]},
    {"number": 2, "armed": true, "sensors": [{"panel": 254, "line": 2, "sensor": 50}]},
    {"number": 99, "sensors": []}]}]})";

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "status invariant broken: %s\n", what.c_str());
    std::abort();
}

std::uintmax_t DriverLogSize() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(support::DriverLogPath(), ec);
    return ec ? 0 : size;
}

// What every input shares: the scratch files, the runtime and the classes.
void PrepareProcess() {
    static const bool prepared = [] {
        fuzz::UseScratchEnvironment();
        const std::string comm =
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libkcomm.so")
                .string();
        if (com::RegisterServerLibrary(comm) != S_OK)
            Fail("cannot register " + comm);
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
            Fail("CoInitializeEx failed");
        platform::RegisterPlatformClasses();
        return true;
    }();
    (void)prepared;
}

// The platform with the configured line and a loaded instance on it.
struct TRig {
    TRig() {
        PrepareProcess();
        store = std::make_shared<platform::TPlatformStore>(platform::TDatabase::OpenMemory());
        platform::ImportConfiguration(*store, kConfig, nullptr);
        const auto drivers = store->ObjectsOfType(kDriverType);
        if (drivers.size() != 1)
            Fail("the configuration did not import");
        for (const std::int32_t id : store->AllObjects())
            objects.insert(id);
        core = MakeComObject<platform::TKCore, IKCore>(store);
        // The driver class an instance reaches the platform through.
        deviceClass = MakeComObject<TTremloDriverClass, IKCustomDeviceClass>();
        if (deviceClass->SetCore(core.Get()) != S_OK)
            Fail("the driver class refused the core");
        instance = MakeComObject<TTremloInt>();
        if (instance->Initialize(drivers.front(), 7, deviceClass.Get()) != S_OK)
            Fail("the instance did not initialise");
        for (const std::int32_t address : kPanels)
            if (!instance->Index().PanelExists(address))
                Fail("panel " + std::to_string(address) + " did not load");
        if (DriverLogSize() != 0)
            Fail("loading wrote to the driver log");
        for (const auto& row : store->Events(0))
            journalStart = std::max(journalStart, row.id);
    }
    ~TRig() { instance->Finalize(); }
    TRig(const TRig&) = delete;
    TRig& operator=(const TRig&) = delete;

    std::shared_ptr<platform::TPlatformStore> store;
    ComPtr<IKCore> core;
    ComPtr<IKCustomDeviceClass> deviceClass;
    ComPtr<TTremloInt> instance;
    std::set<std::int32_t> objects; // every object of the configuration
    std::int64_t journalStart = 0;  // the last journal row before the input
};

// The 4-bit code of a sensor in a status reply: line 1's codes, then line
// 2's, two a byte, the even sensor in the low half.
std::uint32_t SensorCodeOf(const TTremloCmd& msg, std::int32_t line, std::int32_t sensor) {
    const std::uint8_t byte =
        msg.Data[(line == 1 ? 0 : tf::kStatusLineBytes) + std::size_t(sensor / 2)];
    return sensor % 2 == 0 ? (byte & 0x0Fu) : (byte >> 4);
}

// The alarm events each sensor's status replies call for, kept by the pure
// rule from the replies alone.
class TAlarmModel {
public:
    // Made before the first reply: the alarm bits each sensor's word keeps
    // of its reply before.
    explicit TAlarmModel(const TTremloIndex& index) : m_index(index) {
        for (const std::int32_t address : kPanels)
            for (std::int32_t line = 1; line <= 2; ++line)
                for (std::int32_t s = 0; s < kSensorCount; ++s)
                    if (const std::int32_t id = index.ObjectIdOf(address, line, s))
                        m_reported[id] = std::uint32_t(index.StateOf(address, line, s)) &
                                         sensor_alarm::kReportedMask;
    }

    void StatusReply(const TTremloCmd& msg) {
        using namespace sensor_alarm;
        for (std::int32_t line = 1; line <= 2; ++line)
            for (std::int32_t s = 0; s < kSensorCount; ++s) {
                const std::int32_t id = m_index.ObjectIdOf(msg.Address, line, s);
                if (id == 0)
                    continue;
                const std::uint32_t code = SensorCodeOf(msg, line, s);
                std::uint32_t now = 0;
                if (code & tf::kSensorArmed) {
                    if (code & tf::kSensorAlarm)
                        now |= kReportedAlarm;
                    if (code & tf::kSensorAlarm2)
                        now |= kReportedAlarm2;
                }
                std::uint32_t& before = m_reported.at(id);
                if (const std::int32_t event = RisingEvent(before, now))
                    m_expected[id].push_back(event);
                before = now;
            }
    }
    // Sensor id -> its alarm events, in order; sensors without any left out.
    const std::map<std::int32_t, std::vector<std::int32_t>>& Expected() const { return m_expected; }

private:
    const TTremloIndex& m_index;
    std::map<std::int32_t, std::uint32_t> m_reported; // sensor id -> bits of its last reply
    std::map<std::int32_t, std::vector<std::int32_t>> m_expected;
};

class TReader {
public:
    explicit TReader(std::span<const std::uint8_t> data) : m_data(data) {}
    bool Done() const { return m_at >= m_data.size(); }
    std::uint8_t Byte() { return m_at < m_data.size() ? m_data[m_at++] : 0; }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_at = 0;
};

constexpr std::array<std::uint8_t, 11> kReplyCodes = {0x03, 0x05, 0x07, 0x0A, 0x0D, 0x10,
                                                      0x13, 0x15, 0x20, 0x21, 0x26};
constexpr std::array<std::uint8_t, 9> kReplyLengths = {0, 1, 2, 3, 7, 15, 28, 36, 107};

// A reply frame with its sums, as a panel sends it; the payload from the
// input.
std::vector<std::uint8_t> Frame(std::uint8_t code, std::uint8_t length, std::uint8_t address,
                                TReader& in) {
    std::vector<std::uint8_t> frame{tf::kStart, code, length, address};
    const bool crc16 = tf::ReplyHasCrc16(code) && length >= 2;
    for (std::size_t i = 0; i < length; ++i)
        frame.push_back(crc16 && i + 2 >= length ? 0 : in.Byte());
    if (crc16) {
        const std::uint16_t c = Crc16(frame.data(), length + 2u);
        frame[length + 2u] = static_cast<std::uint8_t>(c & 0xFF);
        frame[length + 3u] = static_cast<std::uint8_t>(c >> 8);
    }
    frame.push_back(Crc8(frame.data(), frame.size()));
    return frame;
}

// Hands a frame to the instance as the line would: only when it is a
// reply to the command in flight. The message handed over, if any.
std::optional<TTremloCmd> Deliver(TTremloInt& instance, const std::vector<std::uint8_t>& frame,
                                  double time) {
    TTremloCmd pending{};
    pending.Address = frame[3];
    pending.Code = static_cast<std::uint8_t>(frame[1] | 0x80);
    if (!ValidateReply(frame, &pending))
        return std::nullopt;
    const auto msg = MessageFromFrame(frame, time);
    if (!msg)
        Fail("a reply the line took made no message");
    instance.OnNewDeviceMsg(*msg);
    return msg;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TRig rig;
    TTremloInt& instance = *rig.instance.Get();
    TAlarmModel model(instance.Index());
    const auto delivered = [&](const std::optional<TTremloCmd>& msg) {
        if (msg && msg->LinkState == 0 && msg->Code == tf::kReplyStatus &&
            msg->Length == tf::kStatusLength)
            model.StatusReply(*msg);
    };

    TReader in(std::span<const std::uint8_t>(data, size));
    double time = 45363.5;
    // Enough messages for arming, alarms, restores and link changes of a
    // panel in one input; longer inputs only cost time.
    for (int count = 0; count < 32 && !in.Done(); ++count) {
        time += 1.0 / 86400.0;
        const std::uint8_t selector = in.Byte();
        switch (selector % 4) {
        case 0:
        case 1:
            delivered(
                Deliver(instance, Frame(tf::kReplyStatus, tf::kStatusLength, in.Byte(), in), time));
            break;
        case 2: {
            TTremloCmd msg{};
            msg.Address = in.Byte();
            msg.LinkState = (selector & 4) ? 3 : 2;
            msg.Time = time;
            instance.OnNewDeviceMsg(msg);
            break;
        }
        default: {
            const std::uint8_t code = kReplyCodes[in.Byte() % kReplyCodes.size()];
            const std::uint8_t length = kReplyLengths[in.Byte() % kReplyLengths.size()];
            delivered(Deliver(instance, Frame(code, length, in.Byte(), in), time));
            break;
        }
        }
    }

    if (DriverLogSize() != 0) {
        std::ifstream log(support::DriverLogPath(), std::ios::binary);
        Fail("the analysis failed; the driver log says:\n" +
             std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()));
    }
    std::map<std::int32_t, std::vector<std::int32_t>> alarms; // sensor id -> its alarm events
    for (const auto& row : rig.store->Events(rig.journalStart)) {
        if (!rig.objects.count(row.record.objectId))
            Fail("a journal row names object " + std::to_string(row.record.objectId) +
                 ", which is not part of the line");
        const std::int32_t event = row.record.event;
        const TKeySearch found = instance.Index().FindByKey(row.record.objectId);
        const bool sensor = found.Kind == okLine1 || found.Kind == okLine2;
        if (sensor && (event == sensor_alarm::kAlarmEvent || event == sensor_alarm::kAlarm2Event))
            alarms[row.record.objectId].push_back(event);
    }
    if (alarms != model.Expected()) {
        std::string what = "the sensors' alarm events are not those their replies call for:";
        for (const auto& [id, events] : model.Expected())
            what += " expected " + std::to_string(id) + ":" + std::to_string(events.size());
        for (const auto& [id, events] : alarms)
            what += " journaled " + std::to_string(id) + ":" + std::to_string(events.size());
        Fail(what);
    }
    return 0;
}
