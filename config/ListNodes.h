// TListNodes: tree-view nodes carried between the configurator window and
// the tree controller (the current selection, the nodes to delete).
// Whoever receives one owns it.
#pragma once

#include <cstddef>
#include <vector>

class QTreeWidgetItem;

namespace config {

class TListNodes {
public:
    void Add(QTreeWidgetItem* node) { m_nodes.push_back(node); }
    // Removes and answers the last node; nullptr when empty.
    QTreeWidgetItem* Pop() {
        if (m_nodes.empty())
            return nullptr;
        QTreeWidgetItem* last = m_nodes.back();
        m_nodes.pop_back();
        return last;
    }
    std::size_t Count() const { return m_nodes.size(); }
    bool Empty() const { return m_nodes.empty(); }
    QTreeWidgetItem* operator[](std::size_t index) const { return m_nodes[index]; }
    void Clear() { m_nodes.clear(); }
    const std::vector<QTreeWidgetItem*>& Items() const { return m_nodes; }

private:
    std::vector<QTreeWidgetItem*> m_nodes;
};

} // namespace config
