// A running host's local copy of what it needs to load its driver objects
// (each one's subtree: rows, properties, links and link properties, and its
// configuration digest), kept beside the journal spool. A host started while
// its database server cannot be reached loads the driver objects of its own
// machine from it and polls; its journal rows wait in the backlog meanwhile.
//
// The file is one JSON document, replaced whole (a temporary file, synced,
// renamed over it), readable only by its owner: it is a site's
// configuration.
//
// Threads: a copy once made is only read; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/store/PlatformStore.h"

namespace platform {

struct TCopiedProperty {
    std::int32_t objectId = 0;
    TPropertyScope scope = TPropertyScope::Object;
    TNamedValue named;
};

struct TCopiedLinkProperty {
    std::int64_t linkId = 0;
    TNamedValue named;
};

class TConfigurationCopy {
public:
    // What the copy holds, as read from the database (rows in id order,
    // properties in name order, links in their kind's order).
    struct TContent {
        double writtenAt = 0.0;                        // DateTime
        std::string machine;                           // the machine whose host wrote it
        std::map<std::int32_t, std::uint64_t> drivers; // driver objects run -> digest
        std::vector<TObjectRow> objects;
        std::vector<TCopiedProperty> properties;
        std::vector<TLinkRow> links;
        std::vector<TCopiedLinkProperty> linkProperties;
    };

    explicit TConfigurationCopy(TContent content);

    const TContent& Content() const { return m_content; }

    // The driver objects of the type the host ran; of them, the ones
    // assigned to the machine.
    std::vector<std::int32_t> DriversOfType(std::int32_t type) const;
    std::vector<std::int32_t> DriversAssignedTo(const std::string& machine) const;
    std::optional<std::uint64_t> Digest(std::int32_t driverId) const;

    // As the store answers them; null or empty for what the copy lacks.
    const TObjectRow* Row(std::int32_t id) const;
    const std::vector<std::int32_t>* Children(std::int32_t id) const;
    std::vector<TNamedValue> Properties(std::int32_t objectId, TPropertyScope scope) const;
    std::vector<TLinkRow> LinksOf(std::int32_t parentId, std::optional<std::int32_t> kind) const;
    std::vector<TNamedValue> LinkProperties(std::int64_t linkId) const;
    // Whether the copy holds the object's subtree (its properties and links).
    bool Holds(std::int32_t id) const { return Row(id) != nullptr; }
    bool HoldsLink(std::int64_t linkId) const;

private:
    TContent m_content;
    // Indexes into the content: a full line is tens of thousands of rows.
    std::unordered_map<std::int32_t, std::size_t> m_rowIndex;
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> m_children;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> m_propertiesOf; // by PropertiesKey
    std::unordered_map<std::int32_t, std::vector<std::size_t>> m_linksOf;      // by parent
    std::unordered_set<std::int64_t> m_linkIds;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> m_linkPropertiesOf;
};

// Replaces the file with the copy, mode 0600. Raises std::runtime_error
// naming the file.
void SaveConfigurationCopy(const std::string& path, const TConfigurationCopy::TContent& content);
// The copy the file holds; none when there is no file. Raises
// std::runtime_error naming the file when it cannot be read or is no copy.
std::optional<TConfigurationCopy> LoadConfigurationCopy(const std::string& path);

} // namespace platform
