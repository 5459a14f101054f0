// A pseudo-terminal pair for serial tests: the test plays the device on the
// master side, the code under test opens the slave by path (or through a
// symlink that can be re-pointed to a new pair, as when a line comes back).
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class PtyPair {
public:
    PtyPair() {
        termios tio{};
        cfmakeraw(&tio);
        char name[128] = {};
        if (openpty(&m_master, &m_slave, name, &tio, nullptr) == 0)
            m_slavePath = name;
    }
    ~PtyPair() { Close(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return m_master >= 0; }
    const std::string& slavePath() const { return m_slavePath; }
    // Writes bytes as the device would send them.
    void Send(const std::vector<unsigned char>& bytes) {
        ssize_t n = ::write(m_master, bytes.data(), bytes.size());
        (void)n;
    }
    // Waits until at least count bytes wait to be read on the slave side:
    // the kernel hands what the master wrote over on a worker of its own, so
    // it is not there the moment Send returns. False after the time-out.
    bool WaitUntilReadable(int count,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int waiting = 0;
            if (::ioctl(m_slave, FIONREAD, &waiting) == 0 && waiting >= count)
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Closes both sides: the slave's readers see a hang-up.
    void Close() {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
        m_slave = m_master = -1;
    }
    int master() const { return m_master; }

private:
    int m_master = -1;
    int m_slave = -1; // kept open so the slave side survives between opens
    std::string m_slavePath;
};
