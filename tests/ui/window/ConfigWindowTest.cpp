// The configurator window on a configuration in the SQLite platform: the
// history, adding, deleting, saving, the close query, the view options and
// the translations.
#include <QtTest>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>

#include "WindowFixture.h"
#include "config/TremloNodes.h"
#include "configurator/NumberEdit.h"
#include "configurator/PerimSensor.h"
#include "configurator/PropertyFrame.h"
#include "configurator/SensorListModel.h"
#include "configurator/TCustomDeviceNode.h"
#include "configurator/TremloConfig.h"
#include "configurator/fAddMultiple.h"
#include "configurator/frDeviceDefault.h"
#include "configurator/frDevicePerimeter.h"
#include "configurator/frDeviceSimple.h"
#include "platform/ImportExport.h"
#include "support/unOrvessaRegistry.h"

namespace {

// A panel frame that, like the real one, refuses an empty name of a panel
// that has no stored name (the window's part is to keep the selection and
// the window where they are).

class WindowUnderTest {
public:
    explicit WindowUnderTest(WindowFixture& fx) {
        fx.Import(kDemoDrivers);
        m_window = TFmDeviceConfig::CreateForm<TFormTremloConfig>();
        m_window->show();
    }
    ~WindowUnderTest() { TFmDeviceConfig::DestroyForm(m_window); }
    TFmDeviceConfig* operator->() const { return m_window; }
    TFmDeviceConfig* get() const { return m_window; }

    QTreeWidgetItem* Node(const QString& caption) const {
        return WindowFixture::FindNode(m_window->TreeView(), caption);
    }
    void Click(const QString& caption) const {
        m_window->TreeView()->setCurrentItem(Node(caption));
    }
    QString Current() const { return m_window->TreeView()->currentItem()->text(0); }
    QStringList HistoryCaptions() const {
        QStringList captions;
        for (config::TCustomNodeData* data : m_window->History().Entries())
            captions << QString::fromStdString(data->GetCaption());
        return captions;
    }

private:
    TFmDeviceConfig* m_window = nullptr;
};

QStringList MenuTexts(QMenu* menu) {
    emit menu->aboutToShow();
    QStringList texts;
    for (QAction* item : menu->actions())
        texts << item->text();
    return texts;
}

} // namespace

