// The driver instance as the platform drives it: initialisation and the
// settings file, command dispatch, operator commands, loading the
// configuration and controlling the serial line.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "RuntimeFixture.h"
#include "platform/CodeNames.h"
#include "support/IniFile.h"
#include "tests/unit/comm/PtyPair.h"

namespace {

using namespace std::chrono_literals;

// Everything the master writes to a pseudo-terminal within a time.
std::vector<std::uint8_t> ReadFor(int fd, std::chrono::milliseconds duration) {
    std::vector<std::uint8_t> bytes;
    const auto end = std::chrono::steady_clock::now() + duration;
    // The poll timeout shrinks to the time left, so the call ends near duration. It ends sooner
    // when poll reports nothing in the remaining time, or when read answers 0 or an error.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        std::uint8_t buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

bool Contains(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// Until the master writes part, or time is up.
bool WaitForBytes(int fd, const std::vector<std::uint8_t>& part,
                  std::chrono::milliseconds timeout = 5000ms) {
    std::vector<std::uint8_t> seen;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // Reads in 200 ms slices and keeps everything already seen, so a pattern split across two
        // slices is still found. The wait may overrun the timeout by up to one slice.
        const auto more = ReadFor(fd, 200ms);
        seen.insert(seen.end(), more.begin(), more.end());
        if (Contains(seen, part))
            return true;
    }
    return false;
}

std::string PortJson(int number, const std::string& device, const std::string& extra = {}) {
    // For example, PortJson(1, "X") gives {"number": 1, "device": "X"}. An empty device omits the
    // key, and extra must begin with its own comma.
    std::string json = R"({"number": )" + std::to_string(number);
    if (!device.empty())
        json += R"(, "device": ")" + device + "\"";
    return json + extra + "}";
}

constexpr const char* kOnePanel = R"("panels": [{"number": 3,
    "lines": [{"number": 1, "sensors": [{"number": 0}, {"number": 1}, {"number": 2}]},
              {"number": 2, "sensors": [{"number": 5}, {"number": 7}, {"number": 9}]}],
    "zones": [{"number": 1, "members": [{"line": 1, "sensor": 1}, {"line": 1, "sensor": 2},
                                        {"line": 2, "sensor": 9}]}]}],
  "perimeters": [{"number": 2, "sensors": [{"panel": 3, "line": 1, "sensor": 0}]}])";

// Wraps a one-driver document around the pieces. An empty rest adds no trailing comma.
std::string Config(const std::string& name, const std::string& ports, const std::string& rest) {
    return R"({"drivers": [{"name": ")" + name + R"(", "ports": [)" + ports + "]" +
           (rest.empty() ? "" : ", " + rest) + "}]}";
}

class TremloIntTest : public RuntimeTest {
protected:
    std::int32_t ImportOnePanel(const std::string& device = {}) {
        return Import(Config("Line1", PortJson(1, device), kOnePanel));
    }
    std::int32_t Key(std::int32_t kind, std::int32_t item) {
        return m_instance->Index().ObjectIdOf(3, kind, item);
    }
    void SetWord(std::int32_t kind, std::int32_t item, std::uint32_t word) {
        m_instance->Index().SetStateOf(3, kind, item, static_cast<std::int32_t>(word));
    }
    // The result is preset to 99, so a call that never writes it fails every expectation of 0 or
    // -1.
    std::int16_t Command(std::int32_t objectId, std::int32_t command, std::int32_t parameter) {
        std::int16_t result = 99;
        EXPECT_EQ(m_instance->ExecuteCommand(objectId, command, parameter, 0, 0, 0, &result), S_OK);
        return result;
    }
    // Counts the commands waiting in the polling thread's queue.
    std::size_t Queued() { return m_instance->PortObj()->PollThread().Commands().Count(); }
    // The frame the polling thread would send panel 3 next.
    TTremloCmd NextFrame() { return m_instance->PortObj()->PollThread().GetCmd(3).value(); }
};

// ---------------------------------------------------------------- Initialize, settings file

