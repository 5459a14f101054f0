// The warning balloon of the property frames: a small always-on-top popup
// with an icon, a bold title and a text, pointing at the caret of an edit.
// At most one balloon exists in the process; showing another replaces it.
// It belongs to the edit's window, so it goes when that window goes.
//
// Threads: the user-interface thread only.
#pragma once

#include <QString>

class QLineEdit;
class QWidget;

// iconNumber is taken modulo 4: 0 none, 1 information, 2 warning, 3 error.
void ShowBalloonHint(QLineEdit* edit, int iconNumber, const QString& title, const QString& text);
void HideBalloonHint();
// The balloon on screen, or nullptr.
QWidget* CurrentBalloonHint();
