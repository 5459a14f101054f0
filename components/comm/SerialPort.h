// One serial device opened raw, with the read time-outs of the Windows
// serial API emulated on poll() and the monotonic clock:
//
//   - ReadInterval: once a byte has arrived, the read ends when the next one
//     does not follow within this many milliseconds (0 = no interval limit);
//   - ReadTotalMultiplier x bytes requested + ReadTotalConstant: the read
//     ends when this much time has passed since it began (0 = no limit);
//   - a read ends at once when the requested count has arrived;
//   - ReadInterval of MAXDWORD (-1 here) with both totals 0: a read returns
//     at once with what has arrived, as on Windows.
//
// With all three at zero a read waits until the requested count has arrived,
// as on Windows. EINTR is retried with the remaining time.
//
// The device is opened O_NOCTTY | O_CLOEXEC | O_NONBLOCK, put into exclusive
// mode (TIOCEXCL) and locked with flock(), so two lines never share it even
// when running as root, whom TIOCEXCL does not stop. read() returning 0, EIO,
// ENXIO, ENODEV or POLLHUP mean the device has gone (a USB adapter pulled, a
// pseudo-terminal's master closed): the descriptor is closed and the port
// tries to open the device again, at most once a second, on later reads and
// writes, so a line that comes back is served again without a restart.
//
// Threads: one thread at a time. The driver creates the object on the
// platform's thread and then uses it only from the line's polling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "components/comm/SerialCodes.h"

namespace comm {

struct ReadTimeOuts {
    static constexpr std::int32_t kNoWait = -1; // MAXDWORD as the interface passes it
    std::int32_t interval = 0;
    std::int32_t totalMultiplier = 0;
    std::int32_t totalConstant = 0;
};

class SerialPort {
public:
    enum class OpenResult { Opened, AccessDenied, Failed };

    SerialPort() = default;
    ~SerialPort() { Close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device with the codes; on failure the port stays closed and
    // LastError() says why. AccessDenied covers EACCES, EPERM and a device
    // held by another process.
    OpenResult Open(const std::string& path, const SerialCodes& codes);
    void Close();

    // Open from the caller's view: true from a good Open until Close, also
    // while a lost device is being waited for.
    bool IsOpen() const { return m_open; }
    // True while the device itself is reachable.
    bool IsConnected() const { return m_fd >= 0; }
    const std::string& LastError() const { return m_lastError; }

    void SetTimeOuts(const ReadTimeOuts& timeOuts) { m_timeOuts = timeOuts; }
    const ReadTimeOuts& TimeOuts() const { return m_timeOuts; }

    // Writes every byte (waiting for the device to take them, bounded by
    // twice the wire time plus a second). False when not all were written.
    bool Write(const std::uint8_t* data, std::size_t count);
    // Reads up to maximum bytes within the time-outs; the count read.
    std::size_t Read(std::uint8_t* buffer, std::size_t maximum);
    // Throws away what has arrived and was not read, keeping the first
    // `maximum` bytes in buffer; the count thrown away. Does not wait.
    std::size_t PurgeInput(std::uint8_t* buffer, std::size_t maximum);

private:
    using Clock = std::chrono::steady_clock;

    OpenResult OpenDevice();
    // What has arrived, up to maximum, without waiting.
    std::size_t ReadWaiting(std::uint8_t* buffer, std::size_t maximum);
    void DeviceGone(const char* why);
    bool EnsureConnected();

    int m_fd = -1;
    bool m_open = false;
    std::string m_path;
    SerialCodes m_codes;
    ReadTimeOuts m_timeOuts;
    std::string m_lastError;
    Clock::time_point m_nextReopen{};
};

} // namespace comm
