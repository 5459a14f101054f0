/*
 * Turns a host's configuration copy into one JSON document and back, and indexes a loaded copy so
 * that lookups by object, parent or link need no scan. ContentJson writes rows, properties and
 * links as positional arrays under named top-level keys. ContentFrom reads them back, checking the
 * layout version first; nlohmann's at() and get() throw on a missing field or a wrong type.
 * SaveConfigurationCopy writes a sibling ".new" file, syncs it, renames it over the target and
 * syncs the folder, so a reader finds either the old document or the new one whole.
 * LoadConfigurationCopy checks the file, reads it up to a size cap, parses it, and lets the
 * constructor build the indexes; every failure becomes one error naming the file.
 */
#include "platform/store/ConfigurationCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <tuple>

#include "support/ReadWholeFd.h"

namespace platform {

namespace {

using json = nlohmann::json;

// The file's layout; a copy of another layout is not read.
constexpr int kCopyVersion = 1;
// A site's configuration is large, but not this large.
constexpr std::size_t kLargestCopy = 512u << 20;

// An absent value becomes JSON null rather than being left out, so each positional array keeps its
// length and every field stays at its index.
template <class T> json Optional(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// The reverse of Optional: null gives nullopt, and anything else must convert to T or nlohmann
// throws.
template <class T> std::optional<T> OptionalFrom(const json& value) {
    if (value.is_null())
        return std::nullopt;
    return value.get<T>();
}

// A value is written as [type number, number]. Only Float writes its double; Boolean and Integer
// both write the integer member, which ValueFrom reads back by type.
json ValueJson(const TPropertyValue& value) {
    return json::array({int(value.type), value.type == TPropertyValue::Type::Float
                                             ? json(value.real)
                                             : json(value.integer)});
}

// For example, a Boolean entry holding 2 reads back as true, because any nonzero counts. A type
// number outside the three throws, and LoadConfigurationCopy reports that as a copy it cannot
// read.
TPropertyValue ValueFrom(const json& j) {
    switch (j.at(0).get<int>()) {
    case int(TPropertyValue::Type::Float):
        return TPropertyValue::Float(j.at(1).get<double>());
    case int(TPropertyValue::Type::Boolean):
        return TPropertyValue::Bool(j.at(1).get<std::int64_t>() != 0);
    case int(TPropertyValue::Type::Integer):
        return TPropertyValue::Int(j.at(1).get<std::int64_t>());
    default:
        throw std::runtime_error("a property value of an unknown type");
    }
}

// RowFrom reads these fields by index, 0 to 13, so both lists must keep the same order. The
// database's state_change_id and updated_at columns are not carried.
json RowJson(const TObjectRow& row) {
    return json::array({row.id, Optional(row.parentId), row.type, row.number, row.name,
                        row.folderFlag, Optional(row.folderInit), Optional(row.netKey1),
                        Optional(row.netKey2), row.contextKey, row.linkState, Optional(row.state),
                        Optional(row.stateTime), Optional(row.machine)});
}

TObjectRow RowFrom(const json& j) {
    TObjectRow row;
    row.id = j.at(0).get<std::int32_t>();
    row.parentId = OptionalFrom<std::int32_t>(j.at(1));
    row.type = j.at(2).get<std::int32_t>();
    row.number = j.at(3).get<std::int32_t>();
    row.name = j.at(4).get<std::string>();
    row.folderFlag = j.at(5).get<std::int32_t>();
    row.folderInit = OptionalFrom<std::int32_t>(j.at(6));
    row.netKey1 = OptionalFrom<std::int32_t>(j.at(7));
    row.netKey2 = OptionalFrom<std::int32_t>(j.at(8));
    row.contextKey = j.at(9).get<std::int32_t>();
    row.linkState = j.at(10).get<std::int32_t>();
    row.state = OptionalFrom<std::int32_t>(j.at(11));
    row.stateTime = OptionalFrom<double>(j.at(12));
    row.machine = OptionalFrom<std::string>(j.at(13));
    return row;
}

// Drivers are written as [id, digest] pairs in the map's ascending id order. Properties are
// [objectId, scope number, name, value], links are [id, parentId, kind, childId, position] and
// link properties are [linkId, name, value].
json ContentJson(const TConfigurationCopy::TContent& content) {
    json drivers = json::array();
    for (const auto& [id, digest] : content.drivers)
        drivers.push_back(json::array({id, digest}));
    json objects = json::array();
    for (const TObjectRow& row : content.objects)
        objects.push_back(RowJson(row));
    json properties = json::array();
    for (const TCopiedProperty& p : content.properties)
        properties.push_back(
            json::array({p.objectId, int(p.scope), p.named.name, ValueJson(p.named.value)}));
    json links = json::array();
    for (const TLinkRow& l : content.links)
        links.push_back(json::array({l.id, l.parentId, l.kind, l.childId, l.position}));
    json linkProperties = json::array();
    for (const TCopiedLinkProperty& p : content.linkProperties)
        linkProperties.push_back(json::array({p.linkId, p.named.name, ValueJson(p.named.value)}));
    return {{"version", kCopyVersion},
            {"written_at", content.writtenAt},
            {"machine", content.machine},
            {"drivers", drivers},
            {"objects", objects},
            {"properties", properties},
            {"links", links},
            {"link_properties", linkProperties}};
}

// The version is checked before any other field, so a file of another layout fails with both
// version numbers in the message instead of a field error. A scope number of 0 reads as Object and
// any other number as State. A driver id given twice keeps its later digest.
TConfigurationCopy::TContent ContentFrom(const json& j) {
    const int version = j.at("version").get<int>();
    if (version != kCopyVersion)
        throw std::runtime_error("it has layout version " + std::to_string(version) +
                                 ", this program reads " + std::to_string(kCopyVersion));
    TConfigurationCopy::TContent content;
    content.writtenAt = j.at("written_at").get<double>();
    content.machine = j.at("machine").get<std::string>();
    for (const json& d : j.at("drivers"))
        content.drivers[d.at(0).get<std::int32_t>()] = d.at(1).get<std::uint64_t>();
    for (const json& o : j.at("objects"))
        content.objects.push_back(RowFrom(o));
    for (const json& p : j.at("properties"))
        content.properties.push_back(
            {p.at(0).get<std::int32_t>(),
             p.at(1).get<int>() == 0 ? TPropertyScope::Object : TPropertyScope::State,
             {p.at(2).get<std::string>(), ValueFrom(p.at(3))}});
    for (const json& l : j.at("links"))
        content.links.push_back({l.at(0).get<std::int64_t>(), l.at(1).get<std::int32_t>(),
                                 l.at(2).get<std::int32_t>(), l.at(3).get<std::int32_t>(),
                                 l.at(4).get<std::int64_t>()});
    for (const json& p : j.at("link_properties"))
        content.linkProperties.push_back(
            {p.at(0).get<std::int64_t>(), {p.at(1).get<std::string>(), ValueFrom(p.at(2))}});
    return content;
}

// Puts an object and a scope into one map key. With scope numbers 0 and 1, object 7 gives 14 and
// 15, and object 8 gives 16 and 17, so no two pairs meet.
std::int64_t BagKey(std::int32_t objectId, TPropertyScope scope) {
    return std::int64_t(objectId) * 2 + std::int64_t(scope);
}

// Must run straight after the failing call, before another call can change errno.
// LoadConfigurationCopy sets errno from ReadWholeFd's result to use it.
std::string SystemError(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

// write() may take fewer bytes than it is offered, so this loops. An interrupted call is retried,
// and any other error returns false with errno left for SystemError.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The rename itself is kept once the folder's entry is on the disk.
void SyncFolderOf(const std::string& path) {
    // The folder is everything up to and including the last slash; a bare file name syncs ".". A
    // folder that cannot be opened is passed over, because the rename has already happened by
    // then.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// Each object gets an entry in m_children, even an empty one, so Children gives held leaves an
// empty list and gives null only for ids the copy lacks. If an id appears twice, the later row is
// the one indexed.
TConfigurationCopy::TConfigurationCopy(TContent content) : m_content(std::move(content)) {
    for (std::size_t i = 0; i < m_content.objects.size(); ++i) {
        const TObjectRow& row = m_content.objects[i];
        m_rowIndex[row.id] = i;
        m_children[row.id];
    }
    // Rows are in id order, so each list is in creation order; a driver
    // object's own parent lies outside the copy.
    for (const TObjectRow& row : m_content.objects)
        if (row.parentId && m_rowIndex.contains(*row.parentId))
            m_children[*row.parentId].push_back(row.id);
    // Property positions are grouped by object and scope in file order, so Properties returns them
    // in the order they were saved.
    for (std::size_t i = 0; i < m_content.properties.size(); ++i)
        m_propertiesOf[BagKey(m_content.properties[i].objectId, m_content.properties[i].scope)]
            .push_back(i);
    // Link positions are grouped by parent. m_linkIds also lets HoldsLink answer a bare link id
    // without finding its parent.
    for (std::size_t i = 0; i < m_content.links.size(); ++i) {
        m_linksOf[m_content.links[i].parentId].push_back(i);
        m_linkIds.insert(m_content.links[i].id);
    }
    for (std::size_t i = 0; i < m_content.linkProperties.size(); ++i)
        m_linkPropertiesOf[m_content.linkProperties[i].linkId].push_back(i);
}

bool TConfigurationCopy::HoldsLink(std::int64_t linkId) const {
    return m_linkIds.contains(linkId);
}

// Goes through the driver map in ascending id order. A driver id whose row is missing from the
// objects is skipped.
std::vector<std::int32_t> TConfigurationCopy::DriversOfType(std::int32_t type) const {
    std::vector<std::int32_t> ids;
    for (const auto& [id, digest] : m_content.drivers)
        if (const TObjectRow* row = Row(id); row && row->type == type)
            ids.push_back(id);
    return ids;
}

// row->machine is an optional. A row with no machine never compares equal to a string, so driver
// objects that are not assigned to any machine are left out.
std::vector<std::int32_t> TConfigurationCopy::DriversAssignedTo(const std::string& machine) const {
    std::vector<std::int32_t> ids;
    for (const auto& [id, digest] : m_content.drivers)
        if (const TObjectRow* row = Row(id); row && row->machine == machine)
            ids.push_back(id);
    return ids;
}

// Gives nullopt for an object that is not a driver. The store's fallback then rethrows the
// database's error.
std::optional<std::uint64_t> TConfigurationCopy::Digest(std::int32_t driverId) const {
    const auto it = m_content.drivers.find(driverId);
    if (it == m_content.drivers.end())
        return std::nullopt;
    return it->second;
}

// Points into m_content.objects, which is never changed after construction, so the pointer is
// valid for as long as the copy lives.
const TObjectRow* TConfigurationCopy::Row(std::int32_t id) const {
    const auto it = m_rowIndex.find(id);
    return it == m_rowIndex.end() ? nullptr : &m_content.objects[it->second];
}

const std::vector<std::int32_t>* TConfigurationCopy::Children(std::int32_t id) const {
    const auto it = m_children.find(id);
    return it == m_children.end() ? nullptr : &it->second;
}

// Gives an empty list both for an object the copy lacks and for a held object with no properties;
// callers use Holds to tell these apart.
std::vector<TNamedValue> TConfigurationCopy::Properties(std::int32_t objectId,
                                                        TPropertyScope scope) const {
    std::vector<TNamedValue> values;
    if (const auto it = m_propertiesOf.find(BagKey(objectId, scope)); it != m_propertiesOf.end())
        for (const std::size_t i : it->second)
            values.push_back(m_content.properties[i].named);
    return values;
}

// Filters by kind when one is given, then sorts. For example, links with (kind, position) of
// (2,1), (1,5) and (1,3) come out as (1,3), (1,5), (2,1); the link id breaks any tie.
std::vector<TLinkRow> TConfigurationCopy::LinksOf(std::int32_t parentId,
                                                  std::optional<std::int32_t> kind) const {
    std::vector<TLinkRow> links;
    if (const auto it = m_linksOf.find(parentId); it != m_linksOf.end())
        for (const std::size_t i : it->second)
            if (!kind || m_content.links[i].kind == *kind)
                links.push_back(m_content.links[i]);
    // As the database orders them: by kind, then the kind's order.
    std::stable_sort(links.begin(), links.end(), [](const TLinkRow& a, const TLinkRow& b) {
        return std::tie(a.kind, a.position, a.id) < std::tie(b.kind, b.position, b.id);
    });
    return links;
}

std::vector<TNamedValue> TConfigurationCopy::LinkProperties(std::int64_t linkId) const {
    std::vector<TNamedValue> values;
    if (const auto it = m_linkPropertiesOf.find(linkId); it != m_linkPropertiesOf.end())
        for (const std::size_t i : it->second)
            values.push_back(m_content.linkProperties[i].named);
    return values;
}

// Any ".new" file left by an earlier crash is removed first so that O_EXCL can create a fresh one.
// O_NOFOLLOW refuses a symbolic link at that name.
void SaveConfigurationCopy(const std::string& path, const TConfigurationCopy::TContent& content) {
    const std::string text = ContentJson(content).dump() + "\n";
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::runtime_error(SystemError("cannot write the configuration copy", temporary));
    // The mode holds whatever the umask: the file holds a site's configuration.
    const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    std::string reason = written ? std::string() : SystemError("cannot write", temporary);
    ::close(fd);
    // The rename happens only after the data is synced. On any failure the temporary file is
    // removed and the target is left as it was.
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
        reason = SystemError("cannot replace", path);
    if (!reason.empty()) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("the configuration copy: " + reason);
    }
    // Runs only after a successful rename, so that the new name is kept across a crash too.
    SyncFolderOf(path);
}

// O_NONBLOCK keeps a FIFO at this path from blocking the open, and fstat then refuses anything
// that is not a regular file. A missing file gives nullopt; any other open error throws.
std::optional<TConfigurationCopy> LoadConfigurationCopy(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw std::runtime_error(SystemError("cannot open the configuration copy", path));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("the configuration copy '" + path + "' is no regular file");
    }
    std::string text;
    // A nonzero result is treated as an errno value for the message.
    const int error = support::ReadWholeFd(fd, text, kLargestCopy);
    ::close(fd);
    if (error != 0) {
        errno = error;
        throw std::runtime_error(SystemError("cannot read the configuration copy", path));
    }
    // Parse errors, missing or mistyped fields, an unknown value type and a version mismatch all
    // become one error that names the file.
    try {
        return TConfigurationCopy(ContentFrom(json::parse(text)));
    } catch (const std::exception& e) {
        throw std::runtime_error("the configuration copy '" + path +
                                 "' cannot be read: " + e.what());
    }
}

} // namespace platform
