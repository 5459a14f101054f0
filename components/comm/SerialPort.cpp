/*
 * Drives one raw serial device through a POSIX descriptor. Open stores the path and codes and
 * calls OpenDevice, which builds the termios and then opens, locks and configures the device.
 * m_open then stays true until Close, even while the descriptor is lost. Write, Read and
 * PurgeInput first call EnsureConnected, which reopens a lost device at most once per
 * kReopenPause. Any path that sees a hang-up or a gone-errno calls DeviceGone, which closes the
 * descriptor and starts that pause.
 */
#include "components/comm/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace comm {

namespace {

constexpr auto kReopenPause = std::chrono::seconds(1);

// These errors mean the device itself has gone rather than a transient failure. They lead to
// DeviceGone and a later reopen.
bool IsGoneErrno(int e) {
    return e == EIO || e == ENXIO || e == ENODEV || e == EBADF;
}

// Milliseconds left until a deadline, for poll(); never negative.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    // duration_cast truncates, so 4.7 ms left becomes 4, and the +1 below yields 5.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Round up so that poll() does not wake a hair early and loop once more.
    return left.count() <= 0 ? 0 : int(left.count()) + 1;
}

} // namespace

SerialPort::OpenResult SerialPort::Open(const std::string& path, const SerialCodes& codes) {
    Close();
    m_path = path;
    m_codes = codes;
    // m_open follows only this result, so a failed Open leaves the port closed and EnsureConnected
    // will not retry it.
    const OpenResult result = OpenDevice();
    m_open = result == OpenResult::Opened;
    return result;
}

SerialPort::OpenResult SerialPort::OpenDevice() {
    termios tio{};
    cfmakeraw(&tio);
    // The codes are checked before the device is opened, so a bad code fails without touching the
    // device.
    if (auto error = ApplyCodes(m_codes, tio)) {
        m_lastError = *error;
        return OpenResult::Failed;
    }
    int fd;
    do
        fd = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int e = errno;
        m_lastError = m_path + ": " + std::strerror(e);
        // EBUSY counts as access denied, as does a failed flock below, so callers can tell a
        // device held elsewhere from one that fails to open.
        return e == EACCES || e == EPERM || e == EBUSY ? OpenResult::AccessDenied
                                                       : OpenResult::Failed;
    }
    // The lock does not block: a second opener in another process gets AccessDenied at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_lastError = m_path + ": in use by another process";
        ::close(fd);
        return OpenResult::AccessDenied;
    }
    // Refuses later opens by unprivileged processes that do not flock.
    ::ioctl(fd, TIOCEXCL);
    // CLOCAL ignores the modem-control lines and CREAD enables the receiver. VMIN and VTIME at
    // zero make read() return at once, which ReadWaiting and the poll loops rely on.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        m_lastError = m_path + ": cannot apply line settings: " + std::strerror(errno);
        ::close(fd);
        return OpenResult::Failed;
    }
    ::tcflush(fd, TCIOFLUSH);
    m_fd = fd;
    m_lastError.clear();
    return OpenResult::Opened;
}

// Exclusive mode is cleared before closing so that a later open of the device is not refused.
// m_open goes false, so no reopen is attempted.
void SerialPort::Close() {
    if (m_fd >= 0) {
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd); // also drops the flock
    }
    m_fd = -1;
    m_open = false;
}

// Unlike Close, this keeps m_open true, so later calls try to reopen once the pause that starts
// here has passed.
void SerialPort::DeviceGone(const char* why) {
    m_lastError = m_path + ": device gone (" + why + ")";
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_nextReopen = Clock::now() + kReopenPause;
}

bool SerialPort::EnsureConnected() {
    if (!m_open)
        return false;
    if (m_fd >= 0)
        return true;
    if (Clock::now() < m_nextReopen)
        return false;
    // The next attempt time is set before trying, so a failed reopen also waits a full second.
    m_nextReopen = Clock::now() + kReopenPause;
    return OpenDevice() == OpenResult::Opened;
}

