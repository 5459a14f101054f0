/*
 * Implements the driver-facing property bag calls once, in a base class over two storages. Each
 * call runs inside HostGuard and reaches the data only through Find and Put. The stored bag
 * forwards these to the platform store for one object and scope. The memory bag answers from a
 * mutex-guarded map keyed by folded name.
 */
#include "platform/PropertyBags.h"

#include "com/Bstr.h"
#include "platform/HostGuard.h"

namespace platform {

namespace {

std::string NameOf(BSTR name) {
    // A null BSTR is read from an empty literal, so it becomes an empty name.
    return Utf16ToUtf8(std::u16string_view(name ? name : u"", SysStringLen(name)));
}

} // namespace

HRESULT TPropertyBagBase::ReadBool(BSTR name, std::int16_t defaultValue, std::int16_t* value) {
    return HostGuard([&] {
        RequireOut(value, "ReadBool");
        const std::string key = NameOf(name);
        // A found value is answered as -1 for true and 0 for false; an absent one returns
        // defaultValue unchanged.
        const auto found = Find(key);
        *value = found ? (found->AsBool() ? -1 : 0) : defaultValue;
    });
}

HRESULT TPropertyBagBase::ReadFloat(BSTR name, double defaultValue, double* value) {
    return HostGuard([&] {
        RequireOut(value, "ReadFloat");
        const auto found = Find(NameOf(name));
        *value = found ? found->AsDouble() : defaultValue;
    });
}

HRESULT TPropertyBagBase::ReadInt(BSTR name, std::int32_t defaultValue, std::int32_t* value) {
    return HostGuard([&] {
        RequireOut(value, "ReadInt");
        const std::string key = NameOf(name);
        const auto found = Find(key);
        *value = found ? found->AsInt32(key) : defaultValue;
    });
}

HRESULT TPropertyBagBase::WriteFloat(BSTR name, double value) {
    return HostGuard([&] { Put(NameOf(name), TPropertyValue::Float(value)); });
}

HRESULT TPropertyBagBase::WriteInt(BSTR name, std::int32_t value) {
    return HostGuard([&] { Put(NameOf(name), TPropertyValue::Int(value)); });
}

// Each read goes to the database, so two bags for one object and scope see the same values.
std::optional<TPropertyValue> TStoredPropertyBag::Find(const std::string& name) {
    return m_store->ReadProperty(m_objectId, m_scope, name);
}

void TStoredPropertyBag::Put(const std::string& name, const TPropertyValue& value) {
    m_store->WriteProperty(m_objectId, m_scope, name, value);
}

std::vector<TNamedValue> TStoredPropertyBag::Snapshot() {
    return m_store->Properties(m_objectId, m_scope);
}

std::optional<TPropertyValue> TMemoryPropertyBag::Find(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_values.find(FoldPropertyName(name));
    if (it == m_values.end())
        return std::nullopt;
    return it->second.value;
}

void TMemoryPropertyBag::Put(const std::string& name, const TPropertyValue& value) {
    if (name.empty())
        throw TInvalidRequest("A property needs a name");
    // value.real != value.real holds only for NaN; both checks run before the lock is taken.
    if (value.type == TPropertyValue::Type::Float && value.real != value.real)
        throw TInvalidRequest("Property \"" + name + "\" cannot hold NaN");
    std::lock_guard<std::mutex> guard(m_mutex);
    // The key is the folded name, so names that fold alike share one entry; a later write replaces
    // only the value and keeps the spelling written first.
    auto [it, inserted] = m_values.try_emplace(FoldPropertyName(name), TNamedValue{name, value});
    if (!inserted)
        it->second.value = value;
}

std::vector<TNamedValue> TMemoryPropertyBag::Snapshot() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<TNamedValue> values;
    for (const auto& [key, value] : m_values)
        values.push_back(value);
    return values;
}

} // namespace platform