TEST_F(TremloIntTest, TheSettingsFileGetsTheSwitchOnlyWhenItIsOff) {
    struct Case {
        const char* what;
        std::optional<std::string> before; // none: no file
        bool logEnabled;
        bool untouched;
    };
    const Case cases[] = {
        {"no file", std::nullopt, false, false},
        {"switch on", "[Common Settings]\r\nEnableLog=1\r\n", true, true},
        {"switch on as 7, with other keys", "; kept\r\n[Common Settings]\r\nEnableLog=7\r\nX=1\r\n",
         true, true},
        {"other section only", "[Other]\r\nA=1\r\n", false, false},
    };
    const std::int32_t driver = ImportOnePanel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected settings path is the scratch directory plus the driver name, so the
        // fixture's host directory is the scratch directory.
        const std::string ini = Scratch("Line1.ini");
        // The file is removed first, so each case starts with no file or with exactly its own
        // text.
        std::filesystem::remove(ini);
        if (c.before)
            std::ofstream(ini, std::ios::binary) << *c.before;
        TTremloInt& instance = Start(driver);
        EXPECT_EQ(instance.IniPath(), ini);
        EXPECT_EQ(instance.LogEnabled(), c.logEnabled);
        const std::string after = ReadFile(ini);
        // When EnableLog is already set, the file must stay byte for byte, including its CRLFs,
        // comment line and extra keys. Otherwise EnableLog=0 is written and any other section
        // survives.
        if (c.untouched) {
            EXPECT_EQ(after, *c.before);
        } else {
            EXPECT_EQ(support::GetPrivateProfileString("Common Settings", "EnableLog", "none", ini),
                      "0");
            if (c.before) {
                EXPECT_EQ(support::GetPrivateProfileString("Other", "A", "none", ini), "1");
            }
        }
        // Each case finalises its instance, so the next Start begins fresh on the same driver.
        m_instance->Finalize();
        m_instance = nullptr;
    }
}

TEST_F(TremloIntTest, SettingsFileAndExchangeLogLieInTheHostDirectoryUnderTheDriversName) {
    const std::string home = Scratch("srv/korvath");
    std::filesystem::create_directories(home);
    // KORVATH_HOME moves the settings file and the exchange log out of the scratch directory.
    setenv("KORVATH_HOME", home.c_str(), 1);
    TTremloInt& instance = Start(ImportOnePanel());
    EXPECT_EQ(instance.IniPath(), home + "/Line1.ini");
    EXPECT_EQ(instance.LogPath(), home + "/Line1.log");
    EXPECT_TRUE(std::filesystem::exists(home + "/Line1.ini"));
}

TEST_F(TremloIntTest, ASettingsFileThatIsALinkIsNotFollowedAndTheDriverLogSaysWhy) {
    const std::string target = Scratch("elsewhere.ini");
    std::ofstream(target, std::ios::binary) << "[Common Settings]\r\nEnableLog=1\r\n";
    // Line1.ini is a link to a file with EnableLog=1. The instance must treat logging as off and
    // leave the target's text unchanged.
    std::filesystem::create_symlink(target, Scratch("Line1.ini"));
    TTremloInt& instance = Start(ImportOnePanel());
    EXPECT_FALSE(instance.LogEnabled());
    EXPECT_EQ(ReadFile(target), "[Common Settings]\r\nEnableLog=1\r\n");
    EXPECT_NE(DriverLog().find(Scratch("Line1.ini") + " is a symbolic link"), std::string::npos)
        << DriverLog();
}

TEST_F(TremloIntTest, ADriverNameIsUsedAsAFileNameOnly) {
    // Traced cases: ".." becomes one '_', a leading '.' becomes '_', and each slash, backslash,
    // tab and newline becomes '_'. A dot inside a name, spaces and Cyrillic letters stay.
    const std::pair<std::string, std::string> cases[] = {
        {"Line1", "Line1"},
        {"Линия 1", "Линия 1"},
        {"../../etc/passwd", "____etc_passwd"},
        {"..", "_"},
        {".hidden", "_hidden"},
        {"a\\b/c", "a_b_c"},
        {"tab\there\nnl", "tab_here_nl"},
        {"1.5 km", "1.5 km"},
    };
    for (const auto& [name, file] : cases)
        EXPECT_EQ(SafeFileName(name), file) << name;

    const std::int32_t driver = ImportOnePanel();
    // The stored driver name is changed after import, and the paths follow it through
    // SafeFileName, so nothing is written outside the scratch directory.
    m_store->SetName(driver, "../escape");
    TTremloInt& instance = Start(driver);
    EXPECT_EQ(instance.IniPath(), Scratch("__escape.ini"));
    EXPECT_EQ(instance.LogPath(), Scratch("__escape.log"));
    EXPECT_TRUE(std::filesystem::exists(Scratch("__escape.ini")));
}

