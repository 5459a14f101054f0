/*
 * Filters typed characters. keyPressEvent hands each single printable character to RejectsTyped,
 * which checks it against the current text, the caret and the separator, and swallows the key when
 * it is refused.
 */
#include "configurator/NumberEdit.h"

#include <QKeyEvent>

TNumberEdit::TNumberEdit(QWidget* parent) : QLineEdit(parent) {}

bool TNumberEdit::RejectsTyped(QChar ch, const QString& text, int caretPosition, QChar separator) {
    const bool sign = ch == QLatin1Char('+') || ch == QLatin1Char('-');
    const bool isSeparator = ch == separator;
    const bool digit = ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
    if (!sign && !isSeparator && !digit && ch != QLatin1Char('\b'))
        return true;
    // A separator is refused at the start and a sign anywhere but the start. For example, with
    // text "12" and the caret at 2, typing "-" is refused.
    if (isSeparator && caretPosition == 0)
        return true;
    if (sign && caretPosition != 0)
        return true;
    if (isSeparator && text.contains(separator))
        return true;
    // With text "-" and the caret at 1, typing the separator is refused, so a number cannot begin
    // with a sign and then the separator.
    if (isSeparator && caretPosition == 1 &&
        (text == QLatin1String("+") || text == QLatin1String("-")))
        return true;
    return false;
}

void TNumberEdit::keyPressEvent(QKeyEvent* event) {
    // Only a printable character is "typed"; Backspace, arrows, Delete and
    // the clipboard shortcuts keep their usual meaning.
    const QString typed = event->text();
    if (typed.size() == 1 && typed.at(0).isPrint() &&
        RejectsTyped(typed.at(0), text(), cursorPosition(), m_separator)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
