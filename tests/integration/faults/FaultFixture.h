// Shared pieces of the fault scenarios: a driver instance on the SQLite
// platform serving a line of tremlo-sim panels over a pseudo-terminal (through
// a symbolic link, so that the line can be dropped and come back under the
// same name), plus the means to break that line on purpose: replies built
// here and written by the simulator at a chosen moment of the driver's read,
// and readers of the journal and of the exchange log.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RuntimeFixture.h"
#include "SimProcess.h"
#include "protocol/TremloFrame.h"
#include "support/DriverLog.h"

namespace faults {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// One configured panel: the sensor numbers of both lines and its zones
// (zone number -> members as (line, sensor)).
struct PanelSpec {
    int address = 0;
    std::vector<int> line1;
    std::vector<int> line2;
    std::map<int, std::vector<std::pair<int, int>>> zones;
};

// The driver object "Line1" with one serial port and its panels.
struct LineSpec {
    std::string device;
    int baudCode = 9; // 115200
    int readInterval = 50;
    std::vector<PanelSpec> panels;
    int readTotal = 200; // the read's total time-out, ms
};

inline std::vector<int> Range(int first, int last) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers.push_back(n);
    return numbers;
}

// The import document of korvath-host for a line.
inline std::string ConfigJson(const LineSpec& line) {
    std::ostringstream json;
    json << R"({"drivers": [{"name": "Line1", "ports": [{"number": 1, "device": ")" << line.device
         << R"(", "BaudRate": )" << line.baudCode << R"(, "ReadInterval": )" << line.readInterval
         << R"(, "ReadTotalConstant": )" << line.readTotal << R"(}], "panels": [)";
    const auto sensors = [&](const std::vector<int>& numbers) {
        for (std::size_t i = 0; i < numbers.size(); ++i)
            json << (i ? ", " : "") << R"({"number": )" << numbers[i] << "}";
    };
    for (std::size_t p = 0; p < line.panels.size(); ++p) {
        const PanelSpec& panel = line.panels[p];
        json << (p ? ", " : "") << R"({"number": )" << panel.address
             << R"(, "lines": [{"number": 1, "sensors": [)";
        sensors(panel.line1);
        json << R"(]}, {"number": 2, "sensors": [)";
        sensors(panel.line2);
        json << R"(]}], "zones": [)";
        bool firstZone = true;
        for (const auto& [number, members] : panel.zones) {
            json << (firstZone ? "" : ", ") << R"({"number": )" << number << R"(, "members": [)";
            firstZone = false;
            for (std::size_t m = 0; m < members.size(); ++m)
                json << (m ? ", " : "") << R"({"line": )" << members[m].first << R"(, "sensor": )"
                     << members[m].second << "}";
            json << "]}";
        }
        json << "]}";
    }
    json << "]}]}";
    return json.str();
}

// A status reply (0x13) as a panel sends it: 4-bit codes of the sensors of
// both lines, the panel status byte, both check sums.
inline Bytes StatusReply(std::uint8_t address, const std::map<int, std::uint8_t>& line1 = {},
                         const std::map<int, std::uint8_t>& line2 = {},
                         std::uint8_t status = 0x20) {
    using namespace tremlo_frame;
    Bytes frame(kHeaderSize + kStatusLength + 1, 0);
    frame[0] = kStart;
    frame[1] = kReplyStatus;
    frame[2] = kStatusLength;
    frame[3] = address;
    const auto put = [&](std::size_t lineOffset, const std::map<int, std::uint8_t>& codes) {
        for (const auto& [sensor, code] : codes) {
            std::uint8_t& byte = frame[kHeaderSize + lineOffset + std::size_t(sensor / 2)];
            byte = static_cast<std::uint8_t>(sensor % 2 ? (byte & 0x0F) | (code << 4)
                                                        : (byte & 0xF0) | (code & 0x0F));
        }
    };
    put(0, line1);
    put(kStatusLineBytes, line2);
    frame[kHeaderSize + kStatusByteOffset] = status;
    const std::size_t crc16At = kHeaderSize + kStatusLength - 2;
    const std::uint16_t crc16 = Crc16(frame.data(), crc16At);
    frame[crc16At] = std::uint8_t(crc16);
    frame[crc16At + 1] = std::uint8_t(crc16 >> 8);
    frame.back() = Crc8(frame.data(), frame.size() - 1);
    return frame;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + long(from), bytes.begin() + long(std::min(to, bytes.size())));
}

inline Bytes ParseHex(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    for (std::string hex; in >> hex;)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
    return bytes;
}

