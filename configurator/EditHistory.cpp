/*
 * Keeps the visited-node list and its position. Add appends, or skips one selection after a Back
 * or Forward step and turns recording back on. The menu methods list up to six indexes on either
 * side of the position, and RemoveIf prunes entries and moves the position to the end.
 */
#include "configurator/EditHistory.h"

#include <algorithm>

namespace {
constexpr std::int32_t kMenuLength = 6;
}

void TEditHistory::Reset() {
    m_entries.clear();
    m_position = 0;
    m_recording = true;
}

void TEditHistory::Add(TNode node) {
    // A selection made while not recording is not appended, and turns recording back on, so only
    // that one selection goes unrecorded.
    if (!m_recording) {
        m_recording = true;
        return;
    }
    const auto count = static_cast<std::int32_t>(m_entries.size());
    // With entries A B C D and position 1, C and D are dropped before the new node is appended,
    // giving A B N with position 2.
    if (m_position >= 0 && m_position < count - 1)
        m_entries.erase(m_entries.begin() + m_position + 1, m_entries.end());
    m_entries.push_back(node);
    m_position = static_cast<std::int32_t>(m_entries.size()) - 1;
}

std::vector<std::int32_t> TEditHistory::BackMenuIndexes() const {
    std::vector<std::int32_t> indexes;
    if (m_position < 0 || m_position >= static_cast<std::int32_t>(m_entries.size()))
        return indexes;
    // Position 8 lists indexes 2 to 7.
    for (std::int32_t i = std::max(0, m_position - kMenuLength); i < m_position; ++i)
        indexes.push_back(i);
    return indexes;
}

std::vector<std::int32_t> TEditHistory::ForwardMenuIndexes() const {
    std::vector<std::int32_t> indexes;
    const auto last = static_cast<std::int32_t>(m_entries.size()) - 1;
    if (m_position < 0 || m_position > last)
        return indexes;
    for (std::int32_t i = m_position + 1; i <= std::min(last, m_position + kMenuLength); ++i)
        indexes.push_back(i);
    return indexes;
}

void TEditHistory::RemoveIf(const std::function<bool(TNode)>& doomed) {
    std::erase_if(m_entries, doomed);
    m_position = static_cast<std::int32_t>(m_entries.size()) - 1;
}
