// The property frames on real widgets over the SQLite platform: the list
// frame's texts and view styles, the name frame's balloon and address list,
// the perimeter frame's moves, order and length, the sensor frame's
// distance alone and for several sensors.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "TestConfigWindow.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "config/TremloNodes.h"
#include "configurator/BalloonHint.h"
#include "configurator/FrameClasses.h"
#include "configurator/FrameHost.h"
#include "configurator/NumberEdit.h"
#include "configurator/ObjectInfo.h"
#include "configurator/PerimSensor.h"
#include "configurator/SensorListModel.h"
#include "configurator/frDeviceDefault.h"
#include "configurator/frDevicePerimeter.h"
#include "configurator/frDeviceSimple.h"
#include "host/CurrentCore.h"
#include "platform/cli/ImportExport.h"
#include "platform/ObjectLists.h"
#include "platform/PlatformCore.h"
#include "platform/store/PlatformStore.h"

using namespace config;

namespace {

// The window's side of the frames: a frame place, the shared view options
// and what the frames asked for.
class TestFrameHost final : public IFrameHost {
public:
    // m_place is the widget the frames are put on; the host does not own it.
    explicit TestFrameHost(QWidget* place) : m_place(place) {}
    QWidget* FramePlace() override { return m_place; }
    // Both icon sizes are plain squares filled with Qt::darkCyan.
    QIcon TreeIcon(int) override { return Picture(16); }
    QIcon LargeIcon(int) override { return Picture(32); }
    // The style lives in the host, so a style chosen in one frame is the one the next frame opens
    // with.
    TViewStyle SharedViewStyle() override { return style; }
    void SetSharedViewStyle(TViewStyle s) override { style = s; }
    bool LogoInform() override { return true; }
    bool SortByAuto() override { return autoArrange; }
    void SetSortByAuto(bool on) override { autoArrange = on; }
    // Records each open request, so a test can check which node a double click opened.
    void PostOpenNode(TCustomNodeData* data) override { opened.push_back(data); }
    // Records the node and hands back the same menu every time.
    QMenu* PrepareMenu(TCustomNodeData* data) override {
        menuFor.push_back(data);
        return &menu;
    }

    TViewStyle style = TViewStyle::LargeIcons;
    bool autoArrange = false;
    std::vector<TCustomNodeData*> opened;
    std::vector<TCustomNodeData*> menuFor;
    QMenu menu;

private:
    static QIcon Picture(int size) {
        QPixmap picture(size, size);
        picture.fill(Qt::darkCyan);
        return QIcon(picture);
    }
    QWidget* m_place;
};

// Builds a JSON array of count sensors, numbered from 0 and named S0, S1, … with one shared
// distance. SensorsJson(2) gives [{"number": 0, "name": "S0", "distance": 5}, {"number": 1,
// "name": "S1", "distance": 5}], since arg prints 5.0 as 5.
QString SensorsJson(int count, double distance = 5.0) {
    QStringList list;
    for (int n = 0; n < count; ++n)
        list << QString("{\"number\": %1, \"name\": \"S%1\", \"distance\": %2}")
                    .arg(n)
                    .arg(distance);
    return "[" + list.join(", ") + "]";
}

// Counts clearly green pixels: green above 90, red and blue below 60. The dark cyan icons (0, 128,
// 128) have blue 128 and do not count, so only a green mark does.
int CountGreen(const QImage& image) {
    int green = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            green += c.green() > 90 && c.red() < 60 && c.blue() < 60;
        }
    return green;
}

} // namespace