class ConfigWindowTest : public QObject {
    Q_OBJECT
private slots:
    void controlsTextsAndShortcuts() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        QCOMPARE(w->windowTitle(), QString("Конфигуратор драйвера \"Tremlo\""));
        QCOMPARE(w->objectName(), QString("FormTremloConfig"));
        QCOMPARE(w->TreeView()->topLevelItem(0)->text(0), QString("Line1"));
        QCOMPARE(w->actAdd()->shortcut(), QKeySequence("Ctrl+Ins"));
        QCOMPARE(w->actDelete()->shortcut(), QKeySequence("Ctrl+Del"));
        QCOMPARE(w->actSave()->shortcut(), QKeySequence("Ctrl+S"));
        QCOMPARE(w->actClose()->shortcut(), QKeySequence("Ctrl+Q"));
        QCOMPARE(w->actProperties()->shortcut(), QKeySequence("Shift+F10"));
        auto* back = w->findChild<QToolButton*>("tbBack");
        QCOMPARE(back->toolTip(), QString("Назад..."));
        QCOMPARE(back->statusTip(), QString("Переход к предыдущему узлу в истории редактирования"));
        // The menu-image table: miAddNode is image 40 of the tree's list.
        QVERIFY(!w->findChild<QAction*>("miAddNode")->icon().isNull());
        QCOMPARE(w->ilTree().Count(), 44);
    }

    void backThenAnotherNodeDropsTheOldSecondEntry() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        w.Click("Прибор 007");
        QCOMPARE(w.HistoryCaptions(), QStringList({"Line1", "Прибор 007"}));
        w->acBack()->trigger();
        QCOMPARE(w.Current(), QString("Line1"));
        QCOMPARE(w->History().Position(), 0);
        QVERIFY(w->acForward()->isEnabled());
        w.Click("Прибор 008");
        QCOMPARE(w.HistoryCaptions(), QStringList({"Line1", "Прибор 008"}));
        QVERIFY(!w->acForward()->isEnabled());
        QVERIFY(w->acBack()->isEnabled());
    }

    void backMenuListsSixEntriesOldestFirst() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        const QStringList visits = {"Прибор 007",       "Линия 1",   "Датчик 007.1.000",
                                    "Датчик 007.1.001", "Линия 2",   "Зона 007.1",
                                    "Зона 007.2",       "Прибор 008"};
        for (const QString& caption : visits)
            w.Click(caption);
        QCOMPARE(w->History().Position(), 8);
        QCOMPARE(MenuTexts(w->pmHBack()),
                 QStringList({"Линия 1", "Датчик 007.1.000", "Датчик 007.1.001", "Линия 2",
                              "Зона 007.1", "Зона 007.2"}));
        QVERIFY(MenuTexts(w->pmHForward()).isEmpty());
        // A history item selects its entry without recording it again.
        w->pmHBack()->actions().front()->trigger();
        QCOMPARE(w.Current(), QString("Линия 1"));
        QCOMPARE(w->History().Position(), 2);
        QCOMPARE(w->History().Entries().size(), std::size_t(9));
    }

    void deletingANodeRemovesAllItsHistoryEntries() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        for (const char* caption : {"Датчик 007.1.000", "Прибор 008", "Датчик 007.1.001",
                                       "Линия 1", "Датчик 007.1.000", "Прибор 008"})
            w.Click(caption);
        w.Click("Линия 1");
        ModalWatcher watcher;
        watcher.Then(ModalWatcher::Press(QMessageBox::Yes));
        w->actDelete()->trigger();
        QCOMPARE(watcher.SeenBoxes().size(), std::size_t(1));
        QCOMPARE(watcher.SeenBoxes()[0].text, QString("Удалить всё содержимое [Линия 1]?"));
        QCOMPARE(w.Node("Линия 1")->childCount(), 0);
        QCOMPARE(w.HistoryCaptions(),
                 QStringList({"Line1", "Прибор 008", "Линия 1", "Прибор 008", "Линия 1"}));
        QCOMPARE(w->History().Position(), 4);
        QVERIFY(w->actSave()->isEnabled());
    }

    void deleteAsksAndNoKeepsTheNode() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        w.Click("Датчик 007.1.000");
        ModalWatcher watcher;
        watcher.Then(ModalWatcher::Press(QMessageBox::No));
        w->actDelete()->trigger();
        QCOMPARE(watcher.SeenBoxes().at(0).text, QString("Удалить [Датчик 007.1.000]?"));
        QVERIFY(w.Node("Датчик 007.1.000"));
        watcher.Then(ModalWatcher::Press(QMessageBox::Yes));
        w->actDelete()->trigger();
        QVERIFY(!w.Node("Датчик 007.1.000"));
        QCOMPARE(w.Node("Линия 1")->childCount(), 1);
    }

    void addWithOneFreeNumberAddsDirectly() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        QTreeWidgetItem* zones = w.Node("Прибор 007")->child(2);
        w->TreeView()->setCurrentItem(zones);
        QVERIFY(w->actAdd()->isEnabled());
        ModalWatcher watcher;
        w->actAdd()->trigger();
        QVERIFY(watcher.SeenBoxes().empty());
        QCOMPARE(zones->childCount(), 4);
        QCOMPARE(w->TreeView()->currentItem(), zones->child(3));
        QVERIFY(w->actSave()->isEnabled());
        w->TreeView()->setCurrentItem(zones);
        QVERIFY(!w->actAdd()->isEnabled()); // numbers 1..4 all used
    }

    void addWithSeveralFreeNumbersAsksHowMany() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        w.Click("Линия 1");
        ModalWatcher watcher;
        int maximum = 0, value = 0;
        QString label;
        watcher.Then([&](QWidget* widget) {
            auto* dialog = qobject_cast<TFormAddMultiple*>(widget);
            QVERIFY(dialog);
            maximum = dialog->countEdit->maximum();
            value = dialog->countEdit->value();
            label = dialog->countDesc->text();
            dialog->countEdit->setValue(3);
            dialog->addButton->click();
        });
        w->actAdd()->trigger();
        QCOMPARE(maximum, 98);
        QCOMPARE(value, 1);
        QCOMPARE(label, QString("Добавляемое количество (до 98):"));
        QCOMPARE(w.Node("Линия 1")->childCount(), 5);
        QCOMPARE(w.Current(), QString("Линия 1")); // the new children are not selected
    }

    void saveWritesThenCloseAsksNothing() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        w->TreeView()->setCurrentItem(w.Node("Прибор 007")->child(2)); // one zone number free
        w->actAdd()->trigger();
        QVERIFY(w->actSave()->isEnabled());
        QCOMPARE(fx.m_store->ObjectsOfType(config::object_type::kZone).size(), std::size_t(4));
        w->actSave()->trigger();
        QVERIFY(!w->actSave()->isEnabled());
        QVERIFY(w->Saved());
        ModalWatcher watcher;
        QVERIFY(w->close());
        QVERIFY(watcher.SeenBoxes().empty());
    }

    void pendingChangesWithARefusingFrameKeepTheWindowOpen() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        w.Click("Приборы");
        ModalWatcher watcher;
        watcher.Then(
            [](QWidget* widget) { qobject_cast<TFormAddMultiple*>(widget)->addButton->click(); });
        w->actAdd()->trigger();
        QTreeWidgetItem* added = w.Node("Приборы")->child(2);
        w->TreeView()->setCurrentItem(added);
        // The new panel's name emptied in its frame, and no caption stored.
        auto* frame = qobject_cast<TFrmDeviceSimple*>(w->CurrentFrame());
        QVERIFY(frame);
        NodeDataOf(added)->SetCaption("");
        frame->edName()->clear();
        // The frame keeps the selection on the nameless panel...
        watcher.Then(ModalWatcher::Press(QMessageBox::Ok));
        w.Click("Прибор 008");
        QCOMPARE(w->TreeView()->currentItem(), added);
        QCOMPARE(watcher.SeenBoxes().back().text, QString("Не заполнено название"));
        // ...and the window open after "Yes".
        watcher.Then(ModalWatcher::Press(QMessageBox::Yes));
        watcher.Then(ModalWatcher::Press(QMessageBox::Ok));
        QVERIFY(!w->close());
        const auto& seen = watcher.SeenBoxes();
        QVERIFY(seen.size() >= 2);
        QCOMPARE(seen[seen.size() - 2].text, QString("Сохранить изменения в конфигураторе?"));
        QCOMPARE(seen[seen.size() - 2].title, QString("Подтверждение"));
        QCOMPARE(seen.back().text, QString("Не заполнено название"));
        QVERIFY(w->isVisible());
        QVERIFY(w->actSave()->isEnabled());
        // "No" drops the edits and closes.
        watcher.Then(ModalWatcher::Press(QMessageBox::No));
        QVERIFY(w->close());
    }

    void storedViewOptionsAreApplied_data() {
        QTest::addColumn<int>("storedStyle");
        QTest::addColumn<int>("expectedStyle");
        QTest::addColumn<bool>("statusBar");
        QTest::newRow("style 7 is ignored") << 7 << 0 << true;
        QTest::newRow("style 2, no status bar") << 2 << 2 << false;
    }
    void storedViewOptionsAreApplied() {
        QFETCH(int, storedStyle);
        QFETCH(int, expectedStyle);
        QFETCH(bool, statusBar);
        WindowFixture fx;
        fx.Import(kDemoDrivers);
        auto* window = TFmDeviceConfig::CreateForm<TFormTremloConfig>();
        {
            TOrvessaRegistry settings("Config");
            settings.OpenFormKey(window);
            settings.WriteInteger("ViewStyle", storedStyle);
            settings.WriteBool("StatusBar", statusBar);
            settings.CloseKey();
        }
        window->show();
        QCOMPARE(int(window->ViewStyle()), expectedStyle);
        QAction* const styles[] = {window->miIcon(), window->miSmallIcon(), window->miList(),
                                   window->miTable()};
        QVERIFY(styles[expectedStyle]->isChecked());
        QCOMPARE(window->StatusBar()->isVisible(), statusBar);
        TFmDeviceConfig::DestroyForm(window);
        TOrvessaRegistry settings("Config");
        auto* probe = new QWidget;
        probe->setObjectName("FormTremloConfig");
        settings.OpenFormKey(probe);
        QCOMPARE(settings.ReadInteger("ViewStyle", -1), expectedStyle);
        QCOMPARE(settings.ReadBool("StatusBar", !statusBar), statusBar);
        settings.CloseKey();
        delete probe;
    }

    // The frames in the real window: a sensor's distance typed and saved
    // reaches the platform; a perimeter built from three sensors keeps their
    // order; the view style chosen in one list stays for the next list and
    // is kept for the next session.
    void framesEditAndSaveThroughTheWindow() {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        WindowFixture fx;
        WindowUnderTest w(fx);
        w.Click("Датчик 007.1.001");
        auto* sensor = qobject_cast<TFormPerimSensor*>(w->CurrentFrame());
        QVERIFY(sensor);
        QCOMPARE(sensor->parentWidget(), w->paFramePlace());
        sensor->LengthEdit()->clear();
        QTest::keyClicks(sensor->LengthEdit(), "2,5");

        w.Click("Зона 007.1");
        auto* zone = qobject_cast<TFormTremloPerimeter*>(w->CurrentFrame());
        QVERIFY(zone);
        QCOMPARE(zone->AvailableModel()->rowCount(), 2);
        zone->lbAvaible()->selectionModel()->select(zone->AvailableModel()->index(1, 0),
                                                    QItemSelectionModel::Select);
        zone->tbToRight()->click();
        zone->lbAvaible()->selectionModel()->select(zone->AvailableModel()->index(0, 0),
                                                    QItemSelectionModel::Select);
        zone->tbToRight()->click();
        QCOMPARE(zone->DistanceHint()->text(), QString("7,5 метров"));
        w->actSave()->trigger();
        QVERIFY(w->Saved());

        const auto sensors = fx.m_store->ObjectsOfType(config::object_type::kSensor);
        QCOMPARE(sensors.size(), std::size_t(2));
        const auto distance =
            fx.m_store->ReadProperty(sensors[1], platform::TPropertyScope::Object, "Distance");
        QVERIFY(distance);
        QCOMPARE(distance->AsDouble(), 2.5);
        const auto exported = platform::ExportConfiguration(*fx.m_store, nullptr, nullptr);
        const auto members = exported["drivers"][0]["panels"][0]["zones"][0]["members"];
        QCOMPARE(int(members.size()), 2);
        QCOMPARE(members[0]["sensor"].get<int>(), 1);
        QCOMPARE(members[1]["sensor"].get<int>(), 0);

        w.Click("Линия 1");
        auto* list = qobject_cast<TFrmTremloPerimeterList*>(w->CurrentFrame());
        QVERIFY(list);
        QCOMPARE(list->Model()->rowCount(), 2);
        w->miTable()->trigger();
        QVERIFY(qobject_cast<QTreeView*>(list->ListView()));
        w.Click("Приборы");
        auto* panels = qobject_cast<TFrmDeviceDefault*>(w->CurrentFrame());
        QVERIFY(panels);
        QVERIFY(qobject_cast<QTreeView*>(panels->ListView()));
        QCOMPARE(int(w->ViewStyle()), 3);
        QLocale::setDefault(QLocale::c());
    }

    void englishWithLanguageEn() {
        qputenv("LANGUAGE", "en");
        WindowFixture fx;
        WindowUnderTest w(fx);
        qunsetenv("LANGUAGE");
        QCOMPARE(w->windowTitle(), QString("\"Tremlo\" driver configurator"));
        QCOMPARE(w->actAdd()->text(), QString("Add"));
        QCOMPARE(w->findChild<QToolButton*>("tbExpand")->text(), QString("Expand"));
        QCOMPARE(w->findChild<QToolButton*>("tbSave")->statusTip(),
                 QString("Save the changes made"));
    }
};

WINDOW_TEST_MAIN(ConfigWindowTest)

#include "ConfigWindowTest.moc"
