// A list of interface references that locks itself for each single list
// operation; walks take a snapshot, so a walk never holds the lock while it
// calls out (a callee may add to or remove from the same list).
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "com/ComPtr.h"

class TInterfaceList {
public:
    void Add(ComPtr<IUnknown> item) {
        std::lock_guard guard(m_lock);
        m_items.push_back(std::move(item));
    }
    bool Remove(const ComPtr<IUnknown>& item) {
        std::lock_guard guard(m_lock);
        auto it = std::find(m_items.begin(), m_items.end(), item);
        if (it == m_items.end())
            return false;
        m_items.erase(it);
        return true;
    }
    void Clear() {
        std::vector<ComPtr<IUnknown>> released;
        std::lock_guard guard(m_lock);
        released.swap(m_items);
    }
    std::vector<ComPtr<IUnknown>> Snapshot() const {
        std::lock_guard guard(m_lock);
        return m_items;
    }
    std::size_t Count() const {
        std::lock_guard guard(m_lock);
        return m_items.size();
    }

private:
    mutable std::mutex m_lock;
    std::vector<ComPtr<IUnknown>> m_items;
};