inline std::string HexWords(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// The exchange-log lines of a reply read, of stray bytes thrown away, of a
// silent pass and of an offline declaration.
inline std::string ReceivedLine(const Bytes& bytes) {
    return "Принято  " + BytesToHex(bytes) + " (" + std::to_string(bytes.size()) + " байт)";
}
inline std::string DiscardedLine(const Bytes& bytes) {
    return "Отброшено " + BytesToHex(bytes) + " (" + std::to_string(bytes.size()) + " байт)";
}
inline std::string NoAnswer(int address, int errcnt) {
    return "TTremloThread.ExecuteEx: No answer from panel " + std::to_string(address) +
           " Errcnt=" + std::to_string(errcnt);
}
inline std::string Offline(int address) {
    return "TTremloThread.ExecuteEx: Panel " + std::to_string(address) + " offline";
}

template <class Pred> bool Eventually(Pred pred, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace faults

class FaultTest : public RuntimeTest {
protected:
    using Ms = std::chrono::milliseconds;

    // Starts tremlo-sim with a link the line is configured on.
    void StartSim(std::vector<std::string> args) {
        m_link = Scratch("ttyTremlo");
        args.insert(args.end(), {"--link", m_link});
        ASSERT_TRUE(m_sim.Start(args)) << m_sim.Stderr();
    }

    void Sim(const std::string& command) {
        ASSERT_EQ(m_sim.Ask(command).substr(0, 2), "ok") << command << "\n" << m_sim.Stderr();
    }

    // The instance's settings file with the exchange log switched on; written
    // before Initialize reads it.
    void EnableExchangeLog() {
        std::ofstream(Scratch("Line1.ini"), std::ios::binary)
            << "[Common Settings]\r\nEnableLog=1\r\n";
    }

    // Imports the line, initialises an instance on it and restores it.
    TTremloInt& Serve(const faults::LineSpec& line) {
        TTremloInt& instance = Start(Import(faults::ConfigJson(line)));
        EXPECT_EQ(instance.Restore(), S_OK);
        return instance;
    }

    std::int32_t Id(int address, std::int32_t kind, std::int32_t item) const {
        return m_instance->Index().ObjectIdOf(address, kind, item);
    }
    std::int32_t PanelId(int address) const { return Id(address, okPanel, address); }
    std::int32_t DriverId() const {
        std::int32_t id = 0;
        m_instance->DriverObject()->GetId(&id);
        return id;
    }

    // Journal rows after a row id (a count: cheap enough to poll while the
    // analysis thread writes).
    std::int64_t RowsAfter(std::int64_t afterId) {
        auto statement = m_store->Database().Prepare("SELECT COUNT(*) FROM events WHERE id > ?");
        statement.Bind(1, afterId);
        return statement.Step() ? statement.Int64(0) : 0;
    }

    // The events of an object in the journal, oldest first.
    std::vector<std::int32_t> EventsOf(std::int32_t objectId) {
        std::vector<std::int32_t> events;
        for (const auto& row : m_store->Events(0))
            if (row.record.objectId == objectId)
                events.push_back(row.record.event);
        return events;
    }
    std::size_t CountOf(std::int32_t objectId, std::int32_t event) {
        const auto events = EventsOf(objectId);
        return std::size_t(std::count(events.begin(), events.end(), event));
    }
    bool WaitForEvent(std::int32_t objectId, std::int32_t event, Ms timeout = Ms(10000)) {
        return faults::Eventually([&] { return CountOf(objectId, event) > 0; }, timeout);
    }

    // The exchange log's texts (after the time stamp), in UTF-8.
    std::vector<std::string> ExchangeLog() const {
        const std::string text = support::Cp1251ToUtf8(ReadFile(Scratch("Line1.log")));
        std::vector<std::string> lines;
        std::size_t pos = 0;
        for (std::size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
            const std::string line = text.substr(pos, end - pos);
            const auto at = line.find(" > ");
            if (at != std::string::npos)
                lines.push_back(line.substr(at + 3));
        }
        return lines;
    }
    bool WaitForLogLine(const std::string& line, Ms timeout = Ms(10000)) const {
        return faults::Eventually(
            [&] {
                const auto log = ExchangeLog();
                return std::find(log.begin(), log.end(), line) != log.end();
            },
            timeout);
    }

    // The frames the simulator received since the list was last cleared.
    std::vector<faults::Bytes> Received() {
        std::vector<faults::Bytes> frames;
        for (const std::string& line : m_sim.Command("frames")) {
            const auto at = line.find(" rx ");
            if (at != std::string::npos)
                frames.push_back(faults::ParseHex(line.substr(at + 4)));
        }
        return frames;
    }
    // Waits until the simulator has received a request for the panel since
    // the frame list was cleared: the driver is then reading the answer.
    bool WaitForRequest(int address, Ms timeout = Ms(10000)) {
        const auto deadline = faults::Clock::now() + timeout;
        while (faults::Clock::now() < deadline) {
            for (const faults::Bytes& frame : Received())
                if (frame.size() > 3 && frame[3] == address)
                    return true;
            std::this_thread::sleep_for(Ms(1));
        }
        return false;
    }

    simtest::SimProcess m_sim;
    std::string m_link;
};
