/*
 * Implements the two queues of a serial line. TPOMsgList turns received frames into time-stamped
 * messages and hands them, oldest first, to a consumer that sleeps on a condition variable.
 * TPOCmdList keeps operator commands in arrival order and hands out the oldest one for a given
 * panel address. Each list is guarded by its own mutex, and failures while adding or taking an
 * item are written to the driver log instead of reaching the caller.
 */
#include "protocol/TremloQueues.h"

#include <algorithm>

#include "protocol/LineDateTime.h"
#include "support/DriverLog.h"
#include "support/FaultPoint.h"

void TPOMsgList::AddMsg(std::span<const std::uint8_t> frame) {
    try {
        // The message is built before the lock is taken: the lock only
        // guards the list.
        const std::optional<TTremloCmd> message =
            MessageFromFrame(frame, tremlo_line::NowDateTime());
        // A frame that yields no message is logged with the same text as a thrown exception, so
        // the log does not tell the two apart.
        if (!message) {
            WriteDriverLog("TPOMsgList.AddMsg: Exception");
            return;
        }
        Append(*message);
    } catch (...) {
        WriteDriverLog("TPOMsgList.AddMsg: Exception");
    }
}

void TPOMsgList::AddObject(const TTremloCmd* message) {
    if (!message)
        return;
    try {
        Append(*message);
    } catch (...) {
        WriteDriverLog("TPOMsgList.AddMsg: Exception");
    }
}

void TPOMsgList::Append(const TTremloCmd& message) {
    {
        std::lock_guard guard(m_lock);
        m_items.push_back(message);
    }
    // The notification is sent after the guard is released, so a woken waiter can take the lock at
    // once.
    m_changed.notify_all();
}

std::optional<TTremloCmd> TPOMsgList::PopMsg() {
    std::lock_guard guard(m_lock);
    if (m_items.empty())
        return std::nullopt;
    TTremloCmd message = m_items.front();
    m_items.pop_front();
    return message;
}

void TPOMsgList::WaitForMessage(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_lock);
    // Because of the predicate, a wait returns at once if items are already queued or Wake() was
    // called earlier, and spurious wake-ups do not end it.
    m_changed.wait_for(lock, timeout, [this] { return !m_items.empty() || m_wake; });
    // The flag is cleared under the lock whatever ended the wait, so one Wake() ends at most one
    // wait.
    m_wake = false;
}

void TPOMsgList::Wake() {
    {
        std::lock_guard guard(m_lock);
        m_wake = true;
    }
    m_changed.notify_all();
}

std::size_t TPOMsgList::Count() const {
    std::lock_guard guard(m_lock);
    return m_items.size();
}

void TPOCmdList::AddMsg(const TKorvathCmd* command) {
    if (!command)
        return;
    try {
        std::lock_guard guard(m_lock);
        m_items.push_back(*command);
    } catch (...) {
        WriteDriverLog("TPOCmdList.AddMsg: Exception");
    }
}

std::optional<TKorvathCmd> TPOCmdList::GetCmd(std::int32_t panelAddress) {
    std::lock_guard guard(m_lock);
    // The search runs from the front, so it finds the oldest command for this panel; commands for
    // other panels keep their places and order.
    const auto it = std::find_if(m_items.begin(), m_items.end(), [&](const TKorvathCmd& c) {
        return c.PanelAddress == panelAddress;
    });
    if (it == m_items.end())
        return std::nullopt;
    try {
        // Anything thrown from here on takes the catch path, where the command is still removed.
        support::fault_point::Hit("TPOCmdList.GetCmd");
        const TKorvathCmd command = *it;
        m_items.erase(it);
        return command;
    } catch (...) {
        // Left in place, the command would fail the same way at every pass
        // and hold back the panel's later ones.
        m_items.erase(it);
        WriteDriverLog("TPOCmdList.GetCmd: Exception");
        return std::nullopt;
    }
}

std::size_t TPOCmdList::Count() const {
    std::lock_guard guard(m_lock);
    return m_items.size();
}