class FramesTest : public QObject {
    Q_OBJECT

private:
    // Imports one driver "Line1", whose panel list is the given JSON objects, into the in-memory
    // store from init. It then builds the drivers tree, the window and the controller, and adds a
    // 640 × 420 place for frames. The host is made current, which frames need before they are
    // created.
    void Open(const QString& panels) {
        platform::ImportConfiguration(
            *m_store,
            ("{\"drivers\": [{\"name\": \"Line1\", \"panels_name\": \"Приборы\", \"panels\": [" +
             panels + "]}]}")
                .toStdString(),
            nullptr);
        m_drivers = TTremloDrivers::Create();
        m_window = std::make_unique<TestConfigWindow>();
        m_controller = std::make_unique<TCustomDeviceNode>(*m_window);
        m_window->SetController(m_controller.get());
        m_window->SetDrivers(m_drivers.get());
        m_controller->FillTree();
        m_place = new QWidget(m_window->Widget());
        m_place->resize(640, 420);
        m_host = std::make_unique<TestFrameHost>(m_place);
        SetCurrentFrameHost(m_host.get());
        m_window->Widget()->resize(900, 500);
        m_window->Widget()->show();
    }
    // The first driver, the only one Open imports.
    TTremloDriver* Driver() { return static_cast<TTremloDriver*>(m_drivers->GetChild(0)); }
    // The panel at index in the driver's panels folder.
    TTremloPanel* Panel(int index = 0) {
        return static_cast<TTremloPanel*>(Driver()->PanelsFolder()->GetChild(index));
    }
    // A frame of the class the nodes name (or of frameClass) showing them.
    template <typename Frame>
    Frame* Show(std::vector<TCustomNodeData*> nodes, std::string frameClass = {}) {
        // The frame's class comes from the first node unless frameClass is given; more than one
        // node asks for the multi-node variant. A frame of another type is deleted and nullptr
        // comes back. m_changes counts the frame's change callbacks, and setting m_frame destroys
        // the previous frame.
        TListNodes list;
        for (TCustomNodeData* node : nodes)
            list.Add(node->TreeNode());
        const std::string name = frameClass.empty() ? nodes.front()->FrameClass() : frameClass;
        TPropertyFrame* frame = CreatePropertyFrame(name, m_place, nodes.size() > 1);
        auto* typed = dynamic_cast<Frame*>(frame);
        if (!typed) {
            delete frame;
            return nullptr;
        }
        typed->resize(m_place->size());
        typed->Init(list, [this] { ++m_changes; });
        typed->show();
        m_frame.reset(typed);
        return typed;
    }

    // Holds the registry and home directories for every test; it lives as long as the test object.
    QTemporaryDir m_dir;
    std::shared_ptr<platform::TPlatformStore> m_store;
    std::unique_ptr<TTremloDrivers> m_drivers;
    std::unique_ptr<TestConfigWindow> m_window;
    std::unique_ptr<TCustomDeviceNode> m_controller;
    std::unique_ptr<TestFrameHost> m_host;
    std::unique_ptr<TPropertyFrame> m_frame;
    QWidget* m_place = nullptr;
    int m_changes = 0;

private slots:
    // Frame classes are registered once for all tests; CreatePropertyFrame finds them by name.
    void initTestCase() { RegisterPropertyFrames(); }

    // The registry and home variables point at the temporary directory. COM is started and an
    // empty in-memory database is opened. Russian is the default locale, so numbers use a decimal
    // comma and texts use Russian plurals, as the expected strings below require.
    void init() {
        QVERIFY(m_dir.isValid());
        qputenv("KORVATH_REGISTRY_DIR", m_dir.path().toUtf8());
        qputenv("KORVATH_HOME", m_dir.path().toUtf8());
        QVERIFY(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        platform::RegisterPlatformClasses();
        m_store = std::make_shared<platform::TPlatformStore>(platform::TDatabase::OpenMemory());
        SetCurrentCore(MakeComObject<platform::TKCore, IKCore>(m_store));
        m_changes = 0;
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }

    // Torn down in reverse order of building: the balloon and the frame before the host and the
    // window, the core before the store, and the platform classes before COM stops. TakeErrorText
    // empties any error text left from the test.
    void cleanup() {
        HideBalloonHint();
        m_frame.reset();
        SetCurrentFrameHost(nullptr);
        m_host.reset();
        m_controller.reset();
        m_window.reset();
        m_drivers.reset();
        SetCurrentCore(nullptr);
        m_store.reset();
        platform::RevokePlatformClasses();
        CoUninitialize();
        com::TakeErrorText();
    }

    // Russian plural forms: 2 and 102 take "элемента", 5, 11 and 112 take "элементов", and 21
    // takes "элемент выбран". With no items at all, or none selected, a fixed text is shown
    // instead.
    void selectionTexts_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("items");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << 0 << 0 << "Нет элементов для просмотра";
        QTest::newRow("none selected") << 0 << 3 << "Выберите элемент для просмотра его описания";
        QTest::newRow("2") << 2 << 200 << "2 элемента выбрано.";
        QTest::newRow("5") << 5 << 200 << "5 элементов выбрано.";
        QTest::newRow("11") << 11 << 200 << "11 элементов выбрано.";
        QTest::newRow("21") << 21 << 200 << "21 элемент выбран.";
        QTest::newRow("102") << 102 << 200 << "102 элемента выбрано.";
        QTest::newRow("112") << 112 << 200 << "112 элементов выбрано.";
    }
    void selectionTexts() {
        QFETCH(int, selected);
        QFETCH(int, items);
        QFETCH(QString, text);
        QCOMPARE(SelectionInfoText(selected, items), text);
    }

