// The simulator's end of the serial line: the master side of a fresh
// pseudo-terminal, or a real serial device. Owned by the event-loop thread.
#pragma once

#include <string>

namespace tremlo_sim {

class SimLine {
public:
    // devicePath empty: a pseudo-terminal. linkPath, if given, is kept
    // pointing at the slave side (pseudo-terminal only).
    SimLine(std::string devicePath, std::string linkPath, int baud);
    ~SimLine();
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    // Opens the line; on failure returns false with the reason in error.
    bool Open(std::string& error);
    // Closes it; a pseudo-terminal's slave side sees a hang-up.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // The path the master is told to open: the slave or the device.
    const std::string& Path() const { return path_; }
    // Removes the link, when the simulator exits.
    void RemoveLink();

private:
    bool OpenPty(std::string& error);
    bool OpenDevice(std::string& error);
    bool PointLink(std::string& error);

    std::string device_;
    std::string link_;
    int baud_;
    int fd_ = -1;
    // A pseudo-terminal keeps one slave descriptor of its own so that the
    // master side does not report a hang-up whenever no driver has it open,
    // and so that the slave keeps its raw settings between users.
    int slaveHold_ = -1;
    std::string path_;
    bool linkMade_ = false;
};

// Whether the baud rate can be set on a real device.
bool IsStandardBaud(int baud);

} // namespace tremlo_sim
