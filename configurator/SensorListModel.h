// The lists of the perimeter frame as models over the node data: a list of
// sensor nodes shown by caption, and the rules that fill and reorder them.
// Kept apart from the widgets so the rules are testable without a window.
//
// Threads: the user-interface thread only.
#pragma once

#include <QAbstractListModel>

#include <vector>

namespace config {
class TCustomNodeData;
} // namespace config

// Sensor nodes in display order; the display text is the caption, and
// Qt::UserRole carries the node data. Does not own the nodes.
class TSensorListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    void SetSensors(std::vector<config::TCustomNodeData*> sensors);
    const std::vector<config::TCustomNodeData*>& Sensors() const { return m_sensors; }
    config::TCustomNodeData* SensorAt(int row) const;
    void Append(config::TCustomNodeData* sensor);
    void RemoveRows(const std::vector<int>& rows);
    // Swaps two neighbouring rows (row and row + 1).
    void SwapWithNext(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<config::TCustomNodeData*> m_sensors;
};

// The sensors a perimeter may still take: every sensor of the perimeter's
// driver, in driver order, that belongs to no perimeter and whose panel has
// the number panelFilter (any panel for -1).
std::vector<config::TCustomNodeData*> AvailableSensors(const config::TCustomNodeData& perimeter,
                                                       int panelFilter);

// Moves every selected entry one place up (down), a selected block moving as
// one; nothing moves when the first (last) entry is selected. Answers whether
// a move was allowed. selected[i] tells whether entry i is selected; both
// vectors are reordered together through swap(i, i + 1).
template <typename Swap> bool MoveSelectedUp(std::vector<bool>& selected, Swap swap) {
    if (selected.empty() || selected.front())
        return false;
    for (std::size_t i = 1; i < selected.size(); ++i) {
        if (selected[i] && !selected[i - 1]) {
            swap(static_cast<int>(i - 1));
            selected[i - 1] = true;
            selected[i] = false;
        }
    }
    return true;
}

template <typename Swap> bool MoveSelectedDown(std::vector<bool>& selected, Swap swap) {
    if (selected.empty() || selected.back())
        return false;
    for (std::size_t i = selected.size() - 1; i-- > 0;) {
        if (selected[i] && !selected[i + 1]) {
            swap(static_cast<int>(i));
            selected[i + 1] = true;
            selected[i] = false;
        }
    }
    return true;
}

// The sum of the distances (Value) of the sensors, in metres.
double PerimeterLength(const std::vector<config::TCustomNodeData*>& sensors);
// "12,5 метра": one decimal with the locale's separators, then the unit word.
QString PerimeterLengthText(double metres);