TEST_F(TremloIntTest, TheInstanceAnswersWhatInitializeWasGivenAndItsName) {
    const std::int32_t driver = ImportOnePanel();
    TTremloInt& instance = Start(driver);
    std::int32_t value = 0;
    // GetObjectId answers the driver id, and GetInitParam answers the 7 that Start passes to
    // Initialize.
    EXPECT_EQ(instance.GetObjectId(&value), S_OK);
    EXPECT_EQ(value, driver);
    EXPECT_EQ(instance.GetInitParam(&value), S_OK);
    EXPECT_EQ(value, 7);
    ComPtr<IUnknown> deviceClass;
    EXPECT_EQ(instance.GetDeviceClass(deviceClass.GetAddressOf()), S_OK);
    // GetDeviceClass hands back the same driver class object that Initialize received.
    EXPECT_EQ(deviceClass.As<IKCustomDeviceClass>(), m_deviceClass);

    BString name;
    EXPECT_EQ(instance.GetName(name.Out()), S_OK);
    // The answer is a fixed text, not the driver object's name "Line1".
    EXPECT_EQ(name.view(), u"Драйвер ОПС \"Tremlo\"");

    // The instance answers its three interfaces through one IUnknown.
    ComPtr<IKDriverInstance> self(&instance);
    // The QueryInterface round trip from ITremloInt back to IKDriverInstance yields the very same
    // pointer, which is COM identity.
    EXPECT_TRUE(self.As<IKOPSDevice>());
    EXPECT_TRUE(self.As<ITremloInt>());
    EXPECT_EQ(self.As<ITremloInt>().As<IKDriverInstance>(), self);

    // The Reserved methods all answer S_OK. Reserved2 writes -1 and Reserved4 writes 0, and both
    // are checked against presets that differ from those values.
    EXPECT_EQ(instance.Reserved8(1), S_OK);
    EXPECT_EQ(instance.Reserved9(1, 2), S_OK);
    std::int16_t out16 = 0;
    EXPECT_EQ(instance.Reserved2(1, 2, &out16), S_OK);
    EXPECT_EQ(out16, -1);
    std::uint8_t out8 = 9;
    EXPECT_EQ(instance.Reserved4(1, &out8), S_OK);
    EXPECT_EQ(out8, 0);
}

TEST_F(TremloIntTest, ADriverObjectTheDirectoryDoesNotKnowLeavesNothingLoaded) {
    // No object has id 424242, so Load fails, logs the exception and leaves both the driver object
    // and the port object null.
    TTremloInt& instance = Start(424242);
    EXPECT_EQ(instance.DriverObject(), nullptr);
    EXPECT_EQ(instance.PortObj(), nullptr);
    EXPECT_NE(DriverLog().find("TTremloInt.Load: Exception"), std::string::npos);
    // Without a driver object the port failure has no object to be posted on.
    EXPECT_EQ(instance.Restore(), S_OK);
    EXPECT_EQ(instance.Wait(), S_OK);
}

// ---------------------------------------------------------------- ExecuteCommand

TEST_F(TremloIntTest, APerimeterWhoseStateCannotBeReadIsStillKnownByNumberAndKey) {
    // A driver with no ports and one perimeter that has an empty sensor list.
    const std::int32_t driver =
        Import(Config("Line1", "", R"("perimeters": [{"number": 2, "sensors": []}])"));
    const std::vector<std::int32_t> perimeters =
        m_store->ObjectsOfType(platform::types::kPerimeter);
    ASSERT_EQ(perimeters.size(), 1u);
    // Every property read fails from here on, as on a damaged database.
    m_store->Database().ExecuteScript("ALTER TABLE properties RENAME TO unreadable");

    // With the properties table gone, LoadPerimeters logs an exception, yet perimeter 2 keeps its
    // id and reads state 0.
    TTremloInt& instance = Start(driver);
    EXPECT_EQ(instance.Index().ObjectIdOf(0, okPerimeter, 2), perimeters[0]);
    EXPECT_EQ(instance.Index().StateOf(0, okPerimeter, 2), 0);
    EXPECT_NE(DriverLog().find("TTremloInt.LoadPerimeters: Exception"), std::string::npos);
}

