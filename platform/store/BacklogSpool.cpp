/*
 * Keeps waiting journal writes in a file, one JSON object per line, so they outlive a restart.
 * SpoolLine and SpoolWriteFromLine turn a TJournalWrite into a line and back. Load reads each
 * whole line of the file, Append adds one line through a descriptor kept open between calls, and
 * Rewrite replaces the whole file with a given queue by way of a temporary file and a rename.
 * m_fd, m_count and m_error are shared: Close, Rewrite and Clear drop the descriptor so the next
 * Append reopens the path, and each failing step stores its message in m_error and returns false.
 */
#include "platform/store/BacklogSpool.h"
#include "support/ReadWholeFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace platform {

namespace {

// Gives the name stored under "kind"; KindFromName matches against these strings, so changing one
// makes lines already in the file unreadable.
const char* KindName(TJournalWrite::Kind kind) {
    switch (kind) {
    case TJournalWrite::Kind::State:
        return "state";
    case TJournalWrite::Kind::Reset:
        return "reset";
    case TJournalWrite::Kind::Link:
        return "link";
    case TJournalWrite::Kind::Event:
        return "event";
    }
    return "?";
}

// Tries the four kinds by name; an unknown name throws, which Load reports with the path and line
// number.
TJournalWrite::Kind KindFromName(const std::string& name) {
    for (auto kind : {TJournalWrite::Kind::State, TJournalWrite::Kind::Reset,
                      TJournalWrite::Kind::Link, TJournalWrite::Kind::Event})
        if (name == KindName(kind))
            return kind;
    throw std::runtime_error("unknown kind '" + name + "'");
}

// Leaves the key out when empty, and GetOptional reads a missing key back as nullopt.
template <class T> void PutOptional(nlohmann::json& j, const char* key, const std::optional<T>& v) {
    if (v)
        j[key] = *v;
}

template <class T> std::optional<T> GetOptional(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    // An explicit null counts as absent too.
    if (it == j.end() || it->is_null())
        return std::nullopt;
    return it->get<T>();
}

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

} // namespace

// The event fields are written only for the Event kind, matching SpoolWriteFromLine, which reads
// them only for that kind.
std::string SpoolLine(const TJournalWrite& write) {
    nlohmann::json j;
    j["kind"] = KindName(write.kind);
    j["object"] = write.objectId;
    j["code"] = write.code;
    j["time"] = write.time;
    j["madeAt"] = write.madeAt;
    j["id"] = write.id;
    PutOptional(j, "context", write.context);
    PutOptional(j, "objectName", write.objectName);
    if (write.kind == TJournalWrite::Kind::Event) {
        j["event"] = write.event.event;
        j["eventObject"] = write.event.objectId;
        j["eventTime"] = write.event.time;
        PutOptional(j, "value", write.event.value);
        PutOptional(j, "state", write.event.state);
        PutOptional(j, "stateChangeId", write.event.stateChangeId);
    }
    // Invalid UTF-8 in a name or value must not stop the row from waiting.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

TJournalWrite SpoolWriteFromLine(const std::string& line) {
    try {
        const auto j = nlohmann::json::parse(line);
        TJournalWrite write;
        // at() throws on a missing key and get on a wrong type; both nlohmann exceptions become
        // runtime_error below so Load can add the path and line.
        write.kind = KindFromName(j.at("kind").get<std::string>());
        write.objectId = j.at("object").get<std::int32_t>();
        write.code = j.at("code").get<std::int32_t>();
        write.time = j.at("time").get<double>();
        write.madeAt = j.at("madeAt").get<double>();
        write.id = j.at("id").get<std::int64_t>();
        write.context = GetOptional<std::string>(j, "context");
        write.objectName = GetOptional<std::string>(j, "objectName");
        if (write.kind == TJournalWrite::Kind::Event) {
            write.event.event = j.at("event").get<std::int32_t>();
            write.event.objectId = j.at("eventObject").get<std::int32_t>();
            write.event.time = j.at("eventTime").get<double>();
            write.event.value = GetOptional<std::string>(j, "value");
            write.event.state = GetOptional<std::int32_t>(j, "state");
            write.event.stateChangeId = GetOptional<std::int64_t>(j, "stateChangeId");
        }
        return write;
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(e.what());
    }
}

// Releases any descriptor Append left open.
TBacklogSpool::~TBacklogSpool() {
    Close();
}

std::vector<TJournalWrite> TBacklogSpool::Load() const {
    // O_NOFOLLOW refuses a symbolic link at the path, and O_NONBLOCK keeps open from waiting on a
    // FIFO before fstat rejects it.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // No file means nothing waits.
        if (errno == ENOENT)
            return {};
        throw std::runtime_error(SystemError("cannot open the journal spool", m_path));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("the journal spool '" + m_path + "' is no regular file");
    }
    std::string text;
    const int error = support::ReadWholeFd(fd, text);
    ::close(fd);
    if (error != 0) {
        // The error code from ReadWholeFd is put into errno so SystemError can describe it.
        errno = error;
        throw std::runtime_error(SystemError("cannot read the journal spool", m_path));
    }

    std::vector<TJournalWrite> writes;
    std::size_t start = 0;
    std::size_t lineNumber = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        ++lineNumber;
        // Only a whole line counts: the last one may be torn by a crash.
        if (end == std::string::npos)
            break;
        try {
            writes.push_back(SpoolWriteFromLine(text.substr(start, end - start)));
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("the journal spool '" + m_path + "', line " +
                                     std::to_string(lineNumber) + ": " + e.what());
        }
        start = end + 1;
    }
    return writes;
}