    // An empty line shows the "no items" text. The twelve-sensor line first asks for a selection,
    // a click describes one sensor by title and text, and two selected rows give a count without a
    // title.
    void listFrameDescribesTheSelection() {
        Open("{\"number\": 7, \"name\": \"P7\", \"zones_name\": \"Z\", \"lines\": [{\"number\": 1, "
             "\"name\": \"L1\", \"sensors\": " +
             SensorsJson(12) + "}, {\"number\": 2, \"name\": \"L2\", \"sensors\": []}]}");
        auto* empty = Show<TFrmTremloPerimeterList>({Panel()->Line2()});
        QVERIFY(empty);
        QCOMPARE(empty->imInfo()->Info().text, QString("Нет элементов для просмотра"));

        auto* frame = Show<TFrmTremloPerimeterList>({Panel()->Line1()});
        QCOMPARE(frame->Model()->rowCount(), 12);
        QCOMPARE(frame->imInfo()->Info().text,
                 QString("Выберите элемент для просмотра его описания"));
        // The sensor columns: name, address, perimeter, distance, description.
        QCOMPARE(frame->Model()->index(3, 1).data().toString(), QString("3"));
        // Column 3 is the distance; SensorsJson's default 5.0 shows as "5".
        QCOMPARE(frame->Model()->index(3, 3).data().toString(), QString("5"));
        QCOMPARE(frame->Model()->index(3, 4).data().toString(),
                 QString("Виброчувствительный датчик"));

        QItemSelectionModel* selection = frame->ListView()->selectionModel();
        // A click on an item describes it.
        const QRect first = frame->ListView()->visualRect(frame->SortedModel()->index(0, 0));
        QTest::mouseClick(frame->ListView()->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(frame->imInfo()->Info().title, QString("S0"));
        QCOMPARE(frame->imInfo()->Info().text, QString("Виброчувствительный датчик"));
        // Adds row 5 to the clicked row 0, making two selected.
        selection->select(frame->SortedModel()->index(5, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(frame->imInfo()->Info().text, QString("2 элемента выбрано."));
        QVERIFY(frame->imInfo()->Info().title.isEmpty());
    }

    // The host starts at LargeIcons, so the folder opens as an icon list. Style 3 swaps in a tree
    // view and stores Table in the host, while style 2 is a top-to-bottom list. Ending on 3 makes
    // a different folder's frame open as a tree.
    void viewStyleIsSharedAcrossLists() {
        Open("{\"number\": 7, \"name\": \"P7\", \"zones_name\": \"Z\", \"lines\": [{\"number\": 1, "
             "\"name\": \"L1\", \"sensors\": " +
             SensorsJson(3) +
             "}, {\"number\": 2, \"name\": \"L2\", \"sensors\": " + SensorsJson(2) + "}]}");
        auto* frame = Show<TFrmDeviceDefault>({Driver()->PanelsFolder()});
        QVERIFY(qobject_cast<QListView*>(frame->ListView()));
        QCOMPARE(qobject_cast<QListView*>(frame->ListView())->viewMode(), QListView::IconMode);

        frame->SetViewStyle(3);
        QVERIFY(qobject_cast<QTreeView*>(frame->ListView()));
        QCOMPARE(m_host->style, TViewStyle::Table);
        frame->SetViewStyle(2);
        auto* list = qobject_cast<QListView*>(frame->ListView());
        QVERIFY(list);
        QCOMPARE(list->viewMode(), QListView::ListMode);
        QCOMPARE(list->flow(), QListView::TopToBottom);
        frame->SetViewStyle(3);

        // Another folder opens in the style chosen last.
        auto* sensors = Show<TFrmTremloPerimeterList>({Panel()->Line2()});
        QVERIFY(qobject_cast<QTreeView*>(sensors->ListView()));
        QCOMPARE(sensors->ListView()->model()->rowCount(), 2);
    }

    // A mouse press on an item outside the selection makes it the only selected row and the target
    // of the menu. A press on empty space gives the node's own menu with the list's actions after
    // it. A double click opens whatever the last press hit.
    void contextMenuFollowsTheClickedItem() {
        Open("{\"number\": 7, \"name\": \"P7\", \"zones_name\": \"Z\", \"lines\": "
             "[{\"number\": 1, \"name\": \"L1\", \"sensors\": []}, "
             "{\"number\": 2, \"name\": \"L2\", \"sensors\": []}]}");
        // The panel's children as a list: two lines and the zones folder.
        auto* frame =
            Show<TFrmDeviceDefault>({static_cast<TCustomNodeData*>(Panel())}, "TFrmDeviceDefault");
        frame->SetViewStyle(3);
        QCOMPARE(frame->Model()->rowCount(), 3);
        QItemSelectionModel* selection = frame->ListView()->selectionModel();
        // Rows are looked up by node because the sorted order of the three children is not fixed
        // by the test.
        const auto rowOf = [&](TCustomNodeData* data) {
            for (int row = 0; row < 3; ++row)
                if (frame->NodeDataAtRow(row) == data)
                    return row;
            return -1;
        };
        const auto rect = [&](TCustomNodeData* data) {
            return frame->ListView()->visualRect(frame->SortedModel()->index(rowOf(data), 0));
        };
        // A line and the zones folder together: not of one class.
        for (TCustomNodeData* data : {static_cast<TCustomNodeData*>(Panel()->Line1()),
                                      static_cast<TCustomNodeData*>(Panel()->ZonesFolder())})
            selection->select(frame->SortedModel()->index(rowOf(data), 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);

        frame->ListViewMouseDown(rect(Panel()->Line2()).center(), Qt::LeftButton);
        QCOMPARE(m_host->menuFor.back(), static_cast<TCustomNodeData*>(Panel()->Line2()));
        QCOMPARE(selection->selectedRows().size(), 1);
        QCOMPARE(frame->NodeDataAtRow(selection->selectedRows().front().row()),
                 static_cast<TCustomNodeData*>(Panel()->Line2()));

        // Empty space: the node's own menu followed by the list's items.
        selection->clearSelection();
        // A point inside the 640 × 420 place but below the three rows, where there is no item.
        frame->ListViewMouseDown(QPoint(600, 380), Qt::LeftButton);
        QCOMPARE(m_host->menuFor.back(), static_cast<TCustomNodeData*>(Panel()));
        // One action more than the list's menu: the panel's own entry.
        QCOMPARE(frame->LastMenu()->actions().size(), frame->pmList()->actions().size() + 1);

        // A double click opens the item under the last press.
        frame->ListViewMouseDown(rect(Panel()->ZonesFolder()).center(), Qt::LeftButton);
        frame->ListViewDblClick();
        QCOMPARE(m_host->opened.back(), static_cast<TCustomNodeData*>(Panel()->ZonesFolder()));
    }

    void nameFrameWarnsOfAnEmptyName() {
        // Panel(1) is "Склад"; "Прибор 003" is only a neighbour.
        Open("{\"number\": 3, \"name\": \"Прибор 003\"}, {\"number\": 7, \"name\": \"Склад\"}");
        TTremloPanel* panel = Panel(1);
        auto* frame = Show<TFrmDeviceSimple2>({panel});
        QVERIFY(frame);
        QCOMPARE(frame->edName()->text(), QString("Склад"));
        QCOMPARE(CurrentBalloonHint(), nullptr);

        frame->edName()->selectAll();
        // An empty name raises the balloon at once, and the tree caption follows the edit even
        // while it is empty.
        QTest::keyClick(frame->edName(), Qt::Key_Delete);
        QVERIFY(CurrentBalloonHint());
        QCOMPARE(CurrentBalloonHint()->findChild<QLabel*>("BalloonText")->text(),
                 QString("Наименование не может быть пустым."));
        QCOMPARE(panel->TreeNode()->text(0), QString()); // the tree follows the edit
        QTest::keyClicks(frame->edName(), "Gate 2");
        QCOMPARE(CurrentBalloonHint(), nullptr);
        QCOMPARE(panel->TreeNode()->text(0), QString("Gate 2"));
        QVERIFY(m_changes > 0);

        // Leaving with an empty name brings the stored caption back.
        frame->edName()->clear();
        // CheckValidData lets the frame be left but puts the stored caption back in place of the
        // empty one.
        QVERIFY(frame->CheckValidData());
        QCOMPARE(frame->edName()->text(), QString("Склад"));
    }

    // Addresses 0, 1 and 3 are taken, so panel 3's box starts 2, 3, 4: free numbers plus its own
    // 3, 253 items (254 − 3 + 2). The own number is marked as used and drawn green. Choosing 5
    // renames the automatic caption to "Прибор 005", and Apply writes both.
    void addressListOffersFreeNumbersAndMarksTheOwn() {
        Open("{\"number\": 0, \"name\": \"A\"}, {\"number\": 1, \"name\": \"B\"}, "
             "{\"number\": 3, \"name\": \"Прибор 003\"}");
        TTremloPanel* panel = Panel(2);
        auto* frame = Show<TFrmDeviceSimple2>({panel});
        QComboBox* box = frame->cbAddr();
        QVERIFY(box->isVisible());
        QCOMPARE(box->itemText(0), QString("2"));
        QCOMPARE(box->itemText(1), QString("3"));
        QCOMPARE(box->itemText(2), QString("4"));
        QCOMPARE(box->count(), 254 - 3 + 2);
        QCOMPARE(box->currentText(), QString("3"));
        QVERIFY(frame->cbAddr()->IsNumberUsed(3));
        QVERIFY(!frame->cbAddr()->IsNumberUsed(2));
        // The own number is drawn green in the closed box, a free one is not.
        QVERIFY(CountGreen(box->grab().toImage()) > 0);

        // An automatic caption follows the chosen number; the frame writes it.
        // Until then 5 is a free number, drawn plainly in the closed box.
        box->setCurrentIndex(box->findText("5"));
        QCOMPARE(frame->edName()->text(), QString("Прибор 005"));
        // Before Apply, 5 is still free, so no green pixel appears.
        QCOMPARE(CountGreen(box->grab().toImage()), 0);
        frame->Apply();
        QCOMPARE(panel->Number(), 5);
        QCOMPARE(panel->GetCaption(), std::string("Прибор 005"));
        QVERIFY(panel->Modified());
        QVERIFY(CountGreen(box->grab().toImage()) > 0); // now the panel's own
    }

    void perimeterMovesAndOrder() {
        Open("{\"number\": 7, \"name\": \"P7\", \"zones_name\": \"Z\", \"lines\": [{\"number\": 1, "
             "\"name\": \"L1\", \"sensors\": [{\"number\": 0, \"name\": \"S0\", "
             "\"distance\": 5}, {\"number\": 1, \"name\": \"S1\", \"distance\": 4}, {\"number\": "
             "2, \"name\": \"S2\", \"distance\": "
             "2}, {\"number\": 3, \"name\": \"S3\", \"distance\": 3}]}, {\"number\": 2, \"name\": "
             "\"L2\", \"sensors\": []}], "
             "\"zones\": [{\"number\": 1, \"name\": \"Z1\", \"members\": []}]}, "
             "{\"number\": 8, \"name\": \"P8\", \"lines\": [{\"number\": 1, \"name\": \"L1\", "
             "\"sensors\": [{\"number\": 0, \"name\": \"X\"}]}]}");
        TCustomNodeData* zone = Panel()->ZonesFolder()->GetChild(0);
        auto* frame = Show<TFormTremloPerimeter>({zone});
        QVERIFY(frame);
        // An empty zone is 0 metres, written with the Russian decimal comma.
        QCOMPARE(frame->DistanceHint()->text(), QString("0,0 метров"));
        QCOMPARE(frame->AvailableModel()->rowCount(), 4); // panel 8's sensor is not offered

        const auto select = [](QListView* list, std::initializer_list<int> rows) {
            list->selectionModel()->clearSelection();
            for (int row : rows)
                list->selectionModel()->select(list->model()->index(row, 0),
                                               QItemSelectionModel::Select);
        };
        // Sensors 0, 1, 3 to the right: 5 + 4 + 3 = 12 metres, the members at once.
        select(frame->lbAvaible(), {0, 1, 3});
        QVERIFY(frame->tbToRight()->isEnabled());
        frame->tbToRight()->click();
        QCOMPARE(frame->SelectedModel()->rowCount(), 3);
        // Only sensor 2 is left to offer.
        QCOMPARE(frame->AvailableModel()->rowCount(), 1);
        QCOMPARE(frame->DistanceHint()->text(), QString("12,0 метра"));
        QCOMPARE(int(zone->Parts().size()), 3);
        QVERIFY(zone->Parts()[2]->PartOf() == zone);

        // Up with the first selected changes nothing; a block moves as one.
        select(frame->lbSelected(), {0});
        // Row 0 cannot go up, so the button is off and a direct click must report no change.
        QVERIFY(!frame->tbUp()->isEnabled());
        const int changes = m_changes;
        frame->btnUpClick();
        QCOMPARE(m_changes, changes);
        // Rows 1 and 2 are sensors 1 and 3; they move up together, ahead of sensor 0.
        select(frame->lbSelected(), {1, 2});
        QVERIFY(frame->tbUp()->isEnabled());
        QVERIFY(!frame->tbDown()->isEnabled());
        frame->tbUp()->click();
        QStringList order;
        for (TCustomNodeData* s : frame->SelectedModel()->Sensors())
            order << QString::number(s->Number());
        // From 0, 1, 3, moving the block of 1 and 3 up one place gives 1, 3, 0.
        QCOMPARE(order, QStringList({"1", "3", "0"}));
        frame->Apply();
        QCOMPARE(zone->Parts()[0]->Number(), 1);

        // Back to the left: at their driver-order place, no perimeter any more.
        select(frame->lbSelected(), {0, 1});
        frame->tbToLeft()->click();
        QCOMPARE(frame->AvailableModel()->rowCount(), 3);
        // Sensors return to their driver order, 1, 2, 3, rather than to the end of the list.
        QCOMPARE(frame->AvailableModel()->SensorAt(0)->Number(), 1);
        QCOMPARE(frame->AvailableModel()->SensorAt(2)->Number(), 3);
        QCOMPARE(frame->AvailableModel()->SensorAt(0)->PartOf(), nullptr);
        // Only sensor 0's 5 metres remain in the zone.
        QCOMPARE(frame->DistanceHint()->text(), QString("5,0 метров"));
    }

    void lengthWords_data() {
        QTest::addColumn<double>("length");
        QTest::addColumn<QString>("text");
        // 11 takes "метр" and 14 takes "метра"; a fractional length such as 12.5 also takes
        // "метра".
        QTest::newRow("11") << 11.0 << "11,0 метр";
        QTest::newRow("14") << 14.0 << "14,0 метра";
        QTest::newRow("12.5") << 12.5 << "12,5 метра";
        // The group separator comes from the current default locale, so the expectation holds
        // whatever character Russian grouping uses.
        QTest::newRow("1234") << 1234.0
                              << QString("1") + QLocale().groupSeparator() + "234,0 метра";
    }
    void lengthWords() {
        QFETCH(double, length);
        QFETCH(QString, text);
        QCOMPARE(PerimeterLengthText(length), text);
    }

    void sensorDistanceFollowsTheLocale_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("stored");
        QTest::newRow("Russian") << QLocale(QLocale::Russian, QLocale::Russia) << "2,5"
                                 << "2,5" << 2.5;
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << "2.5"
                                 << "2.5" << 2.5;
        // The English edit drops the comma, so "2,5" becomes 25, beyond the 5-metre limit; −1
        // marks the row where nothing is stored.
        QTest::newRow("English, comma ignored")
            << QLocale(QLocale::English, QLocale::UnitedStates) << "2,5"
            << "25" << -1.0;
    }
    void sensorDistanceFollowsTheLocale() {
        QFETCH(QLocale, locale);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(double, stored);
        // Set before Open so the frame reads and writes numbers in this locale; init sets Russian
        // again for the next row.
        QLocale::setDefault(locale);
        Open("{\"number\": 7, \"name\": \"P7\", \"zones_name\": \"Z\", \"lines\": [{\"number\": 1, "
             "\"name\": \"L1\", \"sensors\": " +
             SensorsJson(1, 4) + "}]}");
        auto* sensor = static_cast<TTremloSensor*>(Panel()->Line1()->GetChild(0));
        auto* frame = Show<TFormPerimSensor>({sensor});
        // The stored 4.0 is shown without a fraction.
        QCOMPARE(frame->LengthEdit()->text(), QString("4"));
        frame->LengthEdit()->clear();
        QVERIFY(CurrentBalloonHint()); // an empty distance is warned about
        QTest::keyClicks(frame->LengthEdit(), typed);
        QCOMPARE(frame->LengthEdit()->text(), shown);
        // Out of range, the balloon stays up. Leaving still succeeds, but puts the stored distance
        // back, and the test ends without Apply.
        if (stored < 0) {
            // 25 metres is out of range: leaving puts the stored distance back.
            QVERIFY(CurrentBalloonHint());
            QVERIFY(frame->CheckValidData());
            QCOMPARE(frame->LengthEdit()->text(), QString("4"));
            return;
        }
        QCOMPARE(CurrentBalloonHint(), nullptr);
        QVERIFY(frame->CheckValidData());
        frame->Apply();
        QCOMPARE(sensor->Value(), stored);
        QVERIFY(sensor->Modified());
    }

    // Distances are limited to 0–5 m; 5.5 keeps the balloon up, and leaving the frame restores the
    // stored 3.
    void outOfRangeDistanceIsReplacedOnLeaving() {
        Open("{\"number\": 7, \"name\": \"P7\", \"zones_name\": \"Z\", \"lines\": [{\"number\": 1, "
             "\"name\": \"L1\", \"sensors\": " +
             SensorsJson(1, 3) + "}]}");
        auto* sensor = static_cast<TTremloSensor*>(Panel()->Line1()->GetChild(0));
        auto* frame = Show<TFormPerimSensor>({sensor});
        frame->LengthEdit()->clear();
        QTest::keyClicks(frame->LengthEdit(), "5,5");
        QVERIFY(CurrentBalloonHint());
        QVERIFY(CurrentBalloonHint()
                    ->findChild<QLabel*>("BalloonText")
                    ->text()
                    .startsWith("Расстояние должно быть в пределах от 0 до 5"));
        QVERIFY(frame->CheckValidData());
        QCOMPARE(frame->LengthEdit()->text(), QString("3"));
        frame->Apply();
        QCOMPARE(sensor->Value(), 3.0);
    }

    // "2" is within range and is applied to all three sensors. "9" is out of range, so every
    // sensor keeps its 1 and none is marked modified.
    void commonDistanceOfSeveralSensors_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("expected");
        QTest::newRow("2 to all") << "2" << 2.0;
        QTest::newRow("9 to none") << "9" << 1.0;
    }
    void commonDistanceOfSeveralSensors() {
        QFETCH(QString, typed);
        QFETCH(double, expected);
        Open("{\"number\": 7, \"name\": \"P7\", \"zones_name\": \"Z\", \"lines\": [{\"number\": 1, "
             "\"name\": \"L1\", \"sensors\": " +
             SensorsJson(3, 1) + "}]}");
        TTremloSensors* line = Panel()->Line1();
        auto* frame =
            Show<TFormPerimSensor>({line->GetChild(0), line->GetChild(1), line->GetChild(2)});
        QCOMPARE(frame->tsMain()->parentWidget() != nullptr, true);
        // The name is off for several sensors at once, and the distance field starts empty.
        QVERIFY(!frame->edName()->isEnabled());
        QVERIFY(frame->LengthEdit()->text().isEmpty());
        QTest::keyClicks(frame->LengthEdit(), typed);
        QVERIFY(frame->CheckValidData());
        frame->Apply();
        for (int i = 0; i < 3; ++i) {
            auto* sensor = static_cast<TTremloSensor*>(line->GetChild(i));
            QCOMPARE(sensor->Value(), expected);
            // Only a distance that was actually applied marks a sensor modified.
            QCOMPARE(sensor->Modified(), expected == 2.0);
        }
    }
};

// QTEST_MAIN creates the application and runs the private slots in order, with init and cleanup
// around each test; the moc file is included because the QObject class is declared in this .cpp.
QTEST_MAIN(FramesTest)
#include "FramesTest.moc"
