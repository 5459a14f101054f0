/*
 * Checks the Tremlo driver class and net driver objects made directly with MakeComObject, without
 * registration. The driver class is tested with no core, then handed an object that lacks the core
 * interface. The net driver is given keys and commands, and its answers are compared with the
 * plain base driver's -1.
 */
#include <gtest/gtest.h>

#include "com/ErrorInfo.h"
#include "host/CurrentCore.h"
#include "host/TremloDrvClass.h"
#include "host/TremloNet.h"

TEST(DriverClass, AnswersWithoutACore) {
    auto driverClass = MakeComObject<TTremloDriverClass, IKCustomDeviceClass>();
    EXPECT_TRUE(driverClass.As<IKOPSDeviceClass>());
    EXPECT_TRUE(driverClass.As<ITremloDrvClass>());
    EXPECT_TRUE(driverClass.As<ISupportErrorInfo>());

    BString first, second;
    driverClass->GetDriverName(0, 0, first.Out());
    // Arbitrary arguments, a negative one included, must give the same name as zeros, so the name
    // does not depend on them.
    driverClass->GetDriverName(7, -3, second.Out());
    EXPECT_EQ(first.utf8(), "Драйвер ОПС \"Tremlo\"");
    EXPECT_EQ(second.utf8(), first.utf8());

    std::int16_t isOps = 0;
    driverClass->IsOPSClass(&isOps);
    EXPECT_EQ(isOps, -1);
    // Seeded with 99 so the check proves the call writes 0 rather than leaving the value.
    std::int32_t key = 99;
    EXPECT_EQ(driverClass->FindContextObjectKey(&key), S_OK);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(driverClass->Reload(-1), S_OK);

    // Seeded with 5: without a core the command fails and must leave the output as it was.
    std::int16_t result = 5;
    EXPECT_TRUE(FAILED(driverClass->ExecuteCommand(1, 0, 0, 0, 0, 0, &result)));
    EXPECT_EQ(result, 5);
}

TEST(DriverClass, CoreThatIsNoCoreIsRefusedAndNothingChanges) {
    auto driverClass = MakeComObject<TTremloDriverClass, IKCustomDeviceClass>();
    auto notACore = MakeComObject<TTremloNet, IUnknown>();
    // TTremloNet lacks the core interface and is refused; the checks after it show that neither
    // the class's core nor CurrentCore() was set.
    EXPECT_EQ(driverClass->SetCore(notACore.Get()), E_NOINTERFACE);
    ComPtr<IUnknown> core;
    driverClass->GetCore(core.GetAddressOf());
    EXPECT_FALSE(core);
    EXPECT_FALSE(CurrentCore());
    EXPECT_EQ(driverClass->SetCore(nullptr), S_OK);
}

TEST(NetDriver, CommandsAndBaseAnswer) {
    auto net = MakeComObject<TTremloNet, IKNetDriver>();
    ASSERT_EQ(net->Init(4, 9, nullptr), S_OK);
    std::int32_t key1 = 0, key2 = 0;
    net->GetKey1(&key1);
    net->GetKey2(&key2);
    EXPECT_EQ(std::make_pair(key1, key2), std::make_pair(4, 9));

    struct Case {
        std::int32_t command, parameter;
    };
    for (const Case c : {Case{0, 1}, Case{5, 0}, Case{27, 1}}) {
        std::int16_t result = 7;
        EXPECT_EQ(net->ExecuteCommand(1, c.command, c.parameter, 0, 0, 0, &result), S_OK);
        EXPECT_EQ(result, 0) << c.command << "/" << c.parameter;
    }

    // The base driver, built with the Tremlo net class id, answers -1 to each of these commands.
    auto base = MakeComObject<TPlainNetDriver, IKNetDriver>(kTremloNetClass);
    for (std::int32_t command : {0, 6, 13}) {
        std::int16_t result = 0;
        base->ExecuteCommand(1, command, 0, 0, 0, 0, &result);
        EXPECT_EQ(result, -1);
    }

    // Init with an object that is no driver class fails, keys already kept.
    EXPECT_EQ(net->Init(11, 12, base.Get()), E_NOINTERFACE);
    // The keys are stored before the third argument is rejected, so key1 reads 11.
    net->GetKey1(&key1);
    EXPECT_EQ(key1, 11);
}
