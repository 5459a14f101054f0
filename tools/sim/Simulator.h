// tremlo-sim's event loop: one thread, one poll() over the line, standard
// input, the control socket and a signal descriptor. Replies leave through a
// pacer that releases one byte per ten bit times of the configured baud rate,
// because a pseudo-terminal delivers at memory speed and the driver's read
// time-outs are only meaningful against wire time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/FrameAssembler.h"
#include "tools/sim/ScriptedReply.h"
#include "tools/sim/SimCommands.h"
#include "tools/sim/SimLine.h"
#include "tools/sim/SimPanels.h"
#include "tools/sim/SimTruth.h"

namespace tremlo_sim {

struct SimOptions {
    std::string device;  // empty: pseudo-terminal
    std::string link;    // symbolic link to the slave side
    std::string control; // Unix socket for commands
    std::string log;     // frame log file, "-" for standard error
    std::string truth;   // wall-clock record of frames and sensor codes
    int baud = 9600;     // 0: no pacing
    bool readStdin = true;
};

struct ScriptLine {
    double at = 0;  // seconds after start
    int lineNo = 0; // in the script file
    Command command;
};

// Reads "@SECONDS COMMAND" lines; blank and # lines are skipped; a line
// without @ runs at the time of the line before it.
bool LoadScript(const std::string& path, std::vector<ScriptLine>& script, std::string& error);

class Simulator {
public:
    using Clock = std::chrono::steady_clock;

    Simulator(SimOptions options, SimPanels panels, std::vector<ScriptLine> script);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the line and the control socket; prints the line's path as the
    // first line of standard output. False with a message on failure.
    bool Start(std::string& error);
    // Runs until quit or a termination signal; the process exit code.
    int Run();

    // Answers every request frame instead of the panels (a replay); none
    // is silence.
    using Responder = std::function<std::optional<SimReply>(const std::vector<std::uint8_t>&)>;
    void SetResponder(Responder responder) { responder_ = std::move(responder); }

private:
    struct Response {
        bool ok = true;
        std::string text;
        std::vector<std::string> lines;
    };
    struct Client {
        int inFd = -1;
        int outFd = -1; // the stdin client answers on standard output
        bool isSocket = false;
        std::string in;
        std::string out;
        bool discarding = false; // inside an overlong line
        bool closed = false;
    };
    struct Delayed {
        Clock::time_point due;
        SimReply reply;
        bool scripted = false; // goes out even from a silenced panel
        ScriptedReply rest;    // scripted pieces after this one
    };

    static std::unique_ptr<Client> MakeClient(int inFd, int outFd, bool isSocket);
    Response Execute(const Command& cmd);
    bool Targets(const Command& cmd, std::vector<SimPanel*>& targets, std::string& error);
    void HandleLine(std::string_view text, Client& client);
    void ReadClient(Client& client);
    void WriteClient(Client& client);
    void Reply(Client& client, const Response& r);
    void ReadLine();
    void WriteLine();
    void LineLost(const std::string& why);
    void HandlePieces(const std::vector<FrameAssembler::Piece>& pieces, Clock::time_point now);
    // Sends the panel's scripted reply to this request, if one waits.
    bool AnswerScripted(const std::vector<std::uint8_t>& frame, Clock::time_point now);
    // Sends the pieces due now; the first piece that must wait is held back,
    // the ones after it with it: each piece's pause counts from when the one
    // before left, so a late simulator only lengthens pauses.
    void SendScripted(std::uint8_t panel, ScriptedReply pieces, Clock::time_point now);
    void Transmit(const std::vector<std::uint8_t>& bytes, Clock::time_point now);
    void ReleasePaced(Clock::time_point now);
    void RunDue(Clock::time_point now);
    Clock::time_point NextDeadline(Clock::time_point now) const;
    void Record(const char* direction, const std::vector<std::uint8_t>& bytes);
    bool OpenControl(std::string& error);
    void AcceptClient();

    SimOptions options_;
    SimPanels panels_;
    Responder responder_;
    std::vector<ScriptLine> script_;
    std::size_t scriptNext_ = 0;
    SimLine line_;
    FrameAssembler assembler_;
    Clock::time_point start_{};
    Clock::duration byteTime_{};

    std::deque<std::uint8_t> paced_;  // waiting for their wire time
    std::vector<std::uint8_t> ready_; // released, not yet written
    Clock::time_point nextRelease_{}; // when the head of paced_ is due
    Clock::time_point wireFree_{};    // when the last released byte ended
    std::vector<Delayed> delayed_;    // replies held back by "delay", scripted pieces
    ScriptedReplies scripted_;

    std::deque<std::string> frames_; // for "frames"
    std::unique_ptr<std::ofstream> logFile_;
    bool logToStderr_ = false;
    SimTruth truth_;

    int signalFd_ = -1;
    int listenFd_ = -1;
    bool controlMade_ = false;
    std::vector<std::unique_ptr<Client>> clients_;
    bool quit_ = false;
};

} // namespace tremlo_sim
