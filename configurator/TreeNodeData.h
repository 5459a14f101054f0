// The node data a configurator tree node carries (Qt::UserRole). The tree
// node does not own it: node data belong to the drivers folder's tree.
#pragma once

#include <QTreeWidgetItem>
#include <QVariant>

#include "config/NodeData.h"

inline config::TCustomNodeData* NodeDataOf(const QTreeWidgetItem* node) {
    if (!node)
        return nullptr;
    return static_cast<config::TCustomNodeData*>(node->data(0, Qt::UserRole).value<void*>());
}

inline void SetNodeDataOf(QTreeWidgetItem* node, config::TCustomNodeData* data) {
    node->setData(0, Qt::UserRole, QVariant::fromValue<void*>(data));
}
