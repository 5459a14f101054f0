/*
 * Supplies the count dialog used when several child nodes are added at once. TSpinEdit relaxes
 * QSpinBox's validation so any run of digits may be typed, even out of range, and reads a text
 * that does not parse as the minimum. The dialog's event filter on the spin box drops printable
 * non-digit keys on press. On every key release it calls countEditKeyUp, which clamps the text
 * into range and writes it back. Enter and Escape are window shortcuts on two actions that the
 * buttons also trigger, and Add re-clamps before it accepts.
 */
#include "configurator/fAddMultiple.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "configurator/TranslateWidgets.h"
#include "support/Translate.h"

// Empty text is Intermediate so the field may be cleared while typing; any non-digit, a minus sign
// included, is Invalid, and a digit string outside the range stays Intermediate instead of being
// refused, e.g. 300 with a range of 1 to 246.
QValidator::State TSpinEdit::validate(QString& text, int&) const {
    if (text.isEmpty())
        return QValidator::Intermediate;
    for (QChar c : text)
        if (!c.isDigit())
            return QValidator::Invalid;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (ok && value >= minimum() && value <= maximum())
        return QValidator::Acceptable;
    return QValidator::Intermediate;
}

// A text that does not parse, such as an empty one or one beyond qlonglong, yields the minimum; a
// parsed value is clamped into int first, so a huge digit string becomes INT_MAX and the dialog's
// clamp then brings it down to the maximum.
int TSpinEdit::valueFromText(const QString& text) const {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok)
        return minimum(); // empty, or too long for a number: below any range
    return static_cast<int>(std::clamp<qlonglong>(value, INT_MIN, INT_MAX));
}

TFormAddMultiple::TFormAddMultiple(QWidget* owner) : QDialog(owner) {
    setObjectName("FormAddMultiple");
    setWindowTitle(N_("Добавление"));
    setFixedSize(331, 108);
    setFont(QFont("Tahoma", 8));

    countDesc = new QLabel(N_("Число датчиков Tremlo (до 246):"), this);
    countDesc->setObjectName("countDesc");
    countDesc->setGeometry(26, 26, 153, 13);
    countDesc->setMinimumWidth(153);
    countDesc->adjustSize();

    countEdit = new TSpinEdit(this);
    countEdit->setObjectName("countEdit");
    countEdit->setGeometry(231, 23, 73, 22);
    // The designed range; SetLimit replaces the maximum and resets the value to 1.
    countEdit->setRange(1, 246);
    countEdit->setValue(2);
    // Keys reach the spin box, which hands them to its line edit directly:
    // a filter on the line edit would never see them.
    countEdit->installEventFilter(this);

    acAdd = new QAction(N_("Добавить"), this);
    acAdd->setObjectName("acAdd");
    // Both Return and the keypad Enter add.
    acAdd->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    connect(acAdd, &QAction::triggered, this, &TFormAddMultiple::acAddExecute);
    acCancel = new QAction(N_("Отмена"), this);
    acCancel->setObjectName("acCancel");
    acCancel->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(acCancel, &QAction::triggered, this, &TFormAddMultiple::acCancelExecute);
    // A window-wide context lets the shortcuts fire while focus is in the spin box.
    for (QAction* action : {acAdd, acCancel}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }

    addButton = new QPushButton(acAdd->text(), this);
    addButton->setObjectName("addButton");
    addButton->setGeometry(26, 64, 129, 25);
    addButton->setDefault(true);
    connect(addButton, &QPushButton::clicked, acAdd, &QAction::trigger);
    cancelButton = new QPushButton(acCancel->text(), this);
    cancelButton->setObjectName("cancelButton");
    cancelButton->setGeometry(175, 64, 129, 25);
    connect(cancelButton, &QPushButton::clicked, acCancel, &QAction::trigger);

    TranslateWidgets(this);
    countEdit->setFocus();
}

void TFormAddMultiple::SetLimit(int maximum) {
    countEdit->setMaximum(maximum);
    countEdit->setValue(1);
    countDesc->setText(
        Translate(N_("Добавляемое количество (до %d):")).replace("%d", QString::number(maximum)));
    countDesc->adjustSize();
}

void TFormAddMultiple::acAddExecute() {
    countEditKeyUp(); // the value as shown, also when Enter came before a key release
    accept();
}

void TFormAddMultiple::acCancelExecute() {
    reject();
}

bool TFormAddMultiple::countEditKeyPress(QChar key) {
    return key.isDigit() || key == QChar('\b');
}

// Reads the typed number rather than value(), which can lag behind text the spin box did not
// accept, then clamps it and writes it to both the value and the text: with a maximum of 40,
// typing 75 shows 40.
void TFormAddMultiple::countEditKeyUp() {
    int value = countEdit->TextValue();
    value = std::clamp(value, countEdit->minimum(), countEdit->maximum());
    countEdit->setValue(value);
    countEdit->Editor()->setText(QString::number(value));
}

bool TFormAddMultiple::eventFilter(QObject* watched, QEvent* event) {
    if (watched == countEdit) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QString text = key->text();
            // Characters other than digits and Backspace are dropped; keys
            // without a character (arrows, Delete) work as usual.
            if (!text.isEmpty() && text.at(0).isPrint() && !countEditKeyPress(text.at(0)))
                return true;
        } else if (event->type() == QEvent::KeyRelease) {
            countEditKeyUp();
        }
    }
    return QDialog::eventFilter(watched, event);
}
