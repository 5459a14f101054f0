/*
 * Wires one serial line together: the port object creates the polling and analysis threads and
 * routes received frames and each panel's link-state changes into the analysis thread's queue. Its
 * destructor stops both threads and waits for them before releasing anything.
 */
#include "protocol/TremloProtInt.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "protocol/LineDateTime.h"

TTremloProtPanel::TTremloProtPanel(std::int32_t address, TTremloPortObj& port)
    : Address(address), Port(port) {}

void TTremloProtPanel::SetLinkState(std::uint8_t state) {
    AnswerCounter = state == 3 ? tremlo_line::kAnswerCounterStart : 0;
    // Comparing with the old state before storing the new one means a repeated state posts
    // nothing.
    if (state != LinkState && OnLinkState) {
        TTremloCmd message{};
        message.LinkState = state;
        message.Address = static_cast<std::uint8_t>(Address);
        message.Time = tremlo_line::NowDateTime();
        OnLinkState(&message);
    }
    LinkState = state;
    if (Stats)
        Stats->SetLinkState(state);
}

TTremloPortObj::TTremloPortObj(const TSerialSettings& settings, ITremloLineOwner& owner)
    : m_owner(owner), m_stats(std::make_shared<tremlo_line::TLineStats>()) {
    // The callback holds the queue's address, so the analysis thread must not be released while
    // the polling thread can still deliver a frame.
    m_pollThread = std::make_unique<TTremloThread>(*this, settings, m_stats);
    m_analyseThread = std::make_unique<TTremloAnalyseThread>(*this);
    m_pollThread->SetOnMessage(
        [messages = &m_analyseThread->Messages()](std::span<const std::uint8_t> frame) {
            messages->AddMsg(frame);
        });
}

TTremloPortObj::~TTremloPortObj() {
    m_pollThread->SignalStop();
    m_pollThread->Terminate();
    m_analyseThread->Terminate();
    // Terminate also wakes a suspended thread, so both can end now.
    m_pollThread->WaitFor();
    m_analyseThread->WaitFor();
    m_pollThread.reset();
    m_analyseThread.reset();
    m_panels.clear();
}

TTremloProtPanel& TTremloPortObj::AddPanel(std::int32_t address) {
    if (address < 0 || address >= tremlo_line::kPanelSlots)
        throw std::out_of_range("panel address " + std::to_string(address) + " is not 0..254");
    auto panel = std::make_unique<TTremloProtPanel>(address, *this);
    // Points into the statistics' fixed array, which stays valid as long as m_stats lives.
    panel->Stats = &m_stats->Panel(address);
    panel->OnLinkState = [messages = &m_analyseThread->Messages()](const TTremloCmd* message) {
        messages->AddObject(message);
    };
    // A pass reads the vector, and push_back may reallocate it.
    std::lock_guard guard(m_pollThread->Lock());
    m_panels.push_back(std::move(panel));
    return *m_panels.back();
}
