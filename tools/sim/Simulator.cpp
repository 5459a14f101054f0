/*
 * Runs the simulator's single-threaded event loop around one serial line. Frames read from the
 * line go through assembler_, then are answered by a queued scripted reply, by responder_ when it
 * is set, or by panels_. Replies go out through a per-byte pacing queue and a ready buffer written
 * when the line can take it. Operator commands come from standard input, from clients of a Unix
 * control socket and from a timed script, and all go through Execute to change panel state. Every
 * frame is recorded in the log, in a ring kept for the frames command and in the truth record.
 * Start must succeed before Run.
 */
#include "tools/sim/Simulator.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tremlo_sim {
namespace {
// A command line of more than this many characters is answered with an error and the rest of it,
// up to the next newline, is dropped.
constexpr std::size_t kMaxCommandLine = 4096;
// Output queued for a socket client past this size (1 MiB) closes that client.
constexpr std::size_t kMaxClientOutput = 1 << 20;
// Connections beyond this many are told so and closed at once.
constexpr std::size_t kMaxClients = 32;
// Recorded entries kept for the frames command; older ones are dropped first.
constexpr std::size_t kFramesKept = 1000;

// Uppercase two-digit hex separated by spaces, as "01 93 02"; this form goes into the simulator's
// own log and the frames list.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        if (!s.empty())
            s += ' ';
        s += digits[b >> 4];
        s += digits[b & 0x0F];
    }
    return s;
}

// Only the low byte is shown, so 0x20 gives "0x20" and -1 gives "0xFF".
std::string HexByte(int b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b & 0xFF);
    return text;
}

// Writes everything to a blocking descriptor; a vanished reader is ignored.
void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}
} // namespace

// Script lines may begin with "@SECONDS"; that time holds for every later line until the next one.
// Lines ParseCommand gives nothing for are skipped. The first bad line stops loading and names its
// file and line.
bool LoadScript(const std::string& path, std::vector<ScriptLine>& script, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "--script: cannot open " + path;
        return false;
    }
    std::string text;
    double at = 0;
    int lineNo = 0;
    while (std::getline(in, text)) {
        ++lineNo;
        const std::string where = path + ":" + std::to_string(lineNo) + ": ";
        std::string_view rest = text;
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
            rest.remove_prefix(1);
        // The stamp runs from after '@' to the first blank or tab, so "@1.5" followed by a command
        // gives "1.5".
        if (!rest.empty() && rest.front() == '@') {
            const std::size_t end = rest.find_first_of(" \t");
            const std::string stamp(
                rest.substr(1, end == std::string_view::npos ? rest.npos : end - 1));
            char* stop = nullptr;
            errno = 0;
            const double t = std::strtod(stamp.c_str(), &stop);
            // !(t >= 0) also rejects NaN, and errno catches values out of range, so only 0 to 1e7
            // seconds get through.
            if (stamp.empty() || errno != 0 || *stop != '\0' || !(t >= 0) || t > 1e7) {
                error = where + "bad time '@" + stamp + "' (seconds after start, e.g. @1.5)";
                return false;
            }
            // Times must never decrease: RunDue runs the lines in file order and stops at the
            // first one not yet due.
            if (t < at) {
                error = where + "time @" + stamp + " goes back before the line above";
                return false;
            }
            at = t;
            // Everything after the stamp is the command; a line holding only a stamp sets the time
            // for the lines below it.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        }
        const auto parsed = ParseCommand(rest);
        if (!parsed)
            continue;
        if (const auto* err = std::get_if<std::string>(&*parsed)) {
            error = where + *err;
            return false;
        }
        // Each entry keeps its file line number, for the error messages printed when a script line
        // fails at run time.
        script.push_back(ScriptLine{at, lineNo, std::get<Command>(*parsed)});
    }
    return true;
}

// The line is built here but opened only by Start.
Simulator::Simulator(SimOptions options, SimPanels panels, std::vector<ScriptLine> script)
    : options_(std::move(options)), panels_(std::move(panels)), script_(std::move(script)),
      line_(options_.device, options_.link, options_.baud) {
    // Ten bit times per byte; 9600 baud gives about 1.042 ms. Without a positive baud, byteTime_
    // keeps its initial value.
    if (options_.baud > 0)
        byteTime_ = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(10.0 / options_.baud));
}

