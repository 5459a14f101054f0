// User-interface texts of the tree controller go through here before they
// are shown, so the translation facility can take them (gettext, domain "default").
#pragma once

#include <QString>

#include "support/Translate.h"

inline QString TrText(const char* msgid) {
    return Translate(msgid);
}
