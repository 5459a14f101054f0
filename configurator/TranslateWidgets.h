// Passes the texts of a window and of everything it owns through the
// translation facility once, when the window is created: window titles,
// labels, buttons, action texts, menus, tool tips and status tips.
// The texts set at construction are the msgids (marked with N_ for the
// catalogue); translating a second time would look up translations as
// msgids, so a window calls this once.
//
// Threads: the user-interface thread.
#pragma once

class QWidget;

void TranslateWidgets(QWidget* root);