TEST_F(TremloIntTest, CommandsOtherThanTheServedOnesAnswerZero) {
    TTremloInt& instance = Start(ImportOnePanel());
    // Command 0 with parameter 0 opens the configurator window (its own
    // tests drive it); every other parameter of command 0 does nothing.
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {0, 1}, {0, -1}, {1, 1}, {5, 1}, {7, 1}, {12, 2}, {14, 1}, {26, 1}, {28, 2}, {-1, 1},
    };
    // Each pair answers S_OK with result 0, and no event reaches the journal.
    for (const auto& [command, parameter] : cases) {
        std::int16_t result = 99;
        EXPECT_EQ(instance.ExecuteCommand(Key(okLine2, 7), command, parameter, 1, 2, 3, &result),
                  S_OK);
        EXPECT_EQ(result, 0) << command << "/" << parameter;
    }
    EXPECT_TRUE(NewEvents().empty());

    // The generic base class answers -1 to a command for which the instance answers 0.
    auto base = MakeComObject<TDriverInst<>>(kTremloIntClass);
    std::int16_t result = 0;
    EXPECT_EQ(base->ExecuteCommand(1, 1, 1, 0, 0, 0, &result), S_OK);
    EXPECT_EQ(result, -1);
}

TEST_F(TremloIntTest, ArmAndDisarmAreAcceptedFromTheStateWord) {
    struct Case {
        const char* what;
        std::int32_t kind, item;
        std::uint32_t word;
        std::int32_t command, parameter;
        std::int16_t result;
        std::int32_t event; // 0: none
        bool queued;
    };
    // Result -1 marks an accepted command. An accepted arm posts event 34 and an accepted disarm
    // posts event 35. Commands 6 and 13 also queue a command to the line, while 27 only answers
    // and posts. A word without sfKnown is refused. The partly armed zone word 0x43 takes both arm
    // and disarm, and 0x03 refuses arm.
    const Case cases[] = {
        {"arm a known disarmed sensor", okLine2, 7, sfKnown, 6, 1, -1, 34, true},
        {"arm through command 13", okLine2, 7, sfKnown, 13, 1, -1, 34, true},
        {"arm an armed sensor", okLine2, 7, sfKnown | sfArmed, 6, 1, 0, 0, false},
        {"disarm an armed sensor", okLine1, 0, sfKnown | sfArmed, 6, 2, -1, 35, true},
        {"disarm a disarmed sensor", okLine1, 0, sfKnown, 6, 2, 0, 0, false},
        {"arm a mixed zone", okZone, 1, 0x43, 6, 1, -1, 34, true},
        {"disarm a mixed zone", okZone, 1, 0x43, 13, 2, -1, 35, true},
        {"arm a fully armed zone", okZone, 1, 0x03, 6, 1, 0, 0, false},
        {"parameter 3", okLine2, 7, sfKnown, 6, 3, 0, 0, false},
        {"parameter 0", okLine2, 7, sfKnown | sfArmed, 6, 0, 0, 0, false},
        {"no state from the panel yet", okLine2, 7, 0, 6, 1, 0, 0, false},
        {"armed, no state from the panel yet", okLine2, 7, sfArmed, 6, 2, 0, 0, false},
        {"lost after a known state", okLine2, 7, 0x20001, 6, 2, 0, 0, false},
        {"command 27 answers and posts only", okLine2, 7, sfKnown, 27, 1, -1, 34, false},
        {"command 27 disarm", okLine2, 7, sfKnown | sfArmed, 27, 2, -1, 35, false},
    };
    TTremloInt& instance = Start(ImportOnePanel());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetWord(c.kind, c.item, c.word);
        const std::int32_t id = Key(c.kind, c.item);
        EXPECT_EQ(Command(id, c.command, c.parameter), c.result);
        const auto events = NewEvents();
        if (c.event) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].record.objectId, id);
            EXPECT_EQ(events[0].record.event, c.event);
            // The posted record carries no value.
            EXPECT_FALSE(events[0].record.value);
        } else {
            EXPECT_TRUE(events.empty());
        }
        EXPECT_EQ(Queued(), c.queued ? 1u : 0u);
        // Drains panel 3's queue so the next case counts its queued commands from zero.
        while (instance.PortObj()->PollThread().Commands().GetCmd(3)) {
        }
    }
}

