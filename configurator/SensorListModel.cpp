/*
 * Holds an ordered, non-owning list of sensor node data for a Qt list view and reports each change
 * through the model's begin/end calls, so attached views stay in step. The free functions pick the
 * sensors a perimeter may take, and total and format their distances.
 */
#include "configurator/SensorListModel.h"

#include <QLocale>

#include <algorithm>

#include "config/DeviceNodeData.h"
#include "config/TremloNodes.h"
#include "configurator/CountWords.h"
#include "support/Translate.h"

void TSensorListModel::SetSensors(std::vector<config::TCustomNodeData*> sensors) {
    beginResetModel();
    m_sensors = std::move(sensors);
    endResetModel();
}

config::TCustomNodeData* TSensorListModel::SensorAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_sensors.size()) ? m_sensors[row] : nullptr;
}

void TSensorListModel::Append(config::TCustomNodeData* sensor) {
    const int row = static_cast<int>(m_sensors.size());
    beginInsertRows(QModelIndex(), row, row);
    m_sensors.push_back(sensor);
    endInsertRows();
}

// Rows are removed from the highest down, so each removal leaves the indices still to come
// unchanged: rows {1, 3} remove 3, then 1. Rows out of range are skipped.
void TSensorListModel::RemoveRows(const std::vector<int>& rows) {
    std::vector<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    for (int row : sorted) {
        if (row < 0 || row >= static_cast<int>(m_sensors.size()))
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_sensors.erase(m_sensors.begin() + row);
        endRemoveRows();
    }
}

void TSensorListModel::SwapWithNext(int row) {
    if (row < 0 || row + 1 >= static_cast<int>(m_sensors.size()))
        return;
    // This is announced as row + 1 moving before row, which matches the swap: [a, b] at row 0
    // becomes [b, a].
    beginMoveRows(QModelIndex(), row + 1, row + 1, QModelIndex(), row);
    std::swap(m_sensors[row], m_sensors[row + 1]);
    endMoveRows();
}

int TSensorListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_sensors.size());
}

QVariant TSensorListModel::data(const QModelIndex& index, int role) const {
    config::TCustomNodeData* sensor = SensorAt(index.row());
    // SensorAt bounds the row, so a row past the end or an invalid index gives an empty variant.
    if (!index.isValid() || !sensor)
        return QVariant();
    if (role == Qt::DisplayRole)
        return QString::fromStdString(sensor->GetCaption());
    if (role == Qt::UserRole)
        return QVariant::fromValue<void*>(sensor);
    return QVariant();
}

std::vector<config::TCustomNodeData*> AvailableSensors(const config::TCustomNodeData& perimeter,
                                                       int panelFilter) {
    std::vector<config::TCustomNodeData*> available;
    const auto* driver = dynamic_cast<const config::TTremloDriver*>(perimeter.Driver());
    // A perimeter whose driver is not a TTremloDriver has no candidates.
    if (!driver)
        return available;
    for (config::TCustomNodeData* sensor : driver->GetAllSensors()) {
        if (sensor->PartOf())
            continue;
        // When a filter is set, a sensor with no owner device is left out as well.
        if (panelFilter != -1 &&
            (!sensor->OwnerDevice() || sensor->OwnerDevice()->Number() != panelFilter))
            continue;
        available.push_back(sensor);
    }
    return available;
}

double PerimeterLength(const std::vector<config::TCustomNodeData*>& sensors) {
    double length = 0.0;
    for (config::TCustomNodeData* sensor : sensors) {
        // Entries that are not device node data add nothing.
        if (const auto* device = dynamic_cast<const config::TDeviceNodeData*>(sensor))
            length += device->Value();
    }
    return length;
}

QString PerimeterLengthText(double metres) {
    return QLocale().toString(metres, 'f', 1) + QLatin1Char(' ') + Translate(MetreWord(metres));
}
