// One serial line of the driver: the port object with its panels, in polling
// order, and its two worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "protocol/SerialSettings.h"
#include "protocol/TremloFrame.h"
#include "protocol/TremloLineOwner.h"
#include "protocol/TremloProtThreads.h"

class TTremloPortObj;

// TTremloProtPanel: the line's view of one panel: its address, whether it
// answers, and how many more silent passes it is allowed.
//
// Threads: created by the platform's thread before the line is activated;
// afterwards read and changed only by the polling thread during a pass (under
// the polling thread's lock).
class TTremloProtPanel {
public:
    // Receives link-state messages; the port object points it at the analysis
    // thread's queue.
    using LinkStateReceiver = std::function<void(const TTremloCmd* message)>;

    TTremloProtPanel(std::int32_t address, TTremloPortObj& port);

    // Answering (3) restores the full count of silent passes, anything else
    // leaves none; a change of state is posted once through OnLinkState.
    void SetLinkState(std::uint8_t state);

    const std::int32_t Address;
    TTremloPortObj& Port;
    // Written by the polling thread; others may watch it.
    std::atomic<std::uint8_t> LinkState{1}; // 1 not yet known, 2 offline, 3 answering
    std::int32_t AnswerCounter = tremlo_line::kAnswerCounterStart;
    LinkStateReceiver OnLinkState;
    // The panel's figures in the line's statistics (set by AddPanel).
    tremlo_line::TPanelStats* Stats = nullptr;
};

// TTremloPortObj: one serial line. Created (threads suspended, port closed)
// when the driver instance loads, activated through PollThread().SetActive
// and AnalyseThread().SetActive, released when it unloads.
//
// Threads: the platform's thread creates it (and with it the serial-port
// component, so that thread must have joined the component runtime), adds
// the panels, activates, deactivates and destroys it. The polling thread
// reads the panel list and the owner during its passes; the owner must
// outlive the port object.
class TTremloPortObj {
public:
    TTremloPortObj(const TSerialSettings& settings, ITremloLineOwner& owner);
    // Stops both threads (a pass in progress ends first), then releases the
    // threads and the panels.
    ~TTremloPortObj();
    TTremloPortObj(const TTremloPortObj&) = delete;
    TTremloPortObj& operator=(const TTremloPortObj&) = delete;

    ITremloLineOwner& Owner() const { return m_owner; }
    TTremloThread& PollThread() { return *m_pollThread; }
    TTremloAnalyseThread& AnalyseThread() { return *m_analyseThread; }
    // The line's figures; shared, so that a reader may keep them past the
    // port object's end.
    std::shared_ptr<const tremlo_line::TLineStats> Stats() const { return m_stats; }

    // Appends a panel (address 0..254) to the polling order; its link-state
    // messages go to the analysis thread's queue. Raises std::out_of_range
    // for another address.
    TTremloProtPanel& AddPanel(std::int32_t address);
    // The panels in polling order. The polling thread reads the list during a
    // pass; others change it only under PollThread().Lock().
    const std::vector<std::unique_ptr<TTremloProtPanel>>& PanelList() const { return m_panels; }

private:
    ITremloLineOwner& m_owner;
    std::shared_ptr<tremlo_line::TLineStats> m_stats;
    std::vector<std::unique_ptr<TTremloProtPanel>> m_panels;
    std::unique_ptr<TTremloThread> m_pollThread;
    std::unique_ptr<TTremloAnalyseThread> m_analyseThread;
};
