/*
 * Opens the simulator's end of the serial line, either a new pseudo-terminal or a named device,
 * with the slave or the device in raw mode and reads that do not block. Open chooses OpenPty when
 * no device path was given; OpenPty keeps a slave descriptor of its own next to the master and,
 * when a link path is set, PointLink points the link at the slave's name. Close releases both
 * descriptors and, for a pseudo-terminal, removes the link, so a later Open creates a new
 * pseudo-terminal and points the link again. IsStandardBaud and OpenDevice share the kBauds table.
 */
#include "tools/sim/SimLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tremlo_sim {
namespace {
struct BaudCode {
    int baud;
    speed_t code;
};
// A baud rate missing from this table is refused by IsStandardBaud, and OpenDevice falls back to
// 9600 for it.
constexpr BaudCode kBauds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool MakeRaw(int fd, speed_t speed, bool setSpeed, std::string& error) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        error = Errno("tcgetattr");
        return false;
    }
    // Together with the flags below this gives 8 data bits, one stop bit, no parity and no
    // hardware flow control; CLOCAL ignores the modem lines and CREAD turns the receiver on.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    // VMIN and VTIME set to 0 make a read return at once with whatever bytes are waiting, possibly
    // none.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (setSpeed && cfsetspeed(&tio, speed) != 0) {
        error = Errno("cfsetspeed");
        return false;
    }
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = Errno("tcsetattr");
        return false;
    }
    return true;
}
} // namespace

bool IsStandardBaud(int baud) {
    for (const auto& b : kBauds)
        if (b.baud == baud)
            return true;
    return false;
}

SimLine::SimLine(std::string devicePath, std::string linkPath, int baud)
    : device_(std::move(devicePath)), link_(std::move(linkPath)), baud_(baud) {}

SimLine::~SimLine() {
    Close();
    RemoveLink();
}

bool SimLine::Open(std::string& error) {
    if (IsOpen())
        return true;
    return device_.empty() ? OpenPty(error) : OpenDevice(error);
}

bool SimLine::OpenPty(std::string& error) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the simulator.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = Errno("posix_openpt");
        return false;
    }
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name)) {
        error = Errno("pseudo-terminal setup");
        ::close(master);
        return false;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = Errno(std::string("open ") + name);
        ::close(master);
        return false;
    }
    // Raw on the slave side: no echo of our replies back to us, no line
    // discipline touching binary frames.
    if (!MakeRaw(slave, 0, false, error) ||
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
        // MakeRaw fills error when it fails, so an empty error means the fcntl call failed.
        if (error.empty())
            error = Errno("fcntl");
        ::close(slave);
        ::close(master);
        return false;
    }
    fd_ = master;
    slaveHold_ = slave;
    path_ = name;
    // A link that cannot be made undoes the whole open, so a failed Open leaves no descriptors
    // behind.
    if (!link_.empty() && !PointLink(error)) {
        Close();
        return false;
    }
    return true;
}

bool SimLine::OpenDevice(std::string& error) {
    const int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = Errno("open " + device_);
        return false;
    }
    speed_t speed = B9600;
    for (const auto& b : kBauds)
        if (b.baud == baud_)
            speed = b.code;
    // TIOCEXCL makes later opens of the device fail for non-root processes while the simulator
    // holds it.
    if (ioctl(fd, TIOCEXCL) != 0 || !MakeRaw(fd, speed, true, error)) {
        if (error.empty())
            error = Errno("TIOCEXCL on " + device_);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = device_;
    return true;
}

// Re-points the link atomically: a new link beside it, renamed over it. Only
// a link is ever replaced, never a file that happens to have the name.
bool SimLine::PointLink(std::string& error) {
    struct stat st {};
    if (lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = "--link " + link_ + " exists and is not a symbolic link";
        return false;
    }
    // The temporary name includes the pid, and any leftover link of that name is removed first so
    // that symlink can create it.
    const std::string temp = link_ + ".tmp" + std::to_string(getpid());
    ::unlink(temp.c_str());
    if (::symlink(path_.c_str(), temp.c_str()) != 0) {
        error = Errno("symlink " + temp);
        return false;
    }
    // rename replaces the old link in one step, so the link is never missing while it is being
    // pointed elsewhere.
    if (::rename(temp.c_str(), link_.c_str()) != 0) {
        error = Errno("rename " + temp);
        ::unlink(temp.c_str());
        return false;
    }
    linkMade_ = true;
    return true;
}

void SimLine::Close() {
    if (slaveHold_ >= 0)
        ::close(slaveHold_);
    if (fd_ >= 0)
        ::close(fd_);
    // Setting both descriptors to -1 makes a second Close leave the descriptors alone and makes
    // IsOpen false.
    slaveHold_ = -1;
    fd_ = -1;
    // A dropped pseudo-terminal's name may go to someone else's terminal:
    // the link must not lead there.
    if (device_.empty())
        RemoveLink();
}

void SimLine::RemoveLink() {
    if (!linkMade_)
        return;
    struct stat st {};
    // The link is removed only if it is still a symbolic link; a file put there in the meantime is
    // left alone.
    if (lstat(link_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(link_.c_str());
    linkMade_ = false;
}

} // namespace tremlo_sim