TEST_F(TremloIntTest, PanelsPerimetersAndUnknownObjectsAreNeverAccepted) {
    TTremloInt& instance = Start(ImportOnePanel());
    // The panel word has every low bit set, and the panel is still refused.
    SetWord(okPanel, 3, 0xFFFF);
    const std::int32_t perimeter = instance.Index().ObjectIdOf(0, okPerimeter, 2);
    ASSERT_GT(perimeter, 0);
    // The perimeter reads armed but is never known, and it is refused anyway.
    instance.Index().SetStateOf(0, okPerimeter, 2, 1); // armed; never known
    for (std::int32_t id :
         {Key(okPanel, 3), perimeter, 999999, 0, m_instance->Index().Panel(3)->Key})
        for (std::int32_t parameter : {1, 2})
            EXPECT_EQ(Command(id, 6, parameter), 0) << id;
    EXPECT_TRUE(NewEvents().empty());
    EXPECT_EQ(Queued(), 0u);
}

TEST_F(TremloIntTest, AnArmRequestReachesTheNextArmingMapOfThePanel) {
    Start(ImportOnePanel());
    SetWord(okLine1, 0, sfKnown | sfArmed);
    SetWord(okLine1, 1, sfKnown);
    SetWord(okLine2, 5, sfKnown | sfArmed);
    SetWord(okLine2, 7, sfKnown);
    SetWord(okLine2, 9, sfKnown);

    // Arms line-2 sensor 7. The queued request becomes the next frame for panel 3, taking the
    // place of a status request.
    EXPECT_EQ(Command(Key(okLine2, 7), 6, 1), -1);
    const TTremloCmd map = NextFrame();
    // Frame 0x8A has Length 28, of which the first 26 Data bytes form the map compared below.
    EXPECT_EQ(map.Code, 0x8A);
    EXPECT_EQ(map.Length, 28);
    // Each line takes 13 bytes with one bit per sensor number, lowest bit first. Line-1 sensor 0
    // is bit 0 of byte 0. Line-2 sensor 5 is bit 5 of byte 13 (0x20) and sensor 7 is bit 7 (0x80).
    // Known but disarmed sensors 1, 9 and line-1 sensor 1 stay 0.
    std::uint8_t expected[26] = {};
    expected[0] = 0x01;         // line 1 sensor 0, armed already
    expected[13] = 0x80 | 0x20; // line 2 sensor 7 (asked) and 5 (armed already)
    EXPECT_TRUE(std::equal(expected, expected + 26, map.Data));
    // Taken: the next frame is a status request again.
    EXPECT_EQ(NextFrame().Code, 0x93);
}

TEST_F(TremloIntTest, TwoRequestsBeforeThePassGiveOneMapWithBoth) {
    Start(ImportOnePanel());
    SetWord(okLine1, 2, sfKnown);
    SetWord(okLine2, 9, sfKnown | sfArmed);
    // Two requests made before the thread takes a frame merge into one map: arming line-1 sensor 2
    // sets 0x04 in byte 0, and disarming line-2 sensor 9 clears its bit in byte 14.
    EXPECT_EQ(Command(Key(okLine1, 2), 6, 1), -1);
    EXPECT_EQ(Command(Key(okLine2, 9), 13, 2), -1);
    const TTremloCmd map = NextFrame();
    ASSERT_EQ(map.Code, 0x8A);
    std::uint8_t expected[26] = {};
    expected[0] = 0x04; // line 1 sensor 2 armed; line 2 sensor 9 disarmed
    EXPECT_TRUE(std::equal(expected, expected + 26, map.Data));
}

