// TEditHistory: the configurator's history of visited nodes, a list of node
// data references (not owned) with a current position.
//
// Navigating with Back or Forward clears the recording flag so that the
// selection it causes is not recorded; the next selection is recorded
// again. A recorded selection drops every entry after the position first, as
// a browser does. The list has no length limit.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace config {
class TCustomNodeData;
}

class TEditHistory {
public:
    using TNode = config::TCustomNodeData*;

    const std::vector<TNode>& Entries() const { return m_entries; }
    std::int32_t Position() const { return m_position; }
    bool Recording() const { return m_recording; }
    void SetRecording(bool recording) { m_recording = recording; }
    void SetPosition(std::int32_t position) { m_position = position; }

    // A new, empty history: recording, position 0.
    void Reset();
    // A selection of node: appended (dropping the entries after the
    // position) while recording; otherwise only recording is set again.
    void Add(TNode node);

    bool CanBack() const { return !m_entries.empty() && m_position > 0; }
    bool CanForward() const {
        return !m_entries.empty() && m_position < static_cast<std::int32_t>(m_entries.size()) - 1;
    }
    // The indexes the Back and Forward menus list, oldest first (at most six).
    std::vector<std::int32_t> BackMenuIndexes() const;
    std::vector<std::int32_t> ForwardMenuIndexes() const;

    // Drops every entry for which doomed answers true; the position becomes
    // the last entry (-1 when none is left).
    void RemoveIf(const std::function<bool(TNode)>& doomed);

private:
    std::vector<TNode> m_entries;
    std::int32_t m_position = 0;
    bool m_recording = true;
};
