// User-interface texts of the tree controller go through here before they
// are shown, so the translation facility can take them (gettext, domain "default").
#pragma once

#include <QString>

#include "config/NodeData.h"
#include "support/Translate.h"

inline QString TrText(const char* msgid) {
    return Translate(msgid);
}

// A node's description as the operator reads it (the tree's hint, the status
// bar, the lists and their description panel): the node data keep the msgid.
inline QString DescriptionText(const config::TCustomNodeData* data) {
    return data ? Translate(data->GetDescription().c_str()) : QString();
}
