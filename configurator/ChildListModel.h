// The rows of a list frame: the children of a folder's tree node, in tree
// order, with their node data. Two column sets: the plain one (name,
// description) and the sensor one (name, address, perimeter, distance from
// the previous sensor, description). The icon carries both the tree picture
// and the large one, so every view style finds its size.
//
// Threads: the user-interface thread only.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>

#include <vector>

class QTreeWidgetItem;

namespace config {
class TCustomNodeData;
} // namespace config

class TChildListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum class Columns { Plain, Sensors };
    // Roles beyond Qt's: the row's node data and its tree node.
    enum Role { NodeDataRole = Qt::UserRole, TreeNodeRole = Qt::UserRole + 1 };

    explicit TChildListModel(Columns columns, QObject* parent = nullptr);

    // Rows for the children of folderNode (none for nullptr).
    void Fill(QTreeWidgetItem* folderNode);
    Columns ColumnSet() const { return m_columns; }
    QTreeWidgetItem* TreeNodeAt(int row) const;
    config::TCustomNodeData* NodeDataAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Row {
        QTreeWidgetItem* treeNode;
        config::TCustomNodeData* data;
        QStringList texts; // one per column
        QIcon icon;
    };
    Columns m_columns;
    std::vector<Row> m_rows;
};
