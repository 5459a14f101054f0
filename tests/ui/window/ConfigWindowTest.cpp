// The configurator window on a configuration in the SQLite platform: the
// history, adding, deleting, saving, the close query, the view options and
// the translations.
#include <QtTest>

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSplitter>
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
#include "platform/cli/ImportExport.h"
#include "support/unOrvessaRegistry.h"

namespace {

// A panel frame that, like the real one, refuses an empty name of a panel
// that has no stored name (the window's part is to keep the selection and
// the window where they are).

class WindowUnderTest {
public:
    // The demo configuration is imported into the fixture's store before the form is created, so
    // the tree is built from it. Showing the form gives it real frames and geometry for the
    // checks.
    explicit WindowUnderTest(WindowFixture& fx) {
        fx.Import(kDemoDrivers);
        m_window = TFmDeviceConfig::CreateForm<TFormTremloConfig>();
        m_window->show();
    }
    // Each test declares the fixture before this object, so the window is destroyed first and
    // never outlives the store it reads.
    ~WindowUnderTest() { TFmDeviceConfig::DestroyForm(m_window); }
    TFmDeviceConfig* operator->() const { return m_window; }
    TFmDeviceConfig* get() const { return m_window; }

    // Null is returned when no node has the caption. Deletion tests rely on this to show that a
    // node is gone.
    QTreeWidgetItem* Node(const QString& caption) const {
        return WindowFixture::FindNode(m_window->TreeView(), caption);
    }
    // Selection goes through setCurrentItem, the same path the tests use to record history
    // entries.
    void Click(const QString& caption) const {
        m_window->TreeView()->setCurrentItem(Node(caption));
    }
    // This expects a current item to exist and does not check for null.
    QString Current() const { return m_window->TreeView()->currentItem()->text(0); }
    // Captions are taken from each entry's node data rather than from the tree items, so the list
    // shows exactly what the history holds.
    QStringList HistoryCaptions() const {
        QStringList captions;
        for (config::TCustomNodeData* data : m_window->History().Entries())
            captions << QString::fromStdString(data->GetCaption());
        return captions;
    }

private:
    TFmDeviceConfig* m_window = nullptr;
};

// Pixels of an image that stand out from a background colour.
int PixelsApartFrom(const QImage& image, const QColor& background) {
    // A pixel counts when its red, green and blue differences from the background add up to more
    // than 150. For example, white on black sums to 765 and counts, while a grey 40 brighter in
    // every channel sums to 120 and does not.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += std::abs(c.red() - background.red()) +
                         std::abs(c.green() - background.green()) +
                         std::abs(c.blue() - background.blue()) >
                     150;
        }
    return count;
}