bool SerialPort::Write(const std::uint8_t* data, std::size_t count) {
    if (!EnsureConnected())
        return false;
    // Counting ten bits per byte, 96 bytes at 9600 bit/s take 96 × 10 × 1,000,000 / 9600 = 100,000
    // µs. The deadline is then 200 ms plus one second from now.
    const int bitsPerSecond = BaudRateOfCode(m_codes.baudRate).value_or(9600);
    const auto wireTime =
        std::chrono::microseconds(count * 10 * 1'000'000 / unsigned(bitsPerSecond));
    const auto deadline = Clock::now() + 2 * wireTime + std::chrono::seconds(1);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, data + done, count - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN falls through to poll() to wait for room; any other error ends the write.
        if (n < 0 && errno != EAGAIN) {
            if (IsGoneErrno(errno))
                DeviceGone(std::strerror(errno));
            else
                m_lastError = m_path + ": write failed: " + std::strerror(errno);
            return false;
        }
        pollfd p{m_fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, MillisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll error other than EINTR is also reported as a time-out.
        if (ready <= 0) {
            m_lastError = m_path + ": write timed out";
            return false;
        }
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            DeviceGone("hang-up while writing");
            return false;
        }
    }
    return true;
}

std::size_t SerialPort::ReadWaiting(std::uint8_t* buffer, std::size_t maximum) {
    // A raw terminal with VMIN = VTIME = 0 answers read() with 0 when nothing
    // is there, which also means a hang-up: poll() tells the two apart.
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return 0;
        // Ready without POLLIN means only hang-up or error flags were set.
        if (!(p.revents & POLLIN)) {
            DeviceGone("hang-up");
            return 0;
        }
        const ssize_t n = ::read(m_fd, buffer, maximum);
        if (n > 0)
            return std::size_t(n);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        DeviceGone(n == 0 ? "end of file" : std::strerror(errno));
        return 0;
    }
}

std::size_t SerialPort::PurgeInput(std::uint8_t* buffer, std::size_t maximum) {
    if (!EnsureConnected())
        return 0;
    // Bounded, so a line that never stops talking cannot hold the caller.
    constexpr std::size_t kMostPurged = 64 * 1024;
    std::uint8_t scratch[256];
    std::size_t purged = 0;
    // ReadWaiting may call DeviceGone, which sets m_fd to -1; the loop stops then.
    while (purged < kMostPurged && m_fd >= 0) {
        const std::size_t n = ReadWaiting(scratch, sizeof scratch);
        if (n == 0)
            break;
        // Bytes past maximum are still read and counted but not copied, so the return value can
        // exceed maximum.
        if (purged < maximum)
            std::memcpy(buffer + purged, scratch, std::min(n, maximum - purged));
        purged += n;
    }
    return purged;
}

std::size_t SerialPort::Read(std::uint8_t* buffer, std::size_t maximum) {
    if (maximum == 0 || !EnsureConnected())
        return 0;
    // Interval kNoWait with both totals zero returns whatever has arrived, without waiting.
    if (m_timeOuts.interval == ReadTimeOuts::kNoWait && m_timeOuts.totalMultiplier == 0 &&
        m_timeOuts.totalConstant == 0) {
        return ReadWaiting(buffer, maximum);
    }
    const auto start = Clock::now();
    // The budget is computed in 64 bits so that multiplier × maximum cannot overflow. For example,
    // multiplier 10, maximum 20 and constant 100 give 300 ms.
    const std::int64_t totalMs =
        std::int64_t(m_timeOuts.totalMultiplier) * std::int64_t(maximum) + m_timeOuts.totalConstant;
    const bool hasTotal = totalMs > 0;
    const auto totalDeadline = start + std::chrono::milliseconds(hasTotal ? totalMs : 0);
    const bool hasInterval = m_timeOuts.interval > 0;
    const auto interval = std::chrono::milliseconds(hasInterval ? m_timeOuts.interval : 0);

    std::size_t got = 0;
    Clock::time_point lastByte{};
    while (got < maximum) {
        // Which time-out ends this wait: the total one, and once a byte has
        // come, the interval since the last byte, whichever is sooner.
        int waitMs = -1;
        // waitMs stays -1, meaning poll() without limit, when no total is set and no interval
        // limit applies yet.
        if (hasTotal)
            waitMs = MillisecondsUntil(totalDeadline);
        if (hasInterval && got > 0) {
            const int intervalMs = MillisecondsUntil(lastByte + interval);
            waitMs = waitMs < 0 ? intervalMs : std::min(waitMs, intervalMs);
        }
        // Zero means a deadline has passed, so the read returns what it has so far.
        if (waitMs == 0)
            break;
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = m_path + ": poll failed: " + std::strerror(errno);
            break;
        }
        if (ready == 0)
            continue; // the loop head sees which deadline passed
        if (p.revents & POLLIN) {
            const ssize_t n = ::read(m_fd, buffer + got, maximum - got);
            if (n > 0) {
                got += std::size_t(n);
                lastByte = Clock::now();
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            DeviceGone(n == 0 ? "end of file" : std::strerror(errno));
            break;
        }
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            DeviceGone("hang-up");
            break;
        }
    }
    return got;
}

} // namespace comm
