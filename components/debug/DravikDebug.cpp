// CoDravikDebug: the debug service's stand-in. Each message becomes one
// syslog line (facility user, priority debug):
//
//     <library>[code=<code> thread=<id> value=<extra>]: <text>   (IDravikDebug2)
//     <library>[value=<extra>]: <text>                           (IDravikDebug)
//
// The sending library's name goes into the line rather than into the syslog
// identity: openlog sets the identity for the whole process, which belongs to
// the host program, and several libraries of one process send messages.
//
// When KORVATH_DEBUG_SINK names a file, lines are appended there instead (for
// tests and for machines without a syslog daemon); a sink that cannot be
// written fails the call, so the sender sees the message was not delivered.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "com/ClassFactory.h"
#include "host/korvath/DravikDebug.h"

namespace {

std::string Utf8(BSTR text) {
    return text ? Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

void Deliver(const std::string& line) {
    const char* sink = std::getenv("KORVATH_DEBUG_SINK");
    if (!sink || !*sink) {
        syslog(LOG_USER | LOG_DEBUG, "%s", line.c_str());
        return;
    }
    const int fd = ::open(sink, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error(std::string("Cannot open debug sink ") + sink + ": " +
                                 std::strerror(errno));
    // One write per line: O_APPEND keeps lines of concurrent senders whole.
    const std::string record = line + "\n";
    const ssize_t written = ::write(fd, record.data(), record.size());
    const int error = errno;
    ::close(fd);
    if (written != ssize_t(record.size()))
        throw std::runtime_error(std::string("Cannot write debug sink ") + sink + ": " +
                                 std::strerror(written < 0 ? error : ENOSPC));
}

// Keeps no state: any thread may call it, and calls never wait for each other
// (syslog and O_APPEND writes are safe to run concurrently).
class TDravikDebug final : public ComObject<IDravikDebug, IDravikDebug2> {
public:
    HRESULT DebugEvent(TDDebugEvent event) override {
        return ComGuard([&] {
            Deliver(Utf8(event.LibraryName) + "[value=" + std::to_string(event.ExtraValue) +
                    "]: " + Utf8(event.Text));
        });
    }

    HRESULT DebugEvent2(BSTR libraryName, BSTR text, std::uint32_t threadId, std::uint32_t,
                        std::uint32_t extraValue, std::uint16_t code) override {
        return ComGuard([&] {
            Deliver(Utf8(libraryName) + "[code=" + std::to_string(code) +
                    " thread=" + std::to_string(threadId) + " value=" + std::to_string(extraValue) +
                    "]: " + Utf8(text));
        });
    }
};

const com::ServerClassTable kClasses{{
    {CLSID_CoDravikDebug, "KDebug.CoDravikDebug", "Dravik debug service (syslog)", "Both",
     com::CreateComObject<TDravikDebug>},
}};

} // namespace

KCOM_DEFINE_SERVER_ENTRY_POINTS()