QStringList MenuTexts(QMenu* menu) {
    // aboutToShow is emitted by hand so the menu fills its actions without popping up. The action
    // texts are read only after that.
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
    // The texts checked here are the default language's, with no UseLanguage call.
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
        // This is the number of images in the tree's image list.
        QCOMPARE(w->ilTree().Count(), 44);
    }

    // Back moves the position to 0 but keeps the entry for "Прибор 007". Selecting another node
    // then drops every entry after the position, so "Прибор 008" takes its place and Forward
    // becomes disabled.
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

    // The history becomes Line1 plus the eight visits, nine entries with the position at 8. The
    // back menu lists entries 2 to 7, the six nearest before the position, oldest first, so
    // neither "Line1" nor "Прибор 007" appears in it.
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
        // Choosing "Линия 1" moves the position to its entry, 2, and the entry count stays at 9.
        QCOMPARE(w->History().Position(), 2);
        QCOMPARE(w->History().Entries().size(), std::size_t(9));
    }

    // The history becomes Line1, the six clicks, then "Линия 1": eight entries with the position
    // at 7. Deleting the line's contents removes the three entries for its two sensors. That
    // leaves five entries, and the position falls by those three to 4.
    void deletingANodeRemovesAllItsHistoryEntries() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        for (const char* caption : {"Датчик 007.1.000", "Прибор 008", "Датчик 007.1.001", "Линия 1",
                                    "Датчик 007.1.000", "Прибор 008"})
            w.Click(caption);
        w.Click("Линия 1");
        // The queued answer replies to the confirmation box that the delete action opens. The
        // watcher also records each box it sees, so the question text can be checked.
        ModalWatcher watcher;
        watcher.Then(ModalWatcher::Press(QMessageBox::Yes));
        w->actDelete()->trigger();
        QCOMPARE(watcher.SeenBoxes().size(), std::size_t(1));
        // The line itself stays and only its children go, which is why the history keeps the
        // line's own entries.
        QCOMPARE(watcher.SeenBoxes()[0].text, QString("Удалить всё содержимое [Линия 1]?"));
        QCOMPARE(w.Node("Линия 1")->childCount(), 0);
        QCOMPARE(w.HistoryCaptions(),
                 QStringList({"Line1", "Прибор 008", "Линия 1", "Прибор 008", "Линия 1"}));
        QCOMPARE(w->History().Position(), 4);
        QVERIFY(w->actSave()->isEnabled());
    }

    // "No" keeps the sensor. The second attempt, answered "Yes", removes it and leaves "Линия 1"
    // one child short of its two.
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

    // Child 2 of the panel is its zone folder. With a single free number, the zone is added
    // without any dialog and the new zone becomes the current item.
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

    // The dialog's limit, starting value and label are captured inside the handler, while the
    // dialog is still open during trigger. After accepting 3, the line's two sensors become five
    // children.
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

    // The added zone is already in the store before the save, so additions reach the store as soon
    // as they are made. Saving then disables the save action, and closing asks nothing.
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

    // The dialog is accepted at its starting count of 1. The new panel appears as "Прибор 000" and
    // is placed first among the panels.
    void pendingChangesWithARefusingFrameKeepTheWindowOpen() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        w.Click("Приборы");
        ModalWatcher watcher;
        watcher.Then(
            [](QWidget* widget) { qobject_cast<TFormAddMultiple*>(widget)->addButton->click(); });
        w->actAdd()->trigger();
        QTreeWidgetItem* added = w.Node("Прибор 000");
        QCOMPARE(w.Node("Приборы")->indexOfChild(added), 0); // in number order
        w->TreeView()->setCurrentItem(added);
        // The new panel's name emptied in its frame, and no caption stored.
        auto* frame = qobject_cast<TFrmDeviceSimple*>(w->CurrentFrame());
        QVERIFY(frame);
        // The caption is cleared both in the node data and in the frame's field, so the frame has
        // no stored name to fall back on.
        NodeDataOf(added)->SetCaption("");
        frame->edName()->clear();
        // The frame keeps the selection on the nameless panel...
        watcher.Then(ModalWatcher::Press(QMessageBox::Ok));
        w.Click("Прибор 008");
        QCOMPARE(w->TreeView()->currentItem(), added);
        QCOMPARE(watcher.SeenBoxes().back().text, QString("Не заполнено название"));
        // ...and the window open after "Yes".
        watcher.Then(ModalWatcher::Press(QMessageBox::Yes));
        // Two answers are queued for close: "Yes" to the save question, then Ok to the frame's
        // refusal. The refusal makes close return false.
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
        // "No" discards the pending edits, so the refusing frame is never consulted and close
        // succeeds.
        QVERIFY(w->close());
    }

    // Sensors added to a line, a panel added and a sensor added to that
    // panel, then "No" at close: the database is as the last save left it.
    void noAtCloseTakesTheAdditionsAway() {
        // The database is compared two ways: the full export as text, and the raw row count of the
        // objects table.
        WindowFixture fx;
        WindowUnderTest w(fx);
        const auto exported = [&] {
            return platform::ExportConfiguration(*fx.m_store, nullptr, nullptr).dump();
        };
        const auto objects = [&] {
            auto count = fx.m_store->Database().Prepare("SELECT count(*) FROM objects");
            // The lambda gives -1 when the statement yields no row.
            return count.Step() ? count.Int32(0) : -1;
        };
        const std::string before = exported();
        const int objectsBefore = objects();
        ModalWatcher watcher;
        // Each call queues a handler for the next add dialog, so it must come before the trigger
        // that opens that dialog.
        const auto addCount = [&](int count) {
            watcher.Then([count](QWidget* widget) {
                auto* dialog = qobject_cast<TFormAddMultiple*>(widget);
                QVERIFY(dialog);
                dialog->countEdit->setValue(count);
                dialog->addButton->click();
            });
        };
        w.Click("Линия 2");
        addCount(3);
        w->actAdd()->trigger();
        w.Click("Приборы");
        addCount(1);
        w->actAdd()->trigger();
        w.Click("Прибор 000");
        // The sensor is added under the new panel's first child folder. That panel exists only in
        // the unsaved changes.
        w->TreeView()->setCurrentItem(w.Node("Прибор 000")->child(0));
        addCount(1);
        w->actAdd()->trigger();
        QCOMPARE(w.Node("Прибор 000")->child(0)->childCount(), 1);
        QVERIFY(objects() > objectsBefore);

        watcher.Then(ModalWatcher::Press(QMessageBox::No));
        QVERIFY(w->close());
        QCOMPARE(watcher.SeenBoxes().back().text, QString("Сохранить изменения в конфигураторе?"));
        // Refusing to save removes the rows the additions wrote, bringing both the count and the
        // export back to their earlier state.
        QCOMPARE(objects(), objectsBefore);
        QCOMPARE(exported(), before);
    }

    void hidingTheDescriptionPanelKeepsATypedEdit() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        w.Click("Прибор 008");
        auto* frame = qobject_cast<TFrmDeviceSimple*>(w->CurrentFrame());
        QVERIFY(frame);
        frame->edName()->selectAll();
        QTest::keyClicks(frame->edName(), "South");

        // The frame is looked up again after the description panel is hidden. The typed name must
        // survive into it and reach the store on save.
        w->miLogoInform()->trigger();
        QVERIFY(!w->miLogoInform()->isChecked());
        frame = qobject_cast<TFrmDeviceSimple*>(w->CurrentFrame());
        QVERIFY(frame);
        QCOMPARE(frame->edName()->text(), QString("South"));
        QVERIFY(w->actSave()->isEnabled());
        w->actSave()->trigger();
        QCOMPARE(fx.m_store->ObjectsNamed("South").size(), std::size_t(1));
        QVERIFY(fx.m_store->ObjectsNamed("Прибор 008").empty());
    }

    // Stored style 7 is outside the four menu styles and falls back to 0. Style 2 with the status
    // bar off is applied as stored.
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
        // The options are written under the form's key before the window is shown. The inner scope
        // closes the key, so showing the window reads the new values.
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
        // After the window is destroyed, the values are read back through a bare widget with the
        // same object name, which reaches the same key. The defaults -1 and the opposite flag make
        // a missing value fail. Style 7 is stored back as 0.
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
        // The Russian locale makes the comma in "2,5" a decimal separator and formats the hint as
        // "7,5". The C locale is restored at the end.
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
        // Row 1 is moved across first, then row 0, so the saved member order is sensor 1 and then
        // sensor 0.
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
        // The distance typed as "2,5" is read back from the store as the double 2.5.
        const auto distance =
            fx.m_store->ReadProperty(sensors[1], platform::TPropertyScope::Object, "Distance");
        QVERIFY(distance);
        QCOMPARE(distance->AsDouble(), 2.5);
        const auto exported = platform::ExportConfiguration(*fx.m_store, nullptr, nullptr);
        // The export is JSON, and the path leads to the first zone of the first panel of the first
        // driver.
        const auto members = exported["drivers"][0]["panels"][0]["zones"][0]["members"];
        QCOMPARE(int(members.size()), 2);
        QCOMPARE(members[0]["sensor"].get<int>(), 1);
        QCOMPARE(members[1]["sensor"].get<int>(), 0);

        w.Click("Линия 1");
        auto* list = qobject_cast<TFrmTremloPerimeterList*>(w->CurrentFrame());
        QVERIFY(list);
        QCOMPARE(list->Model()->rowCount(), 2);
        // The table style turns the list into a QTreeView. The next list frame opens as a table
        // too, and the window reports style 3, the index of the table item.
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
        // The language is set before the fixture and the window exist, so the window is built with
        // English texts. The scope guard restores the default language even when a check fails.
        UseLanguage("en");
        WindowFixture fx;
        WindowUnderTest w(fx);
        const auto russianAgain = qScopeGuard([] { UseLanguage(nullptr); });
        QCOMPARE(w->windowTitle(), QString("\"Tremlo\" driver configurator"));
        QCOMPARE(w->actAdd()->text(), QString("Add"));
        QCOMPARE(w->findChild<QToolButton*>("tbExpand")->text(), QString("Expand"));
        QCOMPARE(w->findChild<QToolButton*>("tbSave")->statusTip(),
                 QString("Save the changes made"));
        // The node descriptions: in a list, its description panel and the
        // status bar under the mouse.
        w.Click("Линия 1");
        auto* list = qobject_cast<TFrmDeviceDefault*>(w->CurrentFrame());
        QVERIFY(list);
        QCOMPARE(list->Model()->index(0, 4).data().toString(), QString("Vibration sensor"));
        list->ListView()->selectionModel()->select(list->ListView()->model()->index(0, 0),
                                                   QItemSelectionModel::Select);
        QCOMPARE(list->imInfo()->Info().text, QString("Vibration sensor"));
        QTreeWidgetItem* zone = w.Node("Зона 007.1");
        w->TreeView()->scrollToItem(zone);
        // A synthetic mouse move over the zone's row in the viewport makes the tree show that
        // node's description in the status bar.
        QMouseEvent move(
            QEvent::MouseMove, w->TreeView()->visualItemRect(zone).center(),
            w->TreeView()->viewport()->mapToGlobal(w->TreeView()->visualItemRect(zone).center()),
            Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w->TreeView()->viewport(), &move);
        QCOMPARE(w->StatusBar()->currentMessage(), QString("Zone - a group of vibration sensors"));
    }

    // At the window's first size the tree shows a sensor's caption whole
    // and the sensor table its address, perimeter and distance; the tree's
    // width chosen by the operator is kept for the next time.
    void firstSizeShowsWhatTellsObjectsApart() {
        WindowFixture fx;
        int chosenWidth = 0;
        {
            // The window lives only in this scope, so its destruction stores the splitter sizes
            // before a second form reads them.
            WindowUnderTest w(fx);
            // The first time, as wide as it needs but on the screen.
            const int room = w->screen()->availableGeometry().width();
            QVERIFY2(w->width() <= room, qPrintable(QString("%1 > %2").arg(w->width()).arg(room)));
            QTreeWidget* tree = w->TreeView();
            tree->expandAll();
            QTreeWidgetItem* sensor = w.Node("Датчик 007.1.001");
            tree->scrollToItem(sensor);
            const QRect row = tree->visualItemRect(sensor);
            // The right edge of the caption is estimated as the row's left edge, plus the icon
            // width, plus 8 pixels of spacing, plus the text's advance.
            const int textRight = row.left() + tree->iconSize().width() + 8 +
                                  tree->fontMetrics().horizontalAdvance(sensor->text(0));
            QVERIFY2(textRight <= tree->viewport()->width(),
                     qPrintable(QString("%1 > %2").arg(textRight).arg(tree->viewport()->width())));

            w.Click("Линия 1");
            w->miTable()->trigger();
            auto* list = qobject_cast<TFrmDeviceDefault*>(w->CurrentFrame());
            QVERIFY(list);
            auto* table = qobject_cast<QTreeView*>(list->ListView());
            QVERIFY(table);
            QHeaderView* header = table->header();
            for (int column : {1, 2, 3}) {
                const int right =
                    header->sectionViewportPosition(column) + header->sectionSize(column);
                QVERIFY2(right <= table->viewport()->width(),
                         qPrintable(QString("column %1 ends at %2 of %3")
                                        .arg(column)
                                        .arg(right)
                                        .arg(table->viewport()->width())));
                // Each column must be at least as wide as its size hint, so its contents are shown
                // whole.
                QVERIFY(header->sectionSize(column) >= header->sectionSizeHint(column));
            }

            auto* splitter = w->findChild<QSplitter*>("Splitter1");
            // The tree pane is widened by 40 pixels, and the right pane takes the rest of the
            // splitter's width.
            chosenWidth = splitter->sizes()[0] + 40;
            splitter->setSizes({chosenWidth, splitter->width() - chosenWidth});
        }
        auto* again = TFmDeviceConfig::CreateForm<TFormTremloConfig>();
        again->show();
        const int kept = again->findChild<QSplitter*>("Splitter1")->sizes()[0];
        TFmDeviceConfig::DestroyForm(again);
        QCOMPARE(kept, chosenWidth);
    }

    void addressListScrollsInTwentyRows() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        w.Click("Прибор 008");
        auto* frame = qobject_cast<TFrmDeviceSimple2*>(w->CurrentFrame());
        QVERIFY(frame);
        TAddrComboBox* box = frame->cbAddr();
        // The list holds more than 200 addresses, so it has to scroll within 22 row heights:
        // twenty rows plus room for the popup's frame.
        QVERIFY(box->count() > 200);
        box->showPopup();
        QAbstractItemView* list = box->view();
        // The popup shows asynchronously, so QTRY polls until it is visible.
        QTRY_VERIFY(list->isVisible());
        const int rowHeight = list->sizeHintForRow(0);
        QVERIFY2(list->window()->height() <= 22 * rowHeight,
                 qPrintable(QString("%1 rows").arg(list->window()->height() / rowHeight)));
        QVERIFY(list->verticalScrollBar()->maximum() > 0);
        box->hidePopup();
    }

    // Enter on a list item opens it, as a double click does; Tab from the
    // tree goes to the frame's first field.
    void keyboardOpensListItemsAndReachesTheFrame() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        // Real key events reach the widgets only once the window is active.
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        w.Click("Приборы");
        auto* list = qobject_cast<TFrmDeviceDefault*>(w->CurrentFrame());
        QVERIFY(list);
        QAbstractItemView* view = list->ListView();
        view->setFocus();
        view->setCurrentIndex(view->model()->index(1, 0));
        const QString second = view->model()->index(1, 0).data().toString();
        QTest::keyClick(view, Qt::Key_Return); // the list goes with its frame
        // The change of selection may arrive after the key event, so the check is polled.
        QTRY_COMPARE(w.Current(), second);

        w->TreeView()->setFocus();
        QTest::keyClick(w->TreeView(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        // On failure the message names the class of the widget that took the focus.
        QVERIFY2(w->CurrentFrame()->isAncestorOf(focused), focused->metaObject()->className());
    }

    // The perimeter's length box has all four edges; the zone picture shows
    // on a selected row.
    void framesAndPicturesShowOnTheirBackground() {
        WindowFixture fx;
        WindowUnderTest w(fx);
        w.Click("Зона 007.1");
        auto* zone = qobject_cast<TFormTremloPerimeter*>(w->CurrentFrame());
        QVERIFY(zone);
        const QImage box = zone->DistanceHint()->grab().toImage();
        const QColor window = zone->palette().color(QPalette::Window);
        int edges = 0;
        // Each edge is tested on a one-pixel strip inset 4 pixels from the corners. This keeps
        // rounded or shaded corners out of the count.
        const int w8 = box.width() - 8, h8 = box.height() - 8;
        for (const QRect& line : {QRect(4, 0, w8, 1), QRect(4, box.height() - 1, w8, 1),
                                  QRect(0, 4, 1, h8), QRect(box.width() - 1, 4, 1, h8)}) {
            const QImage strip = box.copy(line);
            int darker = 0;
            for (int i = 0; i < strip.width() * strip.height(); ++i) {
                const QColor c = strip.pixelColor(i % strip.width(), i / strip.width());
                darker += c.lightness() < window.lightness() - 25;
            }
            // An edge counts when more than half of its strip is darker than the window colour by
            // over 25 lightness.
            edges += darker > (strip.width() * strip.height()) / 2;
        }
        QCOMPARE(edges, 4);

        const QColor highlight = w->TreeView()->palette().color(QPalette::Highlight);
        QImage row(16, 16, QImage::Format_ARGB32_Premultiplied);
        row.fill(highlight);
        {
            QPainter painter(&row);
            // Tree image 13 is drawn in its Selected mode over a highlight fill. At least 20 of
            // its pixels must stand out from the highlight colour.
            painter.drawPixmap(0, 0, w->TreeImage(13).pixmap(16, 16, QIcon::Selected));
        }
        QVERIFY(PixelsApartFrom(row, highlight) >= 20);
    }
};

WINDOW_TEST_MAIN(ConfigWindowTest)

#include "ConfigWindowTest.moc"
