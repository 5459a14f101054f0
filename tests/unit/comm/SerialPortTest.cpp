#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "components/comm/SerialPort.h"
#include "tests/unit/comm/PtyPair.h"

using namespace std::chrono_literals;
using comm::SerialCodes;
using comm::SerialPort;

TEST(SerialCodes, AcceptsTheDocumentedCodesAndRefusesTheRest) {
    struct Case {
        SerialCodes codes;
        bool ok;
    };
    const Case cases[] = {
        {{5, 4, 4, 0}, true},                          // the defaults: 9600 8N1
        {{0, 1, 0, 1}, true},                          // 300 baud, 5 bits, even, one and a half
        {{10, 3, 2, 2}, true},                         // 230400, 7 bits, mark, two
        {{9, 2, 3, 0}, true},                          // space parity
        {{11, 4, 4, 0}, false},                        // baud code past the table
        {{-1, 4, 4, 0}, false}, {{5, 0, 4, 0}, false}, // data bits code 0 would be 4 bits
        {{5, 5, 4, 0}, false},  {{5, 4, 5, 0}, false},
        {{5, 4, 4, 1}, false}, // one and a half needs 5-bit words
        {{5, 1, 4, 2}, false}, // two needs longer words
        {{5, 4, 4, 3}, false},
    };
    for (const Case& c : cases) {
        termios tio{};
        cfmakeraw(&tio);
        const auto error = comm::ApplyCodes(c.codes, tio);
        EXPECT_EQ(!error.has_value(), c.ok) << c.codes.baudRate << "," << c.codes.dataBits << ","
                                            << c.codes.parity << "," << c.codes.stopBits;
    }
    EXPECT_EQ(comm::BaudRateOfCode(5), 9600);
    EXPECT_EQ(comm::BaudRateOfCode(10), 230400);
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_pty.ok());
        ASSERT_EQ(m_port.Open(m_pty.slavePath(), {}), SerialPort::OpenResult::Opened)
            << m_port.LastError();
    }
    PtyPair m_pty;
    SerialPort m_port;
};

TEST_F(SerialPortTest, ReturnsAsSoonAsTheRequestedCountHasArrived) {
    m_port.SetTimeOuts({0, 0, 60'000}); // a minute: the test would hang if it waited
    m_pty.Send({1, 2, 3, 4, 5, 6});
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(m_port.Read(buffer, 4), 4u);
    EXPECT_EQ(buffer[3], 4);
    EXPECT_EQ(m_port.Read(buffer, 2), 2u) << "the rest is still there";
    EXPECT_EQ(buffer[1], 6);
}

TEST_F(SerialPortTest, IntervalTimerStartsWithTheFirstByte) {
    std::uint8_t buffer[250];
    // Nothing arrives: the total time-out ends the read with nothing.
    m_port.SetTimeOuts({50, 0, 100});
    EXPECT_EQ(m_port.Read(buffer, sizeof buffer), 0u);

    // A gap shorter than the interval keeps the read going...
    m_port.SetTimeOuts({400, 0, 5000});
    std::thread device([&] {
        m_pty.Send({1, 2, 3});
        std::this_thread::sleep_for(20ms);
        m_pty.Send({4, 5});
    });
    EXPECT_EQ(m_port.Read(buffer, sizeof buffer), 5u);
    device.join();

    // ...a longer one ends it, and the late bytes wait for the next read.
    // The first byte comes well after the interval: until it does, only the
    // total time-out counts.
    m_port.SetTimeOuts({50, 0, 5000});
    const auto readStarts = std::chrono::steady_clock::now();
    device = std::thread([&] {
        std::this_thread::sleep_until(readStarts + 300ms);
        m_pty.Send({1, 2, 3});
        std::this_thread::sleep_for(400ms);
        m_pty.Send({4, 5});
    });
    EXPECT_EQ(m_port.Read(buffer, sizeof buffer), 3u);
    device.join();
    EXPECT_EQ(m_port.Read(buffer, sizeof buffer), 2u);
}

TEST_F(SerialPortTest, SecondOpenOfTheSameDeviceIsRefused) {
    SerialPort other;
    EXPECT_EQ(other.Open(m_pty.slavePath(), {}), SerialPort::OpenResult::AccessDenied);
    m_port.Close();
    EXPECT_EQ(other.Open(m_pty.slavePath(), {}), SerialPort::OpenResult::Opened);
}

TEST(SerialPort, MissingDeviceAndBadCodesFailToOpen) {
    SerialPort port;
    EXPECT_EQ(port.Open("/dev/no-such-serial-device", {}), SerialPort::OpenResult::Failed);
    EXPECT_FALSE(port.IsOpen());
    PtyPair pty;
    EXPECT_EQ(port.Open(pty.slavePath(), {42, 4, 4, 0}), SerialPort::OpenResult::Failed);
    EXPECT_NE(port.LastError().find("baud"), std::string::npos);
}

TEST(SerialPort, LineThatDropsIsServedAgainWhenItComesBack) {
    namespace fs = std::filesystem;
    const fs::path link = fs::temp_directory_path() / ("comm-test-" + std::to_string(getpid()));
    auto first = std::make_unique<PtyPair>();
    fs::create_symlink(first->slavePath(), link);
    SerialPort port;
    ASSERT_EQ(port.Open(link, {}), SerialPort::OpenResult::Opened);
    port.SetTimeOuts({50, 0, 200});

    first.reset(); // the device goes away
    std::uint8_t buffer[16];
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_FALSE(port.IsConnected());
    EXPECT_FALSE(port.Write(buffer, 1));

    PtyPair second; // and comes back under the same name
    fs::remove(link);
    fs::create_symlink(second.slavePath(), link);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!port.IsConnected() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        port.Read(buffer, sizeof buffer);
    }
    EXPECT_TRUE(port.IsConnected());
    second.Send({0x10, 0x13});
    EXPECT_EQ(port.Read(buffer, 2), 2u);
    fs::remove(link);
}
