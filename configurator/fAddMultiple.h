// TFormAddMultiple: the small modal dialog that asks how many objects to
// add. The configurator window sets the counter's maximum and value and the
// label, runs it modally and reads countEdit's value after OK.
//
// The counter takes digits only and, after every key release, shows a value
// clamped to its range, so the text always holds a valid number.
//
// Threads: the user-interface thread.
#pragma once

#include <QDialog>
#include <QSpinBox>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

// A spin edit whose text may hold any digits while typing (the dialog
// clamps them on key release) instead of refusing out-of-range input.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;

    QLineEdit* Editor() const { return lineEdit(); }
    // The number the text shows (the minimum for an empty text).
    int TextValue() const { return valueFromText(cleanText()); }

protected:
    QValidator::State validate(QString& text, int& pos) const override;
    int valueFromText(const QString& text) const override;
};

class TFormAddMultiple : public QDialog {
    Q_OBJECT
public:
    explicit TFormAddMultiple(QWidget* owner);

    QLabel* countDesc;
    TSpinEdit* countEdit;
    QPushButton* addButton;
    QPushButton* cancelButton;
    QAction* acAdd;
    QAction* acCancel;

    // What the configurator window sets: the counter's maximum, the value
    // 1 and the label "Добавляемое количество (до %d):" with the maximum.
    void SetLimit(int maximum);

    void acAddExecute();
    void acCancelExecute();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether a typed character may enter the counter.
    static bool countEditKeyPress(QChar key);
    void countEditKeyUp();
};
