// TNetDriver: the framework's network driver, the driver's representative for
// one pair of keys the platform chose. It keeps the keys, the driver class
// that made it and that class's ConfigContext; the base answers every
// command with -1.
//
// Threads: any. Init and Done come from the driver class; the fields are
// plain, as the platform uses one network driver from one thread at a time.
#pragma once

#include "com/ErrorInfo.h"
#include "com/TypedComObject.h"
#include "host/korvath/Korvath.h"

template <class... More> class TNetDriver : public TTypedComObject<IKNetDriver, More...> {
public:
    HRESULT Init(std::int32_t key1, std::int32_t key2, IUnknown* deviceClass) override {
        return ComGuard([&] {
            Key1 = key1;
            Key2 = key2;
            ComPtr<IKCustomDeviceClass> owner;
            if (deviceClass)
                OleCheck(ComPtr<IUnknown>(deviceClass).As(&owner));
            DeviceClass = owner;
            if (DeviceClass)
                OleCheck(DeviceClass->GetConfigContext(&ConfigContext));
        });
    }
    HRESULT Done() override {
        DeviceClass = nullptr;
        return S_OK;
    }
    HRESULT GetKey1(std::int32_t* key1) override { return Out(Key1, key1); }
    HRESULT GetKey2(std::int32_t* key2) override { return Out(Key2, key2); }
    HRESULT ExecuteCommand(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           std::int32_t, std::int16_t* result) override {
        if (!result)
            return E_POINTER;
        *result = -1;
        return S_OK;
    }
    HRESULT GetDeviceClass(IUnknown** deviceClass) override {
        if (!deviceClass)
            return E_POINTER;
        *deviceClass = nullptr;
        if (DeviceClass)
            return DeviceClass->QueryInterface(IUnknown::iid,
                                               reinterpret_cast<void**>(deviceClass));
        return S_OK;
    }
    HRESULT Reserved1(std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT Reserved2(std::int32_t, std::int32_t) override { return S_OK; }

protected:
    explicit TNetDriver(const CoClassInfo& info) : TTypedComObject<IKNetDriver, More...>(info) {}

    std::int32_t Key1 = 0;
    std::int32_t Key2 = 0;
    ComPtr<IKCustomDeviceClass> DeviceClass;
    std::int32_t ConfigContext = 0;

private:
    static HRESULT Out(std::int32_t value, std::int32_t* out) {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
};

// The base class on its own, as the platform would meet a network driver
// that adds nothing.
class TPlainNetDriver final : public TNetDriver<> {
public:
    explicit TPlainNetDriver(const CoClassInfo& info) : TNetDriver(info) {}
};
