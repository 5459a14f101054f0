// The configurator's message boxes: warnings, errors and questions with the
// texts and captions the caller gives (already translated) and buttons
// named through the translation facility, so they follow the window's
// language rather than Qt's.
//
// Threads: the user-interface thread.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

void ShowWarningBox(QWidget* owner, const QString& text, const QString& caption);
void ShowErrorBox(QWidget* owner, const QString& text, const QString& caption);
// Yes, No or Cancel (Escape and closing the box answer Cancel).
QMessageBox::StandardButton AskYesNoCancel(QWidget* owner, const QString& text,
                                           const QString& caption);
