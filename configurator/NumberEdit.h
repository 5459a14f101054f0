// TNumberEdit: a one-line edit that lets only a signed decimal number be
// typed: digits, one leading sign and one decimal separator after a digit.
// Only typed characters are filtered; pasted text and editing keys pass, as
// the operator expects of a plain edit.
//
// Threads: the user-interface thread only.
#pragma once

#include <QChar>
#include <QLineEdit>

class TNumberEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QChar Separator READ Separator WRITE SetSeparator)

public:
    explicit TNumberEdit(QWidget* parent = nullptr);

    QChar Separator() const { return m_separator; }
    void SetSeparator(QChar separator) { m_separator = separator; }

    // Whether typing ch with the caret at caretPosition into text is refused.
    static bool RejectsTyped(QChar ch, const QString& text, int caretPosition, QChar separator);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QChar m_separator = QLatin1Char('.');
};
