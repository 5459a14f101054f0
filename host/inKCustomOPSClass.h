// TOPSDeviceClass: the framework's driver class of alarm-panel drivers. It
// answers the marker IKOPSDeviceClass, says so in IsOPSClass, and finds the
// network key of the object whose context key is the class's ConfigContext.
#pragma once

#include "host/inCustomDeviceClass.h"

// Adds IKOPSDeviceClass to the interfaces of TDriverClass and overrides the two answers the base
// leaves at 0.
template <class... More> class TOPSDeviceClass : public TDriverClass<IKOPSDeviceClass, More...> {
    using Base = TDriverClass<IKOPSDeviceClass, More...>;

public:
    // -1 is the 16-bit true used for the platform's flags.
    HRESULT IsOPSClass(std::int16_t* isOps) override {
        if (!isOps)
            return E_POINTER;
        *isOps = -1;
        return S_OK;
    }
    // Walks the directory's objects in list order and writes the first net key of the first
    // subdevice whose context key equals ConfigContext. Having no core, finding no match or
    // meeting items that are not subdevices leaves 0. A result that is not an IKUnknownList fails
    // with E_NOINTERFACE.
    HRESULT FindContextObjectKey(std::int32_t* key) override {
        return ComGuard([&] {
            if (!key)
                throw EOleException(E_POINTER, "FindContextObjectKey: no result");
            *key = 0;
            if (!this->Core)
                return;
            ComPtr<IKObjectDirectory> directory;
            OleCheck(this->Core->GetObjectDirectory(directory.GetAddressOf()));
            ComPtr<IUnknown> all;
            OleCheck(directory->GetAllObjects(all.GetAddressOf()));
            ComPtr<IKUnknownList> list = all.template As<IKUnknownList>();
            if (!list)
                throw EOleException(E_NOINTERFACE, "GetAllObjects gave no list");
            std::int32_t count = 0;
            OleCheck(list->GetCount(&count));
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<IUnknown> item;
                OleCheck(list->GetItem(i, item.GetAddressOf()));
                ComPtr<IKSubDevice> object = item.template As<IKSubDevice>();
                if (!object)
                    continue;
                std::int32_t contextKey = 0;
                OleCheck(object->GetContextKey(&contextKey));
                if (contextKey == this->ConfigContext) {
                    OleCheck(object->GetNetKey1(key));
                    return;
                }
            }
        });
    }

protected:
    explicit TOPSDeviceClass(const CoClassInfo& info) : Base(info) {}
};
