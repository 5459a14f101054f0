// User-interface texts of the tree controller go through here before they
// are shown, so the translation facility can take them (point TrText at it).
#pragma once

#include <QString>

inline QString TrText(const char* msgid) {
    return QString::fromUtf8(msgid);
}