// Only socket clients own their descriptor; standard input and output stay open. The control path
// is unlinked only when this process bound it.
Simulator::~Simulator() {
    for (auto& c : clients_)
        if (c->isSocket && c->inFd >= 0)
            ::close(c->inFd);
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (controlMade_)
        ::unlink(options_.control.c_str());
    if (signalFd_ >= 0)
        ::close(signalFd_);
    line_.Close();
    line_.RemoveLink();
}

// For a socket client the same descriptor is used for reading and writing.
std::unique_ptr<Simulator::Client> Simulator::MakeClient(int inFd, int outFd, bool isSocket) {
    auto c = std::make_unique<Client>();
    c->inFd = inFd;
    c->outFd = outFd;
    c->isSocket = isSocket;
    return c;
}

bool Simulator::Start(std::string& error) {
    // Termination signals arrive as readable data, so they end the loop at a
    // clean point and the link and socket files are removed.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    // The signals are blocked first, so they wait in the signalfd instead of running their default
    // action and ending the process.
    if (sigprocmask(SIG_BLOCK, &mask, nullptr) != 0 ||
        (signalFd_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK)) < 0) {
        error = std::string("signalfd: ") + std::strerror(errno);
        return false;
    }
    // A write to a closed socket or pipe then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (!options_.log.empty()) {
        if (options_.log == "-") {
            logToStderr_ = true;
        } else {
            logFile_ = std::make_unique<std::ofstream>(options_.log, std::ios::app);
            if (!*logFile_) {
                error = "--log: cannot open " + options_.log;
                return false;
            }
        }
    }
    if (!options_.truth.empty()) {
        if (!truth_.Open(options_.truth)) {
            error = "--truth: cannot open " + options_.truth;
            return false;
        }
        // Records every non-zero code of the panels as they stand at start.
        truth_.Codes(panels_);
    }
    if (!options_.control.empty() && !OpenControl(error))
        return false;
    if (!line_.Open(error))
        return false;
    if (options_.readStdin)
        clients_.push_back(MakeClient(STDIN_FILENO, STDOUT_FILENO, false));
    // The line's path is printed on standard output once the line is open.
    std::cout << line_.Path() << std::endl;
    return true;
}

// Binds and listens on the control path without accepting; AcceptClient takes the connections
// later. Fails when the path is too long, is some other kind of file, or is a socket another
// process still answers on.
bool Simulator::OpenControl(std::string& error) {
    const std::string& path = options_.control;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL as well.
    if (path.size() >= sizeof addr.sun_path) {
        error = "--control: path too long for a Unix socket: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = "--control: " + path + " exists and is not a socket";
            return false;
        }
        // A socket left by a simulator that died is reused; a live one is not.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A connect that succeeds means a process is listening on the path. A refused connect
        // marks a socket left behind, which is removed.
        const bool live =
            probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            ::close(probe);
        if (live) {
            error = "--control: " + path + " is in use by another process";
            return false;
        }
        ::unlink(path.c_str());
    }
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
        error = std::string("--control: socket: ") + std::strerror(errno);
        return false;
    }
    // Whoever can talk to the socket can drive the simulated panels: owner only.
    const mode_t old = umask(0177);
    const int bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (bound != 0 || ::listen(listenFd_, 8) != 0) {
        error = "--control: " + path + ": " + std::strerror(errno);
        return false;
    }
    // From here the destructor unlinks the path, so a path that belongs to another process is
    // never removed.
    controlMade_ = true;
    return true;
}

void Simulator::AcceptClient() {
    // The accepted socket is non-blocking, so client reads and writes never hold up the loop.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    if (clients_.size() >= kMaxClients) {
        WriteAll(fd, "error: too many control connections\n");
        ::close(fd);
        return;
    }
    clients_.push_back(MakeClient(fd, fd, true));
}

// Time is seconds since Run began, to the millisecond. The entry goes to standard error or the log
// file, the latter flushed per entry, and into the frames ring.
void Simulator::Record(const char* direction, const std::vector<std::uint8_t>& bytes) {
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f", t);
    std::string entry = std::string(stamp) + " " + direction + " " + Hex(bytes);
    if (logToStderr_)
        std::cerr << entry << '\n';
    else if (logFile_)
        *logFile_ << entry << std::endl;
    frames_.push_back(std::move(entry));
    // Noise goes only to the simulator's own log and ring; the truth record gets rx and tx frames.
    if (std::string_view(direction) != "noise")
        truth_.Frame(direction, bytes);
    if (frames_.size() > kFramesKept)
        frames_.pop_front();
}

