/*
 * Replaces the texts of a window, of its descendant widgets and of its actions with their
 * translations. Empty texts are passed through unchanged.
 */
#include "configurator/TranslateWidgets.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include "support/Translate.h"

namespace {

QString Tr(const QString& text) {
    return text.isEmpty() ? text : Translate(text);
}

void TranslateWidget(QWidget* widget) {
    widget->setWindowTitle(Tr(widget->windowTitle()));
    widget->setToolTip(Tr(widget->toolTip()));
    widget->setStatusTip(Tr(widget->statusTip()));
    // Each widget kind keeps its main text under a different property, so the kind decides which
    // one is read and replaced.
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(Tr(label->text()));
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(Tr(button->text()));
    else if (auto* box = qobject_cast<QGroupBox*>(widget))
        box->setTitle(Tr(box->title()));
    else if (auto* menu = qobject_cast<QMenu*>(widget))
        menu->setTitle(Tr(menu->title()));
}

} // namespace

void TranslateWidgets(QWidget* root) {
    // findChildren returns only descendants, so the root's own texts are translated here first.
    TranslateWidget(root);
    for (QWidget* widget : root->findChildren<QWidget*>())
        TranslateWidget(widget);
    // QAction is not a QWidget, so the widget search above does not find actions and they need a
    // search of their own.
    for (QAction* action : root->findChildren<QAction*>()) {
        // An action's tool tip defaults to its text; hints are set by the
        // window from their own msgids after this.
        action->setText(Tr(action->text()));
        action->setStatusTip(Tr(action->statusTip()));
    }
}
