// The two worker threads of a serial line: the polling thread, which talks to
// the panels, and the analysis thread, which hands what they said to the
// driver instance. Both are TCOMThreads in the multi-threaded apartment,
// created suspended with their port object and stopped by it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "com/ComPtr.h"
#include "host/korvath/KComm.h"
#include "protocol/SerialSettings.h"
#include "protocol/TremloFrame.h"
#include "protocol/TremloLineStats.h"
#include "protocol/TremloQueues.h"
#include "support/ComThread.h"

class TTremloPortObj;

namespace tremlo_line {

// A manual-reset event: stays signalled once set until reset.
class ManualResetEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is (or becomes) signalled within timeout.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_signalled;
    bool m_set = false;
};

// How long the passes of a polling thread took, the 100 ms wait before each
// excluded.
struct PassTimes {
    std::uint64_t Count = 0;
    std::chrono::nanoseconds Total{0};
    std::chrono::nanoseconds Last{0};
    std::chrono::nanoseconds Max{0};
};

inline constexpr std::chrono::milliseconds kPassWait{100};
inline constexpr std::chrono::milliseconds kIdleWait{5};
inline constexpr int kPanelSlots = 255; // addresses 0..254
inline constexpr std::int32_t kAnswerCounterStart = 3;

} // namespace tremlo_line

// TTremloThread: the master of a serial line. Every pass (after a 100 ms
// wait on StopEvent) it sends each panel of its port object, in list order,
// one frame (a status request, or an arming map when operator commands are
// queued for the panel) and reads one reply, up to the last byte its header
// announces. Input waiting before a request is thrown away, so a late reply
// is never read in another panel's slot, and a reply counts only when it
// carries the polled panel's address. Valid replies go to OnMessage;
// silence is counted per panel and a panel silent for three passes in a row
// is declared offline. What happens is counted in Stats().
//
// Threads:
// - The platform's thread creates the thread (the serial-port component is
//   created there, so that thread must have joined the component runtime),
//   calls SetActive, puts operator commands into Commands(), and destroys it.
// - The polling thread runs ExecuteEx; it alone touches Pending and Buffer
//   (tests may call GetCmd, SendCommand and ReceiveMessage directly on a
//   thread that was never activated: they then play the polling thread).
// - Lock() is held for a whole pass and for the whole of SetActive, so
//   activation never interleaves with a pass: SetActive(false) waits for a
//   running pass to end. The component is only used under it. Queue locks
//   are taken inside it, never the other way round.
class TTremloThread final : public TCOMThread {
public:
    // Receives a valid reply: the frame's bytes.
    using MessageReceiver = std::function<void(std::span<const std::uint8_t> frame)>;

    TTremloThread(TTremloPortObj& port, const TSerialSettings& settings,
                  std::shared_ptr<tremlo_line::TLineStats> stats);
    ~TTremloThread() override;

    // On: opens the port with the settings and lets the passes run; false
    // when the port could not be opened (the passes run all the same, count
    // every panel as silent and try the port again, backing off from 0.5 s
    // to 10 s, until it opens). Off: stops the passes after the one in
    // progress and closes the port; always false.
    bool SetActive(bool on);
    bool Active() const { return m_active.load(); }

    // The next frame for a panel: an arming map from the armed sensors and
    // every command queued for the panel, else a status request; none when
    // the status request could not be built (logged).
    std::optional<TTremloCmd> GetCmd(std::int32_t address);
    // Applies one operator command to an arming map; true when a bit changed.
    bool ApplyCommand(TTremloCmd& map, std::int32_t item, std::int32_t action, int kind) const;
    // Sets (action 1) or clears (action 2) the bit of sensor 0..99 of line 1
    // or 2 in an arming map; true when it changed.
    static bool SetSensorBit(TTremloCmd& map, std::int32_t sensor, std::int32_t action, int line);
    // Writes the panel's pending command (built by GetCmd if there is none),
    // after throwing away whatever input was waiting.
    void SendCommand(std::int32_t address);
    // Reads the panel's reply, up to its last byte and no further; true when
    // it is valid for the pending command and carries the panel's address.
    bool ReceiveMessage(std::int32_t address);