TEST_F(TremloIntTest, DisarmingAPartlyArmedZoneClearsEveryMemberOnBothLines) {
    Start(ImportOnePanel());
    // Sensor 0 is outside zone 1, so its bit 0 survives the zone disarm. Members 1, 2 and line-2
    // sensor 9 are all cleared, whatever state each had.
    SetWord(okLine1, 0, sfKnown | sfArmed); // not a member
    SetWord(okLine1, 1, sfKnown | sfArmed);
    SetWord(okLine1, 2, sfKnown);
    SetWord(okLine2, 9, sfKnown | sfArmed);
    SetWord(okZone, 1, 0x43);
    EXPECT_EQ(Command(Key(okZone, 1), 6, 2), -1);
    const TTremloCmd map = NextFrame();
    ASSERT_EQ(map.Code, 0x8A);
    std::uint8_t expected[26] = {};
    expected[0] = 0x01;
    EXPECT_TRUE(std::equal(expected, expected + 26, map.Data));
}

// ---------------------------------------------------------------- loading

TEST_F(TremloIntTest, SerialSettingsComeFromTheFirstPortWithDefaultsForWhatItLacks) {
    struct Case {
        const char* what;
        std::string ports;
        TSerialSettings expected;
    };
    // Field order follows the port keys: number, BaudRate, DataBits, ParityBits, StopBits,
    // ReadInterval, ReadTotalMultiplier, ReadTotalConstant. Missing keys default to 5, 4, 4, 0,
    // 50, 0 and 200. With no port at all, every field, the port number included, is 0.
    const Case cases[] = {
        {"no properties: the seven defaults", PortJson(4, ""), {4, 5, 4, 4, 0, 50, 0, 200}},
        {"some properties",
         PortJson(2, "", R"(, "BaudRate": 9, "StopBits": 2, "ReadTotalConstant": 500)"),
         {2, 9, 4, 4, 2, 50, 0, 500}},
        {"two ports: the first in child order",
         PortJson(6, "", R"(, "BaudRate": 7, "DataBits": 3, "ParityBits": 0, "StopBits": 2,
                             "ReadInterval": 20, "ReadTotalMultiplier": 2,
                             "ReadTotalConstant": 100)") +
             ", " + PortJson(5, "", R"(, "BaudRate": 1)"),
         {6, 7, 3, 0, 2, 20, 2, 100}},
        {"no port", "", {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A distinct driver name per case creates a new driver object each time, and Import
        // answers the last one created.
        const std::int32_t driver = Import(Config(std::string("D") + c.what, c.ports, ""));
        TTremloInt& instance = Start(driver);
        // The static lookup on the driver object must agree with the settings the polling thread
        // was handed.
        EXPECT_EQ(TTremloInt::FindSerialSettings(Find(driver).Get()), c.expected);
        ASSERT_TRUE(instance.PortObj());
        EXPECT_EQ(instance.PortObj()->PollThread().Settings(), c.expected);
        m_instance->Finalize();
        m_instance = nullptr;
    }
}

TEST_F(TremloIntTest, WithoutAPanelsFolderTheLineOpensAndPollsNothing) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // The "Empty" configuration has no panels key at all.
    TTremloInt& instance = Start(Import(Config("Empty", PortJson(3, pty.slavePath()), "")));
    ASSERT_TRUE(instance.PortObj());
    EXPECT_TRUE(instance.PortObj()->PanelList().empty());
    for (std::int32_t a = 0; a < kPanelCount; ++a)
        EXPECT_FALSE(instance.Index().PanelExists(a));

    EXPECT_EQ(instance.Restore(), S_OK);
    EXPECT_TRUE(instance.PortObj()->PollThread().Active());
    EXPECT_TRUE(instance.PortObj()->AnalyseThread().Active());
    // Nothing is written for 400 ms because there is no panel to poll.
    EXPECT_TRUE(ReadFor(pty.master(), 400ms).empty());
    EXPECT_TRUE(NewEvents().empty()); // the port opened: no event 15
}

TEST_F(TremloIntTest, APortThatCannotOpenPostsEvent15AndPerimetersAreResetAnyway) {
    const std::int32_t driver = Import(Config("NoPort", "", kOnePanel));
    TTremloInt& instance = Start(driver);
    const std::int32_t perimeter = instance.Index().ObjectIdOf(0, okPerimeter, 2);
    ComPtr<IUnknown> context;
    // The perimeter is first set to state 4, so a reset to 0 by Restore can be seen.
    ASSERT_EQ(
        Find(perimeter).As<IKSubDeviceExtendedState>()->SetState(4, 1.0, context.GetAddressOf()),
        S_OK);

    EXPECT_EQ(instance.Restore(), S_OK);
    const auto events = NewEvents();
    ASSERT_EQ(events.size(), 1u);
    // Event 15 is posted on the driver object itself.
    EXPECT_EQ(events[0].record.objectId, driver);
    EXPECT_EQ(events[0].record.event, 15);
    // The line keeps trying the port, and its panels must show offline
    // meanwhile: the analysis thread runs.
    EXPECT_TRUE(instance.PortObj()->AnalyseThread().Active());
    EXPECT_EQ(Shown(perimeter), 0);
}

TEST_F(TremloIntTest, WaitMarksEverySensorZoneAndPanelLost) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::int32_t driver = ImportOnePanel(pty.slavePath());
    TTremloInt& instance = Start(driver);
    SetWord(okLine2, 7, sfKnown | sfArmed | sfChanged);
    ASSERT_EQ(instance.Restore(), S_OK);
    // Waits for the first status request to panel 3, whose last byte 0x03 is the panel number, so
    // Wait stops a line that is really running.
    ASSERT_TRUE(WaitForBytes(pty.master(), {0x10, 0x93, 0x00, 0x03}));
    ASSERT_EQ(instance.Wait(), S_OK);
    // After Wait, the polling thread has stopped.
    EXPECT_FALSE(instance.PortObj()->PollThread().Active());

    std::vector<std::int32_t> configured = {Key(okPanel, 3), Key(okZone, 1)};
    for (std::int32_t s : {0, 1, 2})
        configured.push_back(Key(okLine1, s));
    for (std::int32_t s : {5, 7, 9})
        configured.push_back(Key(okLine2, s));
    for (std::int32_t id : configured)
        EXPECT_EQ(LinkState(id), 2) << id;
    for (const platform::TStateRow& row : m_store->States()) {
        if (row.linkState == 2) {
            EXPECT_NE(std::find(configured.begin(), configured.end(), row.objectId),
                      configured.end())
                << row.objectId << " " << row.name;
        }
    }
    // The words keep their flags, lose sfKnown, remember the lost code and
    // that they were known.
    EXPECT_EQ(instance.Index().StateOf(3, okLine2, 7), 0x20000 | 0x05 | sfLost);
    EXPECT_EQ(instance.Index().StateOf(3, okLine1, 4), 0); // no sensor there
}