// Bytes given while the line is down are dropped without a record. Everything else is recorded as
// tx before it is paced.
void Simulator::Transmit(const std::vector<std::uint8_t>& bytes, Clock::time_point now) {
    if (bytes.empty() || !line_.IsOpen())
        return;
    Record("tx", bytes);
    // With no byte time, bytes go straight to the ready buffer.
    if (byteTime_ == Clock::duration::zero()) {
        ready_.insert(ready_.end(), bytes.begin(), bytes.end());
        return;
    }
    // A byte is handed over only when it would have finished on the wire.
    if (paced_.empty())
        nextRelease_ = std::max(now, wireFree_) + byteTime_;
    // Bytes added while others are still waiting follow on the existing schedule, one byte time
    // apart.
    paced_.insert(paced_.end(), bytes.begin(), bytes.end());
}

// Hands over every byte whose release time has passed. A late turn releases several at once: with
// a 1 ms byte time, next release at T+1 ms and now at T+3.5 ms, bytes go at T+1, T+2 and T+3, and
// the next is due at T+4.
void Simulator::ReleasePaced(Clock::time_point now) {
    while (!paced_.empty() && now >= nextRelease_) {
        ready_.push_back(paced_.front());
        paced_.pop_front();
        // wireFree_ is when the last byte finished, which Transmit uses to start the next burst.
        wireFree_ = nextRelease_;
        nextRelease_ += byteTime_;
    }
}