bool TBacklogSpool::OpenForAppend() {
    // Reuses the open descriptor, so the file is opened once until Close.
    if (m_fd >= 0)
        return true;
    // O_APPEND puts each write at the end of the file, and O_CREAT makes the file on the first
    // row.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (m_fd < 0) {
        m_error = SystemError("cannot open the journal spool", m_path);
        return false;
    }
    return true;
}

// Loops because write may take only part of the text, retrying after EINTR; any other failure sets
// m_error and returns false.
bool TBacklogSpool::WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_error = SystemError("cannot write the journal spool", m_path);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The row is kept only once it is on the disk: the process may be
    // killed right after.
    if (::fdatasync(fd) != 0) {
        m_error = SystemError("cannot write the journal spool", m_path);
        return false;
    }
    return true;
}

bool TBacklogSpool::Append(const TJournalWrite& write) {
    if (!OpenForAppend())
        return false;
    if (!WriteAll(m_fd, SpoolLine(write))) {
        // A partial line would hide the next one: start again from what waits.
        Close();
        return false;
    }
    // The count rises only after the line is synced.
    ++m_count;
    m_error.clear();
    return true;
}

// The new list is written whole beside the old file and renamed over it, so the path holds either
// the old list or the new one.
bool TBacklogSpool::Rewrite(const std::deque<TJournalWrite>& waiting) {
    // Closed first so a later Append reopens the path and writes to the renamed file, not the
    // replaced one.
    Close();
    if (waiting.empty()) {
        Clear();
        return true;
    }
    std::string text;
    for (const TJournalWrite& write : waiting)
        text += SpoolLine(write);
    const std::string temporary = m_path + ".new";
    ::unlink(temporary.c_str());
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) {
        m_error = SystemError("cannot write the journal spool", temporary);
        return false;
    }
    const bool written = WriteAll(fd, text);
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), m_path.c_str()) != 0) {
        // A failed WriteAll has already set m_error, so only a failed rename needs its own
        // message.
        if (written)
            m_error = SystemError("cannot replace the journal spool", m_path);
        ::unlink(temporary.c_str());
        return false;
    }
    // The count now equals the number of lines in the file.
    m_count = waiting.size();
    m_error.clear();
    return true;
}

void TBacklogSpool::Clear() {
    Close();
    // A file that is already gone counts as cleared; m_count is reset either way.
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT)
        m_error = SystemError("cannot remove the journal spool", m_path);
    m_count = 0;
}

// Setting m_fd to -1 lets Close run again without a second close.
void TBacklogSpool::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace platform
