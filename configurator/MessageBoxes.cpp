/*
 * Builds every box through Run: a QMessageBox with the given icon, caption, text and buttons, made
 * application-modal and kept on top, with its standard buttons renamed through Translate, then run
 * with exec. Warnings and errors offer only OK. The question offers Yes, No and Cancel, with
 * Cancel as the escape button.
 */
#include "configurator/MessageBoxes.h"

#include <QPushButton>

#include "support/Translate.h"

namespace {

void NameButtons(QMessageBox& box) {
    const std::pair<QMessageBox::StandardButton, const char*> names[] = {
        {QMessageBox::Ok, N_("ОК")},
        {QMessageBox::Yes, N_("Да")},
        {QMessageBox::No, N_("Нет")},
        {QMessageBox::Cancel, N_("Отмена")},
    };
    // Only buttons the box actually has are renamed, because box.button gives null for the others.
    for (const auto& [which, text] : names)
        if (QAbstractButton* button = box.button(which))
            button->setText(Translate(text));
}

QMessageBox::StandardButton Run(QWidget* owner, QMessageBox::Icon icon, const QString& text,
                                const QString& caption, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton escape) {
    QMessageBox box(icon, caption, text, buttons, owner);
    box.setObjectName("ConfiguratorMessageBox");
    box.setEscapeButton(escape);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    NameButtons(box);
    box.exec();
    const auto clicked = box.standardButton(box.clickedButton());
    // When no standard button was clicked, the escape button is answered instead.
    return clicked == QMessageBox::NoButton ? escape : clicked;
}

} // namespace

void ShowWarningBox(QWidget* owner, const QString& text, const QString& caption) {
    Run(owner, QMessageBox::Warning, text, caption, QMessageBox::Ok, QMessageBox::Ok);
}

void ShowErrorBox(QWidget* owner, const QString& text, const QString& caption) {
    Run(owner, QMessageBox::Critical, text, caption, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton AskYesNoCancel(QWidget* owner, const QString& text,
                                           const QString& caption) {
    return Run(owner, QMessageBox::Question, text, caption,
               QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
}