    TPOCmdList& Commands() { return m_commands; }
    // Set before the thread is activated.
    void SetOnMessage(MessageReceiver receiver) { m_onMessage = std::move(receiver); }
    // The command in flight for a panel (polling thread, or while no pass runs).
    const std::optional<TTremloCmd>& Pending(std::int32_t address) const;
    const TSerialSettings& Settings() const { return m_settings; }
    std::mutex& Lock() { return m_lock; }
    // Ends the loop at its next wait.
    void SignalStop() { m_stopEvent.Set(); }
    tremlo_line::PassTimes PassTimes() const;
    // The line's figures, written by this thread only.
    const tremlo_line::TLineStats& Stats() const { return *m_stats; }

protected:
    void ExecuteEx() override;
    void TerminatedSet() override { m_stopEvent.Set(); }

private:
    void RunPass();
    // Gives the component the settings and opens the port; true when it opened.
    bool OpenPort();
    // Around each pass: retries a port that did not open, and notices a
    // device that went away or came back (logged once each way).
    void WatchPort();
    // Throws away input waiting before a request to the panel (counted and,
    // with the exchange log on, logged).
    void DiscardInput(std::int32_t address);
    void SetReadTimeOuts(std::int32_t interval, std::int32_t multiplier, std::int32_t constant);
    // Reads up to count bytes into the buffer at `at`; how many came.
    std::size_t ReadBytes(std::size_t at, std::size_t count);
    // Reads one reply into the buffer; the count read.
    std::size_t ReadFrame();
    void CountRejected(std::int32_t address, ReplyCheck check);

    TTremloPortObj& m_port;
    const TSerialSettings m_settings;
    tremlo_line::ManualResetEvent m_stopEvent;
    std::atomic<bool> m_active{false};
    ComPtr<IComm> m_comm;
    ComPtr<ICommLine> m_commLine; // none when the component lacks it
    std::array<std::uint8_t, tremlo_frame::kBufferSize> m_buffer{};
    MessageReceiver m_onMessage;
    std::array<std::optional<TTremloCmd>, tremlo_line::kPanelSlots> m_pending{};
    TPOCmdList m_commands;
    std::mutex m_lock;
    std::shared_ptr<tremlo_line::TLineStats> m_stats;
    std::chrono::steady_clock::time_point m_sentAt{}; // the last request's, for round trips
    // Port watch (polling thread, under m_lock).
    bool m_portDown = false;
    std::chrono::milliseconds m_openRetry{0};
    std::chrono::steady_clock::time_point m_nextOpen{};
};

// TTremloAnalyseThread: drains the line's message queue one message at a
// time into the driver instance's handler, so that the platform calls a
// message causes never run on (or delay) the polling thread.
//
// Threads:
// - The platform's thread creates it, sets the handler (before activating),
//   calls SetActive and destroys it.
// - The polling thread (and anyone else) fills Messages().
// - The analysis thread runs ExecuteEx and calls the handler. With an empty
//   queue it waits for the queue's signal, 5 ms at most per turn; while
//   inactive it sleeps on a condition until activated or terminated.
// - SetActive(false) lets the message in hand finish and guarantees that no
//   further message is taken once it has returned; it does not wait for the
//   message in hand (the handler may call the platform).
class TTremloAnalyseThread final : public TCOMThread {
public:
    using MessageHandler = std::function<void(const TTremloCmd& message)>;

    explicit TTremloAnalyseThread(TTremloPortObj& port);
    ~TTremloAnalyseThread() override;

    // Always true.
    bool SetActive(bool on);
    bool Active() const;
    // Waits until an active thread has handled every queued message, for at
    // most limit: before a line stops, the replies it has already received
    // are analysed (the last of them may carry an alarm). True when the
    // queue was drained. Never waits on the analysis thread itself.
    bool WaitUntilDrained(std::chrono::milliseconds limit);
    TPOMsgList& Messages() { return m_messages; }
    TTremloPortObj& Port() { return m_port; }
    // Set before the thread is activated.
    void SetOnMessage(MessageHandler handler) { m_onMessage = std::move(handler); }

protected:
    void ExecuteEx() override;
    void TerminatedSet() override { m_messages.Wake(); }

private:
    TTremloPortObj& m_port;
    TPOMsgList m_messages;
    MessageHandler m_onMessage;
    mutable std::mutex m_stateLock; // orders Active against taking a message
    bool m_active = false;
    bool m_inHand = false;            // a message taken and not yet handled (m_stateLock)
    std::thread::id m_analysisThread; // set as ExecuteEx starts (m_stateLock)
};