TEST_F(TremloIntTest, ReloadPollsAPanelAddedToTheConfiguration) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::int32_t driver = ImportOnePanel(pty.slavePath());
    TTremloInt& instance = Start(driver);
    ASSERT_EQ(instance.Restore(), S_OK);
    ASSERT_TRUE(WaitForBytes(pty.master(), {0x10, 0x93, 0x00, 0x03}));

    // The driver's single link of kind 6 leads to its panels folder, where a kind-5 child becomes
    // panel 12.
    const auto folders = m_store->LinksOf(driver, 6);
    ASSERT_EQ(folders.size(), 1u);
    ComPtr<IKSubDevice> panel;
    ASSERT_EQ(Find(folders[0].childId)->CreateChild(5, -1, panel.GetAddressOf()), S_OK);
    ASSERT_EQ(panel->SetNumber(12), S_OK);

    ComPtr<ITremloInt> reload(&instance);
    // Reload rereads the configuration while the line runs. The port then lists both panels, and
    // panel 12 gets polled with 0x0C as the last request byte.
    ASSERT_EQ(reload->Reload(), S_OK);
    EXPECT_EQ(instance.PortObj()->PanelList().size(), 2u);
    EXPECT_TRUE(instance.Index().PanelExists(12));
    EXPECT_TRUE(WaitForBytes(pty.master(), {0x10, 0x93, 0x00, 0x0C}));
}

} // namespace
