// A pseudo-terminal pair for serial tests: the test plays the device on the
// master side, the code under test opens the slave by path (or through a
// symlink that can be re-pointed to a new pair, as when a line comes back).
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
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
