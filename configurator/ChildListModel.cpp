/*
 * Presents the direct children of one tree item as a flat table, either plain (name, description)
 * or Sensors (name, number, part caption, distance, description). Fill takes a snapshot of each
 * child: its tree item, node data, display texts and icon. data() and the accessors answer from
 * that snapshot alone, so the table goes stale after the tree changes until Fill runs again. Two
 * custom roles hand out the raw tree-item and node pointers, which the model does not own.
 */
#include "configurator/ChildListModel.h"

#include <QTreeWidgetItem>

#include "config/DeviceNodeData.h"
#include "config/NodeData.h"
#include "configurator/DistanceText.h"
#include "configurator/FrameHost.h"
#include "configurator/TreeNodeData.h"
#include "configurator/TreeTexts.h"
#include "support/Translate.h"

TChildListModel::TChildListModel(Columns columns, QObject* parent)
    : QAbstractTableModel(parent), m_columns(columns) {}

void TChildListModel::Fill(QTreeWidgetItem* folderNode) {
    beginResetModel();
    m_rows.clear();
    IFrameHost* host = CurrentFrameHost();
    // A null folderNode leaves the model empty, yet views still receive the reset.
    for (int i = 0; folderNode && i < folderNode->childCount(); ++i) {
        QTreeWidgetItem* child = folderNode->child(i);
        config::TCustomNodeData* data = NodeDataOf(child);
        // Texts are appended in column order and must match the header arrays, for example for
        // Sensors: name, number, part caption, distance, description.
        Row row{child, data, {}, {}};
        const QString description = DescriptionText(data);
        row.texts << child->text(0);
        if (m_columns == Columns::Sensors) {
            const auto* device = dynamic_cast<const config::TDeviceNodeData*>(data);
            // A node that is not part of anything gets an empty Perimeter cell, and the Number
            // cell is empty when there is no node data.
            const config::TCustomNodeData* part = data ? data->PartOf() : nullptr;
            row.texts << (data ? QString::number(data->Number()) : QString())
                      << (part ? QString::fromStdString(part->GetCaption()) : QString())
                      << (device ? DistanceToText(device->Value()) : QString());
        }
        // The description is always the last text, and the name is always appended before it, so
        // texts holds at least two entries and back() below returns the description.
        row.texts << description;
        if (host && data) {
            row.icon = host->TreeIcon(data->ImageIndex());
            // Every available size of the large icon is added to the small tree icon, so views can
            // pick a fitting size from one QIcon.
            for (const QSize& size : host->LargeIcon(data->ImageIndex()).availableSizes())
                row.icon.addPixmap(host->LargeIcon(data->ImageIndex()).pixmap(size));
        }
        m_rows.push_back(std::move(row));
    }
    endResetModel();
}

QTreeWidgetItem* TChildListModel::TreeNodeAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[row].treeNode : nullptr;
}

config::TCustomNodeData* TChildListModel::NodeDataAt(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[row].data : nullptr;
}

int TChildListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TChildListModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return m_columns == Columns::Sensors ? 5 : 2;
}

QVariant TChildListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return QVariant();
    const Row& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        // A column past the row's texts shows an empty string rather than reading out of range.
        return index.column() < row.texts.size() ? row.texts[index.column()] : QString();
    case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(row.icon) : QVariant();
    case Qt::StatusTipRole:
        // The status bar shows an item's description while the mouse is on it.
        return row.texts.back();
    case NodeDataRole:
        // The pointer is passed as void* and must be cast back by the reader; the model keeps no
        // ownership.
        return QVariant::fromValue<void*>(row.data);
    case TreeNodeRole:
        return QVariant::fromValue<void*>(row.treeNode);
    default:
        return QVariant();
    }
}

QVariant TChildListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const char* const plain[] = {N_("Имя"), N_("Описание")};
    static const char* const sensors[] = {N_("Имя"), N_("Адрес"), N_("Периметр"),
                                          N_("Расстояние, м. от предыдущего"), N_("Описание")};
    // Checking against columnCount keeps section within the array chosen below, which has 5 or 2
    // entries.
    if (section < 0 || section >= columnCount())
        return QVariant();
    return Translate(m_columns == Columns::Sensors ? sensors[section] : plain[section]);
}

Qt::ItemFlags TChildListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Items can be dragged but not edited; no editable flag is set.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}
