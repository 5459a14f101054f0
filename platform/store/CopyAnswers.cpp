// The store's reads of the configuration while the database cannot be
// reached and the host runs from its local copy (AnswerFromCopy): what the
// copy holds answers, anything else fails as the database did.
#include "platform/store/ConfigurationCopy.h"
#include "platform/store/PlatformStore.h"

namespace platform {

// Runs the database read with the database locked. Only an error marked CannotWriteNow, and only
// while a copy is loaded, falls back to the copy. The copied callable returns an optional result,
// and nullopt means the copy does not hold the object, in which case the original error is
// rethrown. Any other error passes through unchanged.
template <class Read, class Copied>
auto TPlatformStore::OrFromCopy(Read read, Copied copied) -> decltype(read()) {
    auto lock = m_db->Lock();
    try {
        return read();
    } catch (const TDatabaseError& e) {
        if (!e.CannotWriteNow() || !m_copy)
            throw;
        if (auto answer = copied(*m_copy))
            return std::move(*answer);
        throw;
    }
}

namespace {

// The outer optional is always set here, because the caller has already checked that the copy
// holds the object. An empty inner value means "no such property", which is a real answer rather
// than a failed fallback. Both names are folded, so a lookup matches any name that folds to the
// same key.
std::optional<std::optional<TPropertyValue>> Named(const std::vector<TNamedValue>& values,
                                                   std::string_view name) {
    const std::string key = FoldPropertyName(name);
    for (const TNamedValue& named : values)
        if (FoldPropertyName(named.name) == key)
            return std::optional<TPropertyValue>(named.value);
    return std::optional<TPropertyValue>(); // held, without that name
}

} // namespace

// Children gives null only for ids the copy lacks, and those rethrow.
std::vector<std::int32_t> TPlatformStore::Children(std::int32_t id) {
    return OrFromCopy([&] { return ChildrenInDatabase(id); },
                      [&](const TConfigurationCopy& copy) {
                          const auto* children = copy.Children(id);
                          return children ? std::optional(*children) : std::nullopt;
                      });
}

// Always answers from the copy, even with an empty list. The list covers only the objects the copy
// holds, which are the driver subtrees.
std::vector<std::int32_t> TPlatformStore::ObjectsOfType(std::int32_t type) {
    return OrFromCopy([&] { return ObjectsOfTypeInDatabase(type); },
                      [&](const TConfigurationCopy& copy) {
                          std::vector<std::int32_t> ids;
                          for (const TObjectRow& row : copy.Content().objects)
                              if (row.type == type)
                                  ids.push_back(row.id);
                          return std::optional(ids);
                      });
}

// Only a driver object has a digest in the copy; any other id rethrows.
std::uint64_t TPlatformStore::ConfigurationDigest(std::int32_t id) {
    return OrFromCopy([&] { return ConfigurationDigestInDatabase(id); },
                      [&](const TConfigurationCopy& copy) { return copy.Digest(id); });
}

std::vector<TLinkRow> TPlatformStore::LinksOf(std::int32_t parentId,
                                              std::optional<std::int32_t> kind) {
    return OrFromCopy([&] { return LinksOfInDatabase(parentId, kind); },
                      [&](const TConfigurationCopy& copy) {
                          return copy.Holds(parentId) ? std::optional(copy.LinksOf(parentId, kind))
                                                      : std::nullopt;
                      });
}

// For Object scope, "address" is answered from the row's number rather than from the stored
// properties. Row() cannot be null here because Holds has been checked first.
std::optional<TPropertyValue>
TPlatformStore::ReadProperty(std::int32_t objectId, TPropertyScope scope, std::string_view name) {
    return OrFromCopy(
        [&] { return ReadPropertyInDatabase(objectId, scope, name); },
        [&](const TConfigurationCopy& copy) -> std::optional<std::optional<TPropertyValue>> {
            if (!copy.Holds(objectId))
                return std::nullopt;
            if (scope == TPropertyScope::Object && FoldPropertyName(name) == "address")
                return std::optional(TPropertyValue::Int(copy.Row(objectId)->number));
            return Named(copy.Properties(objectId, scope), name);
        });
}

std::vector<TNamedValue> TPlatformStore::Properties(std::int32_t objectId, TPropertyScope scope) {
    return OrFromCopy([&] { return PropertiesInDatabase(objectId, scope); },
                      [&](const TConfigurationCopy& copy) {
                          return copy.Holds(objectId)
                                     ? std::optional(copy.Properties(objectId, scope))
                                     : std::nullopt;
                      });
}

// Checks with HoldsLink first, so a link the copy lacks rethrows instead of answering "no such
// property".
std::optional<TPropertyValue> TPlatformStore::ReadLinkProperty(std::int64_t linkId,
                                                               std::string_view name) {
    return OrFromCopy(
        [&] { return ReadLinkPropertyInDatabase(linkId, name); },
        [&](const TConfigurationCopy& copy) -> std::optional<std::optional<TPropertyValue>> {
            if (!copy.HoldsLink(linkId))
                return std::nullopt;
            return Named(copy.LinkProperties(linkId), name);
        });
}

std::vector<TNamedValue> TPlatformStore::LinkProperties(std::int64_t linkId) {
    return OrFromCopy([&] { return LinkPropertiesInDatabase(linkId); },
                      [&](const TConfigurationCopy& copy) {
                          return copy.HoldsLink(linkId) ? std::optional(copy.LinkProperties(linkId))
                                                        : std::nullopt;
                      });
}

} // namespace platform
