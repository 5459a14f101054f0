// What the soak reads from a simulator's truth file: the frames as the
// simulator's own code builds and spoils them.
#include <cstdio>
#include <fstream>
#include <span>

#include <gtest/gtest.h>

#include "protocol/TremloFrame.h"
#include "tools/sim/SimPanels.h"
#include "tools/soak/TruthFile.h"

namespace {

using namespace soak;
using Bytes = std::vector<std::uint8_t>;

// Renders each byte as two upper-case hex digits with no separator, the form the truth file's rx
// and tx lines hold.
std::string Hex(const Bytes& bytes) {
    std::string text;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        text += two;
    }
    return text;
}

Bytes Frame(const TTremloCmd& cmd) {
    std::array<std::uint8_t, tremlo_frame::kBufferSize> buffer{};
    // BuildFrame fills the fixed-size buffer and returns the frame length; only those first n
    // bytes are copied.
    const std::size_t n = BuildFrame(cmd, buffer);
    return Bytes(buffer.begin(), buffer.begin() + long(n));
}

Bytes Request(int panel) {
    TTremloCmd cmd{};
    cmd.Address = std::uint8_t(panel);
    cmd.Code = tremlo_frame::kCmdStatusRequest;
    return Frame(cmd);
}

TEST(TruthFile, RepliesAreTiedToTheirRequestAndJudgedTakeable) {
    tremlo_sim::SimPanel panel;
    panel.address = 1;
    panel.codes[0][0] = 0xA;
    panel.codes[1][5] = 0x8;
    tremlo_sim::SimPanel second;
    second.address = 2;
    Bytes spoilt = tremlo_sim::StatusReplyFrame(panel, 1);
    tremlo_sim::ApplyCorruption(spoilt, tremlo_sim::Corruption::Crc16);

    TTremloCmd map{};
    map.Address = 1;
    map.Code = tremlo_frame::kCmdArmingMap;
    map.Length = tremlo_frame::kArmingMapLength;
    map.Data[tremlo_frame::kArmingLineBytes + 0] = 0x20; // line 2, sensor 5

    const std::string path = testing::TempDir() + "/truth.log";
    {
        std::ofstream out(path);
        // The last line has no newline and is cut off mid-time, yet ReadTruthFile must still
        // succeed with the lines before it.
        out << "1.000000 rx " << Hex(Request(1)) << "\n"
            << "1.020000 tx " << Hex(tremlo_sim::StatusReplyFrame(panel, 1)) << "\n"
            << "1.500000 rx " << Hex(Request(2)) << "\n"
            << "1.520000 tx " << Hex(tremlo_sim::StatusReplyFrame(second, 7)) << "\n"
            << "2.000000 rx " << Hex(Request(1)) << "\n"
            << "2.020000 tx " << Hex(spoilt) << "\n"
            << "2.500000 code 1 2 5 8\n"
            << "3.000000 rx " << Hex(Frame(map)) << "\n"
            << "3.1000"; // cut short by a kill
    }
    LineTruth line;
    std::string error;
    ASSERT_TRUE(ReadTruthFile(path, line, error)) << error;

    // The arming map's rx line counts as no request; only the three status requests do.
    ASSERT_EQ(line.requests.size(), 3u);
    ASSERT_EQ(line.replies.size(), 3u);
    EXPECT_TRUE(line.replies[0].clean);
    EXPECT_EQ(line.replies[0].requested, 1.0);
    EXPECT_EQ(line.replies[0].Code(1, 0), 0xA);
    EXPECT_EQ(line.replies[0].Code(2, 5), 0x8);
    EXPECT_EQ(line.replies[1].panel, 2);
    EXPECT_FALSE(line.replies[1].clean) << "under a foreign address";
    EXPECT_FALSE(line.replies[2].clean) << "CRC-16 spoilt";
    ASSERT_EQ(line.changes.size(), 1u);
    EXPECT_EQ(line.changes[0].sensorLine, 2);
    EXPECT_EQ(line.changes[0].code, 8);
    ASSERT_EQ(line.maps.size(), 1u);
    EXPECT_TRUE(line.maps[0].Armed(2, 5));
    EXPECT_FALSE(line.maps[0].Armed(1, 0));
    std::remove(path.c_str());
}

TEST(TruthFile, ALineItDoesNotKnowIsAnError) {
    const std::string path = testing::TempDir() + "/truth-bad.log";
    // Lines one and three are well formed, but the unknown keyword on line two fails the whole
    // read.
    std::ofstream(path) << "1.0 rx 10\n1.5 sideways 00\n2.0 rx 10\n";
    LineTruth line;
    std::string error;
    EXPECT_FALSE(ReadTruthFile(path, line, error));
    // The error names the line by its number counting from 1, after a colon.
    EXPECT_NE(error.find(":2: not understood"), std::string::npos) << error;
    std::remove(path.c_str());
}

} // namespace
