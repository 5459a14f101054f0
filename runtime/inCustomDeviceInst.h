// TDriverInst: the framework base of every driver instance. Implements the
// platform's IKDriverInstance with neutral answers and keeps what Initialize
// was given; a driver's own instance overrides the operations it serves.
//
// The interface list is passed down (TDriverInst<IKOPSDevice, ITremloInt>),
// so that the one IUnknown of the most derived object answers every
// interface of the chain.
//
// Threads: the platform calls every operation on its calling thread; the
// fields are written by Initialize only.
#pragma once

#include <cstdint>

#include "com/ErrorInfo.h"
#include "com/TypedComObject.h"
#include "host/korvath/KDriver.h"

template <class... Extra> class TDriverInst : public TTypedComObject<IKDriverInstance, Extra...> {
public:
    explicit TDriverInst(const CoClassInfo& info)
        : TTypedComObject<IKDriverInstance, Extra...>(info) {}

    HRESULT Initialize(std::int32_t objectId, std::int32_t initParam,
                       IUnknown* deviceClass) override {
        return ComGuard([&] { InitializeBase(objectId, initParam, deviceClass); });
    }
    HRESULT Finalize() override { return S_OK; }
    HRESULT Reserved1(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
        return S_OK;
    }
    HRESULT ExecuteCommand(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           std::int32_t, std::int16_t* result) override {
        return ComGuard([&] { *RequireResult(result) = -1; });
    }
    HRESULT Reserved2(std::int32_t, std::int32_t, std::int16_t* out) override {
        return ComGuard([&] { *RequireResult(out) = -1; });
    }
    HRESULT Reserved3(std::int32_t, std::int32_t, std::int16_t* out) override {
        return ComGuard([&] { *RequireResult(out) = -1; });
    }
    HRESULT Reserved4(std::int32_t, std::uint8_t* out) override {
        return ComGuard([&] { *RequireResult(out) = 0; });
    }
    HRESULT Restore() override { return S_OK; }
    HRESULT Reserved5(std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT Reserved6() override { return S_OK; }
    HRESULT Wait() override { return S_OK; }
    HRESULT Reserved7() override { return S_OK; }
    HRESULT GetObjectId(std::int32_t* objectId) override {
        return ComGuard([&] { *RequireResult(objectId) = ObjectId; });
    }
    HRESULT GetInitParam(std::int32_t* initParam) override {
        return ComGuard([&] { *RequireResult(initParam) = InitParam; });
    }
    HRESULT GetDeviceClass(IUnknown** deviceClass) override {
        return ComGuard([&] {
            RequireResult(deviceClass);
            ComPtr<IUnknown>(DeviceClass.Get()).CopyTo(deviceClass);
        });
    }
    HRESULT GetName(BSTR* name) override {
        return ComGuard([&] { *RequireResult(name) = AllocBstr(std::u16string_view()); });
    }
    HRESULT Reserved8(std::int32_t) override { return S_OK; }
    HRESULT Reserved9(std::int32_t, std::int32_t) override { return S_OK; }

protected:
    // The base part of Initialize: the three arguments, and the context the
    // configurator will be handed.
    void InitializeBase(std::int32_t objectId, std::int32_t initParam, IUnknown* deviceClass) {
        ObjectId = objectId;
        InitParam = initParam;
        DeviceClass = ComPtr<IUnknown>(deviceClass).template As<IKCustomDeviceClass>();
        if (DeviceClass)
            OleCheck(DeviceClass->GetConfigContext(&ConfigContext));
    }

    template <class T> static T* RequireResult(T* out) {
        if (!out)
            throw EOleException(E_POINTER, "No place for the result");
        return out;
    }

    std::int32_t ObjectId = 0;
    std::int32_t InitParam = 0;
    ComPtr<IKCustomDeviceClass> DeviceClass;
    std::int32_t ConfigContext = 0;
};
