// The add-several dialog: its counter takes digits only and shows a value
// clamped to its range after every key release; Enter and Escape close it.
#include <QtTest>

#include <QLabel>
#include <QLineEdit>

#include "WindowFixture.h"
#include "configurator/fAddMultiple.h"

namespace {

// Shows the dialog active, as exec would, and answers the widget that real
// key events go to.
QWidget* ShowFocused(TFormAddMultiple& dialog) {
    // The window is shown and activated as exec would do it, and the wait gives the window system
    // time to make it active. If it never becomes active the helper returns null, and every caller
    // checks for that with QVERIFY before it sends any keys.
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    if (!QTest::qWaitForWindowActive(&dialog))
        return nullptr;
    // The application's focus widget is returned instead of reaching for the counter's editor, so
    // key clicks take the same route a user's keys would take.
    return QApplication::focusWidget();
}

} // namespace

class AddMultipleTest : public QObject {
    Q_OBJECT
private slots:
    // Each row holds the keys typed, the text the editor must show afterwards and the resulting
    // value, with the maximum set to 100. For "500" the keys give "5", then "50", then "500", and
    // the release of the last key clamps it to 100.
    void typedTextIsClamped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("value");
        QTest::newRow("above the maximum") << "500"
                                           << "100" << 100;
        QTest::newRow("inside the range") << "42"
                                          << "42" << 42;
        // A typed "0" is below the minimum of 1, so the clamp on key release raises it to 1.
        QTest::newRow("zero is below the minimum") << "0"
                                                   << "1" << 1;
        // Only the digits 5 and 0 are accepted, which leaves "50". That value lies inside 1..100
        // and stays as typed.
        QTest::newRow("letters and signs are dropped") << "5a-+.x0"
                                                       << "50" << 50;
    }
    void typedTextIsClamped() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(int, value);
        TFormAddMultiple dialog(nullptr);
        dialog.SetLimit(100);
        QWidget* focused = ShowFocused(dialog);
        QVERIFY(focused);
        QLineEdit* editor = dialog.countEdit->Editor();
        editor->selectAll(); // typing replaces the shown value
        QTest::keyClicks(focused, typed);
        // Both the editor's text and the counter's value are compared, because the clamp must be
        // visible in the field and not only in the stored value.
        QCOMPARE(editor->text(), shown);
        QCOMPARE(dialog.countEdit->value(), value);
    }

    void clearedFieldShowsTheMinimum() {
        TFormAddMultiple dialog(nullptr);
        dialog.SetLimit(100);
        QWidget* focused = ShowFocused(dialog);
        QVERIFY(focused);
        dialog.countEdit->Editor()->selectAll();
        // Backspace over the fully selected text empties the field. The clamp then writes the
        // minimum back in when the key is released.
        QTest::keyClick(focused, Qt::Key_Backspace);
        QCOMPARE(dialog.countEdit->Editor()->text(), QString("1"));
    }

    // The dialog is never shown here. SetLimit alone sets the maximum and the label and leaves the
    // value at 1.
    void limitSetsMaximumValueAndLabel() {
        TFormAddMultiple dialog(nullptr);
        dialog.SetLimit(37);
        QCOMPARE(dialog.countEdit->maximum(), 37);
        QCOMPARE(dialog.countEdit->value(), 1);
        QCOMPARE(dialog.countDesc->text(), QString("Добавляемое количество (до 37):"));
        QCOMPARE(dialog.windowTitle(), QString("Добавление"));
        QCOMPARE(dialog.size(), QSize(331, 108));
    }

    void enterAcceptsAndEscapeCancels() {
        for (const auto& [key, result] : {std::pair{Qt::Key_Return, int(QDialog::Accepted)},
                                          std::pair{Qt::Key_Escape, int(QDialog::Rejected)}}) {
            TFormAddMultiple dialog(nullptr);
            dialog.SetLimit(10);
            // exec runs its own event loop and blocks, so the keys are sent from a zero-delay
            // timer that fires inside that loop. The init-capture copies key because a structured
            // binding cannot be named in a lambda capture before C++20.
            QTimer::singleShot(0, &dialog, [&dialog, key = key] {
                QWidget* focused = dialog.focusWidget();
                QTest::keyClicks(focused, "7");
                QTest::keyClick(focused, key);
            });
            QCOMPARE(dialog.exec(), result);
            // The value is 7 for both keys: rejecting with Escape closes the dialog but keeps what
            // was typed in the counter.
            QCOMPARE(dialog.countEdit->value(), 7);
        }
    }
};

WINDOW_TEST_MAIN(AddMultipleTest)
#include "AddMultipleTest.moc"
