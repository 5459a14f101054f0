// Shared fixture of the platform tests: the test platform (a scratch
// registry and home, a joined thread, a platform core over an in-memory
// database) and small helpers to read results through the platform's
// interfaces as a driver does.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

#include "com/Bstr.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "host/korvath/Korvath.h"
#include "platform/store/Database.h"
#include "platform/ObjectLists.h"
#include "platform/PlatformCore.h"
#include "platform/PlatformObjects.h"
#include "platform/store/PlatformStore.h"
#include "tests/common/TestPlatform.h"

class PlatformTest : public ::testing::Test, protected TestPlatform {
protected:
    std::string ScratchPath(const std::string& name) const {
        return (m_dir.path() + "/" + QString::fromStdString(name)).toStdString();
    }

    // A new root object through the store (the platform's own side).
    ComPtr<IKSubDevice> NewRoot(std::int32_t type, const std::string& name = {}) {
        return Find(m_store->CreateObject(std::nullopt, type, 0, name));
    }

    ComPtr<IKSubDevice> Find(std::int32_t id) {
        ComPtr<IKSubDevice> object;
        EXPECT_EQ(m_directory->FindObject(id, object.GetAddressOf()), S_OK);
        return object;
    }

    static ComPtr<IKSubDevice> CreateChild(const ComPtr<IKSubDevice>& parent, std::int32_t type,
                                           std::int32_t number = 0, std::int16_t flag = -1) {
        ComPtr<IKSubDevice> child;
        EXPECT_EQ(parent->CreateChild(type, flag, child.GetAddressOf()), S_OK)
            << com::TakeErrorText();
        if (child && number != 0) {
            EXPECT_EQ(child->SetNumber(number), S_OK);
        }
        return child;
    }

    static std::int32_t Id(const ComPtr<IKSubDevice>& object) {
        std::int32_t id = 0;
        EXPECT_EQ(object->GetId(&id), S_OK);
        return id;
    }

    // The ids of a list's elements, in list order.
    static std::vector<std::int32_t> Ids(IUnknown* list) {
        std::vector<std::int32_t> ids;
        auto unknownList = ComPtr<IUnknown>(list).As<IKUnknownList>();
        EXPECT_TRUE(unknownList);
        if (!unknownList)
            return ids;
        std::int32_t count = 0;
        EXPECT_EQ(unknownList->GetCount(&count), S_OK);
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IUnknown> item;
            EXPECT_EQ(unknownList->GetItem(i, item.GetAddressOf()), S_OK);
            auto object = item.As<IKSubDevice>();
            EXPECT_TRUE(object);
            if (object)
                ids.push_back(Id(object));
        }
        return ids;
    }

    static std::vector<std::int32_t> ChildrenOfKind(const ComPtr<IKSubDevice>& parent,
                                                    std::int32_t kind) {
        ComPtr<IKUnknownList> list;
        EXPECT_EQ(parent->GetChildrenOfKind(kind, list.GetAddressOf()), S_OK);
        return Ids(list.Get());
    }

    static std::vector<std::int32_t> Children(const ComPtr<IKSubDevice>& parent) {
        ComPtr<IKUnknownList> list;
        EXPECT_EQ(parent->GetChildren(list.GetAddressOf()), S_OK);
        return Ids(list.Get());
    }

    static ComPtr<IKPropertyBag> Properties(const ComPtr<IKSubDevice>& object) {
        ComPtr<IKPropertyBag> bag;
        EXPECT_EQ(object->GetProperties(bag.GetAddressOf()), S_OK);
        return bag;
    }

    static ComPtr<IKPropertyBag> StateProperties(const ComPtr<IKSubDevice>& object) {
        auto state = object.As<IKSubDeviceExtendedState>();
        EXPECT_TRUE(state);
        ComPtr<IKPropertyBag> bag;
        EXPECT_EQ(state->GetProperties(bag.GetAddressOf()), S_OK);
        return bag;
    }

    // Rows of a table matching a condition, counted through SQL (the tests'
    // view into what the platform keeps).
    std::int64_t CountRows(const std::string& sqlCount, std::int64_t id) {
        auto statement = m_store->Database().Prepare(sqlCount);
        statement.Bind(1, id);
        return statement.Step() ? statement.Int64(0) : -1;
    }
};
