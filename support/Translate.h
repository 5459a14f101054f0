// The driver's translation of user-interface texts: GNU gettext with the
// text domain "default" and the catalogues of the "locale" directory beside
// the library file (<dir>/locale/<lang>/LC_MESSAGES/default.mo). The msgids
// are the Russian texts, so a language without a catalogue shows Russian.
//
// The language is gettext's own choice: LANGUAGE, then LC_ALL, LC_MESSAGES,
// LANG (LANGUAGE is ignored while the messages locale is "C", as gettext
// does; QApplication sets the locale from the environment).
//
// Threads: any. The domain is bound once, on first use.
#pragma once

#include "support/TranslationMark.h"

#include <QString>

#include <string>

// The catalogue's text for a msgid given in UTF-8; the msgid itself when the
// catalogue has none.
QString Translate(const char* msgid);
QString Translate(const QString& msgid);
std::string TranslateUtf8(const char* msgid);

namespace support {

// "<directory of the module holding this code>/locale".
std::string LocaleDirectory();

} // namespace support
