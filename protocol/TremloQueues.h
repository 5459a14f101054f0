// The two queues of a serial line.
//
// TPOMsgList carries what the polling thread received (valid reply frames
// and panel link-state changes, as TTremloCmd) to the analysis thread, in
// arrival order. TPOCmdList carries operator commands (TKorvathCmd) from the
// platform's thread to the polling thread, which takes them per panel when it
// builds that panel's next frame.
//
// Each queue has its own lock, held only while its list changes or is
// searched and never while calling out, so a queue lock is always the
// innermost lock a thread holds. A queue owns what is in it; what is taken
// out belongs to the taker (both are plain values here).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>

#include "protocol/TremloFrame.h"

// One operator command for the wire: arm (1) or disarm (2) a sensor (kind 1
// or 2, item = sensor number) or every sensor of a zone (kind 3, item = zone
// number) of a panel. Other kinds reach the queue but change no arming map.
struct TKorvathCmd {
    std::int32_t PanelAddress = -1;
    std::uint8_t Kind = 6;
    std::int32_t Item = -1;
    std::int32_t Action = -1;
};

// The message queue of a serial line.
// Threads: producers are the polling thread (AddMsg, and AddObject through the
// panels' link-state changes) and, for tests and start-up, any other thread;
// the one consumer is the analysis thread (PopMsg, WaitForMessage). Every
// operation may be called from any thread.
class TPOMsgList {
public:
    TPOMsgList() = default;
    TPOMsgList(const TPOMsgList&) = delete;
    TPOMsgList& operator=(const TPOMsgList&) = delete;

    // Appends the message of a valid reply frame, stamped now. A frame that
    // gives no message is dropped with a driver-log line.
    void AddMsg(std::span<const std::uint8_t> frame);
    // Appends a ready message (a link-state change); nothing for nullptr.
    void AddObject(const TTremloCmd* message);
    // Removes and returns the oldest message.
    std::optional<TTremloCmd> PopMsg();

    // Returns once a message is queued, Wake() was called, or timeout has
    // passed, whichever comes first; at once while messages are waiting.
    void WaitForMessage(std::chrono::milliseconds timeout);
    // Ends the current (or the next) WaitForMessage early.
    void Wake();

    std::size_t Count() const;

private:
    void Append(const TTremloCmd& message);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<TTremloCmd> m_items;
    bool m_wake = false;
};

// The operator-command queue of a serial line.
// Threads: the producer is the platform's thread (AddMsg), the consumer the
// polling thread (GetCmd); every operation may be called from any thread.
class TPOCmdList {
public:
    TPOCmdList() = default;
    TPOCmdList(const TPOCmdList&) = delete;
    TPOCmdList& operator=(const TPOCmdList&) = delete;

    // Appends a command; nothing for nullptr.
    void AddMsg(const TKorvathCmd* command);
    // Removes and returns the oldest command for the panel, if any. A
    // command that cannot be handed out is dropped and logged; none then.
    std::optional<TKorvathCmd> GetCmd(std::int32_t panelAddress);

    std::size_t Count() const;

private:
    mutable std::mutex m_lock;
    std::deque<TKorvathCmd> m_items;
};
