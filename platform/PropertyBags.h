// IKPropertyBag as the platform hands it out: over an object's stored
// properties (its own or its state properties), or in memory for values that
// travel with a state change (GetStateProperties).
//
// Reads convert between integer, float and boolean (PropertyValue.h) and
// match names without regard to letter case; a missing value reads as the
// caller's default. Threads: any; stored bags go through the database's lock,
// the memory bag has a lock of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "com/ComObject.h"
#include "host/korvath/KObjects.h"
#include "platform/HostInterfaces.h"

namespace platform {

// The reads and writes of IKPropertyBag over a Find/Put pair.
class TPropertyBagBase : public ComObject<IKPropertyBag, IKHostPropertySnapshot> {
public:
    HRESULT ReadBool(BSTR name, std::int16_t defaultValue, std::int16_t* value) override;
    HRESULT ReadFloat(BSTR name, double defaultValue, double* value) override;
    HRESULT WriteFloat(BSTR name, double value) override;
    HRESULT ReadInt(BSTR name, std::int32_t defaultValue, std::int32_t* value) override;
    HRESULT WriteInt(BSTR name, std::int32_t value) override;

protected:
    virtual std::optional<TPropertyValue> Find(const std::string& name) = 0;
    virtual void Put(const std::string& name, const TPropertyValue& value) = 0;
};

class TStoredPropertyBag final : public TPropertyBagBase {
public:
    TStoredPropertyBag(std::shared_ptr<TPlatformStore> store, std::int32_t objectId,
                       TPropertyScope scope)
        : m_store(std::move(store)), m_objectId(objectId), m_scope(scope) {}

    std::vector<TNamedValue> Snapshot() override;

protected:
    std::optional<TPropertyValue> Find(const std::string& name) override;
    void Put(const std::string& name, const TPropertyValue& value) override;

private:
    std::shared_ptr<TPlatformStore> m_store;
    std::int32_t m_objectId;
    TPropertyScope m_scope;
};

class TMemoryPropertyBag final : public TPropertyBagBase {
public:
    std::vector<TNamedValue> Snapshot() override;

protected:
    std::optional<TPropertyValue> Find(const std::string& name) override;
    void Put(const std::string& name, const TPropertyValue& value) override;

private:
    std::mutex m_mutex;
    std::map<std::string, TNamedValue> m_values; // by folded name, kept in name order
};

} // namespace platform