void Simulator::WriteLine() {
    if (ready_.empty() || !line_.IsOpen())
        return;
    // The write is non-blocking, so only part of the buffer may be taken; Run asks for POLLOUT
    // while bytes remain.
    const ssize_t n = ::write(line_.Fd(), ready_.data(), ready_.size());
    if (n > 0) {
        // Only the written prefix is removed; the rest goes on a later turn. EAGAIN and EINTR just
        // wait for that turn.
        ready_.erase(ready_.begin(), ready_.begin() + n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        LineLost(std::string("write: ") + std::strerror(errno));
    }
}

// Drains the line until it would block, so one readiness event takes in everything waiting.
void Simulator::ReadLine() {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(line_.Fd(), buffer, sizeof buffer);
        if (n > 0) {
            const auto now = Clock::now();
            // Each chunk is stamped with the time it was read; the assembler receives that time
            // together with the bytes.
            HandlePieces(assembler_.Feed(std::span(buffer, static_cast<std::size_t>(n)), now), now);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // Zero bytes read means the line ended, which is treated like a read error.
        LineLost(n == 0 ? std::string("end of file")
                        : std::string("read: ") + std::strerror(errno));
        return;
    }
}

// The line stays closed until an up command reopens it. Partial frames, paced and ready bytes and
// delayed replies are thrown away, so nothing old reaches the reopened line; queued scripted
// replies are kept.
void Simulator::LineLost(const std::string& why) {
    std::cerr << "tremlo-sim: line " << line_.Path() << " lost (" << why << "); 'up' reopens it"
              << std::endl;
    line_.Close();
    assembler_.Reset();
    paced_.clear();
    ready_.clear();
    delayed_.clear();
}

// Pieces are handled in the order given, and each is recorded before it is answered.
void Simulator::HandlePieces(const std::vector<FrameAssembler::Piece>& pieces,
                             Clock::time_point now) {
    for (const auto& piece : pieces) {
        Record(piece.frame ? "rx" : "noise", piece.bytes);
        // Noise gets no answer. A scripted reply queued for the panel takes the place of the
        // normal answer.
        if (!piece.frame || AnswerScripted(piece.bytes, now))
            continue;
        // When responder_ is set it answers every frame, and panels_ is not asked.
        auto reply = responder_ ? responder_(piece.bytes) : panels_.Answer(piece.bytes);
        truth_.Codes(panels_); // an arming map changes armed bits
        if (!reply)
            continue;
        // A delayed normal reply is marked as not scripted, so a panel silenced before it falls
        // due never sends it.
        if (reply->delay.count() > 0)
            delayed_.push_back(Delayed{now + reply->delay, std::move(*reply), false, {}});
        else
            Transmit(reply->bytes, now);
    }
}

// Returns true when a scripted reply was queued for the frame's address; that frame then gets no
// other answer.
bool Simulator::AnswerScripted(const std::vector<std::uint8_t>& frame, Clock::time_point now) {
    if (frame.size() < 4) // start, code, length, address
        return false;
    // Byte 3 is the panel address; the check above makes sure it is there.
    const std::uint8_t address = frame[3];
    // Take removes the reply it returns, so each queued reply answers one frame.
    std::optional<ScriptedReply> reply = scripted_.Take(address);
    if (!reply)
        return false;
    SendScripted(address, std::move(*reply), now);
    return true;
}

// Pieces with a zero delay go out at once. The first piece with a delay is held together with
// every piece after it, and when it falls due RunDue sends it and calls back here with the rest.
// For pieces A 0 ms, B 20 ms, C 0 ms, D 5 ms: A goes now; B goes 20 ms later together with C; D
// goes 5 ms after that.
void Simulator::SendScripted(std::uint8_t panel, ScriptedReply pieces, Clock::time_point now) {
    std::size_t next = 0;
    for (; next < pieces.size() && pieces[next].after.count() == 0; ++next)
        Transmit(pieces[next].bytes, now);
    // Every piece was sent at once, so nothing is held.
    if (next == pieces.size())
        return;
    // From when the piece before was handed on (now is when this turn began).
    const Clock::time_point sent = std::max(now, Clock::now());
    // Held pieces are marked as scripted, so a silenced panel does not stop them.
    Delayed held{sent + pieces[next].after, SimReply{panel, std::move(pieces[next].bytes), {}},
                 true,
                 ScriptedReply(std::make_move_iterator(pieces.begin() + std::ptrdiff_t(next) + 1),
                               std::make_move_iterator(pieces.end()))};
    delayed_.push_back(std::move(held));
}

// Runs the script lines, then the delayed replies, then the assembler's expiry, then pacing.
// Pacing comes last, so bytes sent in this turn are released in it too.
void Simulator::RunDue(Clock::time_point now) {
    // Lines are taken while their time has come; a quit ends the run of lines at once, even if
    // later lines are also due.
    while (!quit_ && scriptNext_ < script_.size() &&
           now - start_ >= std::chrono::duration<double>(script_[scriptNext_].at)) {
        const ScriptLine& s = script_[scriptNext_++];
        const Response r = Execute(s.command);
        truth_.Codes(panels_);
        for (const auto& l : r.lines)
            std::cerr << l << '\n';
        if (!r.ok)
            std::cerr << "tremlo-sim: script line " << s.lineNo << ": error: " << r.text
                      << std::endl;
    }
    // Delayed replies in the order they fall due; a panel silenced meanwhile
    // keeps its answer to itself.
    std::stable_sort(delayed_.begin(), delayed_.end(),
                     [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
    std::size_t done = 0;
    // The due entries are moved out and erased first, because SendScripted adds to delayed_ while
    // they are handled.
    std::vector<Delayed> due;
    for (; done < delayed_.size() && delayed_[done].due <= now; ++done)
        due.push_back(std::move(delayed_[done]));
    delayed_.erase(delayed_.begin(), delayed_.begin() + static_cast<std::ptrdiff_t>(done));
    for (Delayed& d : due) {
        // Uses the state of the panel at send time. A normal reply for an address no longer
        // emulated is dropped.
        const SimPanel* panel = panels_.Find(d.reply.panel);
        // A scripted or replayed reply has no panel of its own to be silenced.
        if (d.scripted || responder_ || (panel && !panel->silent))
            Transmit(d.reply.bytes, now);
        // The rest of a scripted reply is scheduled even when this piece was not sent.
        if (!d.rest.empty())
            SendScripted(d.reply.panel, std::move(d.rest), now);
    }
    // Whatever the assembler hands back at this time is handled just like pieces read from the
    // line.
    HandlePieces(assembler_.Expire(now), now);
    ReleasePaced(now);
}

// The earliest of: one second from now, the next script line, any delayed reply, the assembler's
// deadline and the next paced byte. It is never before now, so the poll timeout is never negative.
Simulator::Clock::time_point Simulator::NextDeadline(Clock::time_point now) const {
    auto next = now + std::chrono::seconds(1);
    if (scriptNext_ < script_.size())
        next = std::min(next, start_ + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(script_[scriptNext_].at)));
    for (const auto& d : delayed_)
        next = std::min(next, d.due);
    if (auto d = assembler_.Deadline())
        next = std::min(next, *d);
    if (!paced_.empty())
        next = std::min(next, nextRelease_);
    // A deadline already past gives a zero wait, so the next turn runs at once.
    return std::max(next, now);
}

int Simulator::Run() {
    // Script times, the log's time stamps and the pacing start all count from here.
    start_ = Clock::now();
    wireFree_ = start_;
    while (!quit_) {
        auto now = Clock::now();
        // Due work runs before polling, so the timeout below starts from state that is already up
        // to date.
        RunDue(now);
        if (quit_)
            break;
        // Bytes released by RunDue are tried at once, without waiting a poll cycle.
        WriteLine();

        // The list is rebuilt each turn, because the line, the listener and the clients may come
        // and go. The signalfd is always at index 0.
        std::vector<pollfd> fds;
        fds.push_back({signalFd_, POLLIN, 0});
        const std::size_t lineAt = fds.size();
        // POLLOUT is asked for only while bytes are ready, so an idle line does not wake the loop.
        if (line_.IsOpen())
            fds.push_back(
                {line_.Fd(), static_cast<short>(POLLIN | (ready_.empty() ? 0 : POLLOUT)), 0});
        const std::size_t listenAt = fds.size();
        if (listenFd_ >= 0)
            fds.push_back({listenFd_, POLLIN, 0});
        const std::size_t clientsAt = fds.size();
        // Standard input is polled for reading only; replies to it are written to standard output
        // straight away.
        for (const auto& c : clients_)
            fds.push_back(
                {c->inFd,
                 static_cast<short>(POLLIN | (c->isSocket && !c->out.empty() ? POLLOUT : 0)), 0});

        now = Clock::now();
        // The nanosecond wait is split into seconds and the remainder, as ppoll's timespec needs.
        const auto wait =
            std::chrono::duration_cast<std::chrono::nanoseconds>(NextDeadline(now) - now);
        timespec ts{static_cast<time_t>(wait.count() / 1000000000),
                    static_cast<long>(wait.count() % 1000000000)};
        // An interrupted poll starts the turn over; any other poll failure ends Run with 1.
        if (ppoll(fds.data(), fds.size(), &ts, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            std::cerr << "tremlo-sim: poll: " << std::strerror(errno) << std::endl;
            return 1;
        }
        // Any signal read from the signalfd ends the loop after this turn.
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd_, &info, sizeof info) > 0)
                quit_ = true;
        }
        // The fd comparison matters when the line was closed at poll time, and also if the line
        // was closed and reopened during this turn.
        if (line_.IsOpen() && lineAt < fds.size() && fds[lineAt].fd == line_.Fd()) {
            const short ev = fds[lineAt].revents;
            if (ev & POLLIN)
                ReadLine();
            // A hang-up that comes with data is left to ReadLine, which meets the end or the error
            // itself after reading.
            if (line_.IsOpen() && (ev & (POLLHUP | POLLERR | POLLNVAL)) && !(ev & POLLIN))
                LineLost("hang-up");
            if (line_.IsOpen() && (ev & POLLOUT))
                WriteLine();
        }
        // A client accepted here is polled first on the next turn.
        if (listenFd_ >= 0 && (fds[listenAt].revents & POLLIN))
            AcceptClient();
        // Clients may be added by AcceptClient; only those polled are looked at.
        const std::size_t polled = fds.size() - clientsAt;
        // Stops at quit, so commands after a quit are not read.
        for (std::size_t i = 0; i < polled && !quit_; ++i) {
            Client& c = *clients_[i];
            const short ev = fds[clientsAt + i].revents;
            if (ev & (POLLIN | POLLHUP | POLLERR))
                ReadClient(c);
            if (!c.closed && (ev & POLLOUT))
                WriteClient(c);
        }
        // Closed clients are removed only after the loop above, whose indices must match the poll
        // list.
        for (auto it = clients_.begin(); it != clients_.end();) {
            if ((*it)->closed) {
                if ((*it)->isSocket)
                    ::close((*it)->inFd);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Answers to a last "quit" still go out.
    for (auto& c : clients_)
        if (c->isSocket && !c->out.empty()) {
            // The socket is made blocking here so WriteAll can finish the queued output before the
            // process ends.
            fcntl(c->inFd, F_SETFL, fcntl(c->inFd, F_GETFL) & ~O_NONBLOCK);
            WriteAll(c->inFd, c->out);
        }
    return 0;
}

// One read per readiness event; the next turn reads whatever is left.
void Simulator::ReadClient(Client& c) {
    char buffer[4096];
    const ssize_t n = ::read(c.inFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // The same holds for a socket client: it is closed, and at most its pending input is lost.
    if (n <= 0) {
        // End of standard input only stops reading it: the simulator goes on
        // serving the line until told to quit or signalled.
        c.closed = true;
        return;
    }
    // Bytes after a quit command are not looked at.
    for (ssize_t i = 0; i < n && !quit_; ++i) {
        const char ch = buffer[i];
        if (ch == '\n') {
            if (c.discarding)
                c.discarding = false;
            else
                HandleLine(c.in, c);
            c.in.clear();
        } else if (!c.discarding) {
            c.in += ch;
            // Over-long input is cut off and answered once, then dropped up to the next newline,
            // so a flood cannot grow c.in without bound.
            if (c.in.size() > kMaxCommandLine) {
                Reply(c, Response{false, "line longer than 4096 characters ignored", {}});
                c.in.clear();
                c.discarding = true;
            }
        }
    }
}

// Writes as much as the socket takes; a hard error closes the client, while EAGAIN waits for
// POLLOUT.
void Simulator::WriteClient(Client& c) {
    if (c.out.empty())
        return;
    const ssize_t n = ::write(c.outFd, c.out.data(), c.out.size());
    if (n > 0)
        c.out.erase(0, static_cast<std::size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
        c.closed = true;
}

// Each extra line comes first, then a last line that is "ok", "ok TEXT" or "error: TEXT".
void Simulator::Reply(Client& c, const Response& r) {
    std::string text;
    for (const auto& l : r.lines)
        text += l + '\n';
    if (r.ok)
        text += r.text.empty() ? std::string("ok\n") : "ok " + r.text + '\n';
    else
        text += "error: " + r.text + '\n';
    // Standard output is written in full before this returns.
    if (!c.isSocket) {
        WriteAll(c.outFd, text);
        return;
    }
    c.out += text;
    // The reply is queued and an immediate write is tried; whatever is left goes out on POLLOUT.
    if (c.out.size() > kMaxClientOutput)
        c.closed = true; // a client that never reads is not waited for
    else
        WriteClient(c);
}

// A line ParseCommand gives nothing for gets no reply at all; a parse error gets an error line.
void Simulator::HandleLine(std::string_view text, Client& c) {
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    // The CR removal lets a client that ends lines with CR LF be read the same way.
    const auto parsed = ParseCommand(text);
    if (!parsed)
        return;
    if (const auto* err = std::get_if<std::string>(&*parsed)) {
        Reply(c, Response{false, *err, {}});
        return;
    }
    Reply(c, Execute(std::get<Command>(*parsed)));
    // Records code changes made by the command just executed, such as setting a sensor.
    truth_.Codes(panels_);
}

// With the all-panels form the targets are every emulated panel in address order. Otherwise each
// listed address must be emulated, and the first one that is not fails the whole command.
bool Simulator::Targets(const Command& cmd, std::vector<SimPanel*>& targets, std::string& error) {
    targets.clear();
    if (cmd.allPanels) {
        for (auto& [address, panel] : panels_.All())
            targets.push_back(&panel);
        return true;
    }
    for (int address : cmd.panels) {
        SimPanel* panel = panels_.Find(static_cast<std::uint8_t>(address));
        if (panel == nullptr) {
            error = "panel " + std::to_string(address) + " is not emulated";
            return false;
        }
        targets.push_back(panel);
    }
    return true;
}

// Panel commands first resolve their targets, so an unknown panel fails before any panel is
// changed.
Simulator::Response Simulator::Execute(const Command& cmd) {
    Response r;
    std::vector<SimPanel*> targets;
    switch (cmd.verb) {
    case Verb::SetSensor:
    case Verb::SetStatus:
    case Verb::Silence:
    case Verb::Revive:
    case Verb::Corrupt:
    case Verb::Delay:
    case Verb::ReplyAddress:
    case Verb::NextReply:
    case Verb::Show:
        if (!Targets(cmd, targets, r.text)) {
            r.ok = false;
            return r;
        }
        break;
    default:
        break;
    }

    switch (cmd.verb) {
    case Verb::SetSensor:
        for (SimPanel* p : targets)
            for (int line : cmd.lines)
                for (int s : cmd.sensors) {
                    std::uint8_t& code = p->codes[line - 1][s];
                    // An exact code replaces the whole byte, and any condition or armed setting of
                    // the command is then left unused.
                    if (cmd.exactCode) {
                        code = *cmd.exactCode;
                        continue;
                    }
                    // New conditions replace the low bits and keep the armed bit 0x08. For
                    // example, code 0x0A with conditions 0x04 gives 0x0C.
                    if (cmd.conditions)
                        code = static_cast<std::uint8_t>((code & 0x08) | *cmd.conditions);
                    // Setting armed adds 0x08; clearing it keeps only bits 0x07, so 0x0C becomes
                    // 0x04.
                    if (cmd.armed)
                        code =
                            static_cast<std::uint8_t>(*cmd.armed ? (code | 0x08) : (code & 0x07));
                }
        break;
    // Only the low byte of the value is kept.
    case Verb::SetStatus:
        for (SimPanel* p : targets)
            p->status = static_cast<std::uint8_t>(cmd.value);
        break;
    case Verb::Silence:
    case Verb::Revive:
        for (SimPanel* p : targets)
            p->silent = cmd.verb == Verb::Silence;
        break;
    case Verb::Corrupt:
        for (SimPanel* p : targets)
            p->corruptNext = cmd.corruption;
        break;
    case Verb::Delay:
        for (SimPanel* p : targets)
            p->delay = std::chrono::milliseconds(cmd.value);
        break;
    // The own-address form clears the override, so the panel answers under its own address again.
    case Verb::ReplyAddress:
        for (SimPanel* p : targets)
            p->replyAddress =
                cmd.ownAddress ? std::nullopt
                               : std::optional<std::uint8_t>(static_cast<std::uint8_t>(cmd.value));
        break;
    // Raw bytes go through the same pacing and tx record as replies.
    case Verb::Raw:
        if (!line_.IsOpen()) {
            r.ok = false;
            r.text = "the line is down";
            break;
        }
        // Raw bytes are paced from the current time, since this turn may have begun earlier.
        Transmit(cmd.bytes, Clock::now());
        break;
    // One reply is queued for each target panel, and each reply is used by the next frame for that
    // panel.
    case Verb::NextReply:
        for (const SimPanel* p : targets)
            scripted_.Add(p->address, cmd.reply);
        break;
    // Clears the same state as LineLost, but prints no message, and does nothing when the line is
    // already down.
    case Verb::Drop:
        if (line_.IsOpen()) {
            line_.Close();
            assembler_.Reset();
            paced_.clear();
            ready_.clear();
            delayed_.clear();
        }
        break;
    // The reply carries the line's path, which may differ from the one before.
    case Verb::Up: {
        std::string error;
        if (!line_.Open(error)) {
            r.ok = false;
            r.text = error;
        } else {
            r.text = line_.Path();
        }
        break;
    }
    // Either empties the ring or lists it, oldest entry first.
    case Verb::Frames:
        if (cmd.clear)
            frames_.clear();
        else
            r.lines.assign(frames_.begin(), frames_.end());
        break;
    // Only non-zero codes are listed; a line with none gets no row.
    case Verb::Show:
        for (const SimPanel* p : targets) {
            std::ostringstream out;
            out << "panel " << int(p->address) << ": status " << HexByte(p->status)
                << (p->silent ? ", silent" : "") << ", delay " << p->delay.count() << " ms"
                << ", reply-address "
                << (p->replyAddress ? std::to_string(*p->replyAddress) : std::string("own"))
                << ", corrupt " << (p->corruptNext ? CorruptionName(*p->corruptNext) : "none");
            r.lines.push_back(out.str());
            for (int line = 0; line < 2; ++line) {
                std::string codes;
                for (int s = 0; s < 100; ++s)
                    if (p->codes[line][s] != 0)
                        codes += " " + std::to_string(s) + "=" + HexByte(p->codes[line][s]);
                if (!codes.empty())
                    r.lines.push_back("  line " + std::to_string(line + 1) + ":" + codes);
            }
        }
        break;
    case Verb::Help: {
        std::istringstream help(CommandHelp());
        for (std::string l; std::getline(help, l);)
            r.lines.push_back(l);
        break;
    }
    // The loop ends after this turn, and RunDue runs no further script lines.
    case Verb::Quit:
        quit_ = true;
        break;
    }
    return r;
}

} // namespace tremlo_sim
