// Fixture of the configurator window tests: the test platform with an
// imported configuration, the real driver class holding that platform's core, and a
// watcher that answers the modal boxes and dialogs the window opens.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/ComObject.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "config/TremloNodes.h"
#include "configurator/TreeNodeData.h"
#include "host/CurrentCore.h"
#include "host/TremloDrvClass.h"
#include "platform/store/Database.h"
#include "platform/cli/ImportExport.h"
#include "platform/ObjectLists.h"
#include "platform/PlatformCore.h"
#include "platform/store/PlatformStore.h"
#include "tests/common/TestPlatform.h"

// Answers modal windows as they appear: each one is recorded and handed to
// the next handler in line (a handler that returns leaves the window to
// close itself, e.g. after a button it clicked). Without handlers left, a
// message box is answered with its escape button.
class ModalWatcher : public QObject {
public:
    struct Seen {
        QString className;
        QString title;
        QString text;
    };
    using Handler = std::function<void(QWidget*)>;

    ModalWatcher() {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start();
    }
    void Then(Handler handler) { m_handlers.push_back(std::move(handler)); }
    const std::vector<Seen>& SeenBoxes() const { return m_seen; }

    // A handler that presses a message box's button.
    static Handler Press(QMessageBox::StandardButton which) {
        return [which](QWidget* widget) {
            if (auto* box = qobject_cast<QMessageBox*>(widget))
                box->button(which)->click();
        };
    }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last)
            return;
        m_last = modal;
        Seen seen{modal->metaObject()->className(), modal->windowTitle(), {}};
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            seen.text = box->text();
        m_seen.push_back(seen);
        QPointer<QWidget> guard(modal);
        if (!m_handlers.empty()) {
            Handler handler = std::move(m_handlers.front());
            m_handlers.erase(m_handlers.begin());
            handler(modal);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            box->escapeButton() ? box->escapeButton()->click() : box->reject();
        }
        if (!guard)
            m_last = nullptr;
    }

    QTimer m_timer;
    QPointer<QWidget> m_last;
    std::vector<Handler> m_handlers;
    std::vector<Seen> m_seen;
};

class WindowFixture : public TestPlatform {
public:
    WindowFixture() {
        m_driverClass = MakeComObject<TTremloDriverClass, IKCustomDeviceClass>();
        m_driverClass->SetCore(Core());
    }
    ~WindowFixture() {
        m_driverClass->Shutdown();
        m_driverClass = nullptr;
        SetCurrentCore(nullptr);
    }

    // Imports the "drivers" array of korvath-host's import format.
    void Import(const std::string& driversJson) {
        platform::ImportConfiguration(*m_store, "{\"drivers\": " + driversJson + "}", nullptr);
    }

    // The tree node whose text is caption (first match, depth first).
    static QTreeWidgetItem* FindNode(QTreeWidget* tree, const QString& caption) {
        const auto found = tree->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.front();
    }

    ComPtr<IKCustomDeviceClass> m_driverClass;
};

// A driver "Line1" with panel 7: line 1 holding sensors 0 and 1, line 2
// empty, zones 1 to 3; and panel 8 with nothing.
inline const char* kDemoDrivers = R"([{"name": "Line1", "panels_name": "Приборы", "panels": [
  {"number": 7, "name": "Прибор 007", "zones_name": "Список зон",
   "lines": [{"number": 1, "name": "Линия 1", "sensors": [{"number": 0, "name": "Датчик 007.1.000"},
                                       {"number": 1, "name": "Датчик 007.1.001"}]},
             {"number": 2, "name": "Линия 2", "sensors": []}],
   "zones": [{"number": 1, "name": "Зона 007.1"}, {"number": 2, "name": "Зона 007.2"},
             {"number": 3, "name": "Зона 007.3"}]},
  {"number": 8, "name": "Прибор 008"}]}])";

extern "C" int _nl_msg_cat_cntr; // gettext's catalogue generation

// Switches the texts' language for what follows (nullptr: back to the
// msgids). gettext keeps the texts it looked up, whatever LANGUAGE says
// later, until its catalogue generation changes.
inline void UseLanguage(const char* language) {
    if (language)
        qputenv("LANGUAGE", language);
    else
        qunsetenv("LANGUAGE");
    ++_nl_msg_cat_cntr;
}

// main() of a window test: offscreen unless told otherwise, Russian texts
// (the msgids) whatever the caller's language, and a UTF-8 locale so that a
// test may ask for English with LANGUAGE (gettext ignores it under "C").
#define WINDOW_TEST_MAIN(TestClass)                                                                \
    int main(int argc, char** argv) {                                                              \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                        \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        qputenv("LC_ALL", "C.UTF-8");                                                              \
        qunsetenv("LANGUAGE");                                                                     \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
