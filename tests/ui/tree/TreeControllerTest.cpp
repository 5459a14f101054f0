// The tree controller on real widgets over the SQLite platform: building the
// tree, the node menu, adding, deleting after a question, saving.
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sstream>

#include "TestConfigWindow.h"
#include "com/Creation.h"
#include "com/ErrorInfo.h"
#include "config/TremloNodes.h"
#include "host/CurrentCore.h"
#include "platform/Database.h"
#include "platform/HostOutput.h"
#include "platform/ImportExport.h"
#include "platform/ObjectLists.h"
#include "platform/PlatformCore.h"
#include "platform/PlatformStore.h"

using namespace config;

namespace {

// Asks nobody: records each question and gives the answer set.
class AnsweringController final : public TCustomDeviceNode {
public:
    using TCustomDeviceNode::TCustomDeviceNode;
    // Questions are appended rather than replaced, so a test can check that exactly one question
    // was asked, and with which text.
    bool Confirm(const QString& text) override {
        questions << text;
        return answer;
    }
    QStringList questions;
    bool answer = true;
};

// For example, Sensors(3, 2) gives a JSON array of sensors numbered 2, 3 and 4, named S2, S3 and
// S4.
QString Sensors(int count, int first = 0) {
    QStringList list;
    for (int n = first; n < first + count; ++n)
        list << QString("{\"number\": %1, \"name\": \"S%1\"}").arg(n);
    return "[" + list.join(", ") + "]";
}

// Panel 7 with named folders: line 1 and line 2 holding the sensors given,
// and zones (JSON arrays).
QString Panel7(const QString& line1, const QString& line2 = "[]", const QString& zones = "[]") {
    return QString("{\"number\": 7, \"name\": \"P7\", \"zones_name\": \"Z\", \"lines\": ["
                   "{\"number\": 1, \"name\": \"L1\", \"sensors\": %1}, "
                   "{\"number\": 2, \"name\": \"L2\", \"sensors\": %2}], \"zones\": %3}")
        .arg(line1, line2, zones);
}

// The argument is spliced in as the body of a JSON array, so several panels can be passed as
// comma-separated objects.
QString OneDriver(const QString& panels) {
    return "[{\"name\": \"Line1\", \"panels_name\": \"Приборы\", \"panels\": [" + panels + "]}]";
}

// Only the captions of direct children are collected, in the order the tree shows them.
QStringList Texts(QTreeWidgetItem* node) {
    QStringList texts;
    for (int i = 0; i < node->childCount(); ++i)
        texts << node->child(i)->text(0);
    return texts;
}

} // namespace

class TreeControllerTest : public QObject {
    Q_OBJECT

private:
    // The platform in memory as the current core, a tree of the drivers
    // imported, the window and the controller with the tree filled.
    void Open(const QString& drivers) {
        // The drivers go into the store first, and OpenTree then builds the tree from what the
        // store holds.
        platform::ImportConfiguration(*m_store, ("{\"drivers\": " + drivers + "}").toStdString(),
                                      nullptr);
        OpenTree();
    }
    void OpenTree() {
        // The window is given the controller and the drivers folder before FillTree runs. This
        // matters because filling the tree changes the current item, and the window's signal
        // handler forwards that change to the controller.
        m_drivers = TTremloDrivers::Create();
        m_window = std::make_unique<TestConfigWindow>();
        m_controller = std::make_unique<AnsweringController>(*m_window);
        m_window->SetController(m_controller.get());
        m_window->SetDrivers(m_drivers.get());
        m_controller->FillTree();
    }
    TTremloDriver* Driver() { return static_cast<TTremloDriver*>(m_drivers->GetChild(0)); }
    TTremloPanel* Panel() {
        return static_cast<TTremloPanel*>(Driver()->PanelsFolder()->GetChild(0));
    }
    // Selects a node as the window does: Current follows, and it has a frame.
    void Select(TCustomNodeData* data) {
        m_window->TreeView()->setCurrentItem(data->TreeNode());
        QCOMPARE(m_controller->Current(), data);
        if (!data->Frame())
            data->SetFrame(new QWidget(m_window->Widget()));
    }
    QString Tree() {
        std::ostringstream out;
        // The printed store text is what savingWritesWhatTheHostShows searches through.
        platform::PrintTree(*m_store, out, std::nullopt, true);
        return QString::fromStdString(out.str());
    }

    QTemporaryDir m_dir;
    std::shared_ptr<platform::TPlatformStore> m_store;
    std::unique_ptr<TTremloDrivers> m_drivers;
    std::unique_ptr<TestConfigWindow> m_window;
    std::unique_ptr<AnsweringController> m_controller;

private slots:
    // init runs before each test, so every test gets a fresh in-memory database and a fresh
    // current core.
    void init() {
        QVERIFY(m_dir.isValid());
        qputenv("KORVATH_REGISTRY_DIR", m_dir.path().toUtf8());
        qputenv("KORVATH_HOME", m_dir.path().toUtf8());
        QVERIFY(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        platform::RegisterPlatformClasses();
        m_store = std::make_shared<platform::TPlatformStore>(platform::TDatabase::OpenMemory());
        SetCurrentCore(MakeComObject<platform::TKCore, IKCore>(m_store));
    }

    // Teardown runs in the reverse order of setup. The frame is closed while the controller and
    // window still exist, the controller goes before the window it was built on, and the core is
    // cleared before the store behind it is released.
    void cleanup() {
        if (m_controller)
            m_controller->CloseFrame();
        m_controller.reset();
        m_window.reset();
        m_drivers.reset();
        SetCurrentCore(nullptr);
        m_store.reset();
        platform::RevokePlatformClasses();
        CoUninitialize();
        com::TakeErrorText();
    }

    void deletingAsksFirst_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<int>("sensorsLeft");
        // Every row starts from a line holding 12 sensors, S0 to S11, and gives the one question
        // expected and how many sensors remain.
        QTest::newRow("line, yes") << "line" << true << "Удалить всё содержимое [L1]?" << 0;
        QTest::newRow("line, no") << "line" << false << "Удалить всё содержимое [L1]?" << 12;
        QTest::newRow("sensor") << "sensor" << true << "Удалить [S3]?" << 11;
        QTest::newRow("three list items")
            << "three" << true << "Удалить выделенные объекты [3]?" << 9;
        QTest::newRow("three, no") << "three" << false << "Удалить выделенные объекты [3]?" << 12;
    }
    void deletingAsksFirst() {
        QFETCH(QString, target);
        QFETCH(bool, answer);
        QFETCH(QString, question);
        QFETCH(int, sensorsLeft);
        Open(OneDriver(Panel7(Sensors(12))));
        TTremloSensors* line = Panel()->Line1();
        // "sensor" selects the child at index 3, which is S3. "three" keeps the line selected but
        // reports S0 to S2 as the focused list's selection.
        if (target == "line") {
            Select(line);
        } else if (target == "sensor") {
            Select(line->GetChild(3));
        } else {
            Select(line);
            m_window->listSelection = std::vector<QTreeWidgetItem*>{line->GetChild(0)->TreeNode(),
                                                                    line->GetChild(1)->TreeNode(),
                                                                    line->GetChild(2)->TreeNode()};
        }
        m_controller->answer = answer;

        m_controller->DeleteNodes(m_controller->GetCurrentListNodes());

        QCOMPARE(m_controller->questions, QStringList{question});
        QCOMPARE(line->GetChildCount(), sensorsLeft);
        QCOMPARE(line->TreeNode()->childCount(), sensorsLeft);
        QCOMPARE(int(m_store->ObjectsOfType(object_type::kSensor).size()), sensorsLeft);
        // Save becomes enabled only when something was actually deleted.
        QCOMPARE(m_window->Action("actSave")->isEnabled(), sensorsLeft != 12);
        // Deleting the line removes its contents, but the Line1 folder itself remains.
        QVERIFY(Panel()->Line1() == line); // the folder stays
    }

    void confirmIsAYesNoQuestion() {
        Open(OneDriver(Panel7("[]")));
        for (const bool yes : {true, false}) {
            QString title, text;
            // A zero-delay timer fires once the message box's modal event loop is running. It
            // checks the box and then clicks the button. A failing QVERIFY here returns only from
            // the lambda.
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(box);
                title = box->windowTitle();
                text = box->text();
                QCOMPARE(box->icon(), QMessageBox::Question);
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            });
            // The qualified call skips AnsweringController's override and reaches the base
            // Confirm, which shows the real box.
            QCOMPARE(m_controller->TCustomDeviceNode::Confirm("Удалить [P7]?"), yes);
            QCOMPARE(title, QString("Подтверждение"));
            QCOMPARE(text, QString("Удалить [P7]?"));
        }
    }

    void addNodes_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<QList<int>>("added");
        // The line already holds sensors 3 and 5. For example, "3-7" adds only the free numbers 4,
        // 6 and 7, while an empty range adds the lowest free number, 0.
        QTest::newRow("backwards") << "5-3" << QList<int>{};
        QTest::newRow("skipping used") << "3-7" << QList<int>{4, 6, 7};
        QTest::newRow("one number") << "7" << QList<int>{7};
        QTest::newRow("past the range") << "98-100" << QList<int>{};
        QTest::newRow("no range: lowest free") << "" << QList<int>{0};
    }
    void addNodes() {
        QFETCH(QString, range);
        QFETCH(QList<int>, added);
        Open(OneDriver(Panel7("[{\"number\": 3, \"name\": \"S3\"}, {\"number\": 5, \"name\": "
                              "\"S5\"}]")));
        TTremloSensors* line = Panel()->Line1();

        // The call returns the tree node of the last sensor added, or nullptr when none was added.
        QTreeWidgetItem* last = m_controller->AddNodes(line->TreeNode(), nullptr, true, range);

        QList<int> numbers;
        QStringList texts{"S3", "S5"};
        for (int i = 2; i < line->GetChildCount(); ++i) {
            numbers << line->GetChild(i)->Number();
            // New sensors are captioned with the panel number, the line number and a zero-padded
            // three-digit sensor number, so sensor 4 becomes 007.1.004.
            texts << QString("Датчик 007.1.%1").arg(numbers.back(), 3, 10, QChar('0'));
        }
        QCOMPARE(numbers, added);
        QCOMPARE(Texts(line->TreeNode()), texts);
        QCOMPARE(last,
                 added.isEmpty() ? nullptr : line->GetChild(line->GetChildCount() - 1)->TreeNode());
        QCOMPARE(int(m_store->ObjectsOfType(object_type::kSensor).size()), 2 + added.size());
        QVERIFY(m_window->Action("actSave")->isEnabled());
        // Only the call with no range makes the new node current.
        if (range.isEmpty())
            QCOMPARE(m_window->TreeView()->currentItem(), last);
    }

    void addSeveralFillsTheLowestGaps() {
        Open(OneDriver(Panel7("[]", "[]", "[{\"number\": 2, \"name\": \"Z2\"}]")));
        TTremloZones* zones = Panel()->ZonesFolder();

        // With zone 2 taken, three new zones take the lowest gaps: 1, 3 and 4.
        m_controller->AddSeveral(zones->TreeNode(), nullptr, 3);

        QCOMPARE(Texts(zones->TreeNode()),
                 (QStringList{"Z2", "Зона 007.1", "Зона 007.3", "Зона 007.4"}));
        // Once all four numbers are used there is no free number, so another AddSeveral adds
        // nothing.
        QCOMPARE(zones->FindFreeNumber(), -1);
        m_controller->AddSeveral(zones->TreeNode(), nullptr, 1); // a fifth does not come
        QCOMPARE(zones->GetChildCount(), 4);
    }

    void menuFollowsTheNode_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("del");
        QTest::addColumn<bool>("properties");
        // Each row gives the expected enabled state of add, delete and properties for one kind of
        // node.
        QTest::newRow("driver") << "driver" << false << false << false;
        QTest::newRow("panels folder") << "panels" << true << true << false;
        QTest::newRow("full zones folder") << "zones" << false << true << false;
        QTest::newRow("empty line") << "line2" << true << false << false;
        QTest::newRow("panel") << "panel" << false << true << false;
        QTest::newRow("sensor") << "sensor" << false << true << true;
        QTest::newRow("no node") << "none" << false << false << false;
    }
    void menuFollowsTheNode() {
        QFETCH(QString, node);
        QFETCH(bool, add);
        QFETCH(bool, del);
        QFETCH(bool, properties);
        // Four zones fill the zones folder, which is why that row expects adding to be off.
        const QString zones = "[{\"number\": 1, \"name\": \"Z1\"}, {\"number\": 2, \"name\": "
                              "\"Z2\"}, {\"number\": 3, \"name\": \"Z3\"}, {\"number\": 4, "
                              "\"name\": \"Z4\"}]";
        Open(OneDriver(Panel7(Sensors(1), "[]", zones)));
        const std::map<QString, TCustomNodeData*> nodes{{"driver", Driver()},
                                                        {"panels", Driver()->PanelsFolder()},
                                                        {"zones", Panel()->ZonesFolder()},
                                                        {"line2", Panel()->Line2()},
                                                        {"panel", Panel()},
                                                        {"sensor", Panel()->Line1()->GetChild(0)},
                                                        {"none", nullptr}};
        // Every item is made visible first, so any item that ends up hidden must have been hidden
        // by PrepareMenu.
        for (QAction* action : m_window->pmDrvs()->actions())
            action->setVisible(true);

        QCOMPARE(m_controller->PrepareMenu(nodes.at(node)), m_window->pmDrvs());

        QCOMPARE(m_window->Action("actAdd")->isEnabled(), add);
        QCOMPARE(m_window->Action("actDelete")->isEnabled(), del);
        QCOMPARE(m_window->Action("actProperties")->isEnabled(), properties);
        QVERIFY(!m_window->Action("actAddMultiple")->isEnabled());
        QVERIFY(!m_window->Action("actLoadFromFile")->isEnabled());
        QCOMPARE(m_window->Item("miProperties")->isVisible(), properties);
        QVERIFY(!m_window->Item("miLoadFromFile")->isVisible());
        // With no node, the visibility of the add and delete items is not checked.
        if (node != "none") {
            QCOMPARE(m_window->Item("miAddNode")->isVisible(), add);
            QCOMPARE(m_window->Item("miDeleteNode")->isVisible(), del);
            QVERIFY(!m_window->Item("miAddMultiple")->isVisible());
        }
        QCOMPARE(m_window->tbAdd()->defaultAction(), m_window->Action("actAdd"));
    }

    void buildPumpsMessagesEvery200Drivers() {
        // 450 drivers are written straight into the store, so FillTree pumps messages after 200,
        // after 400 and once more at the end.
        for (int i = 0; i < 450; ++i)
            m_store->CreateObject(std::nullopt, object_type::kDriver, i, "D" + std::to_string(i));
        OpenTree();
        QCOMPARE(m_window->pumpedAt, (std::vector<int>{200, 400, 450}));
        QTreeWidgetItem* first = m_window->TreeView()->topLevelItem(0);
        QCOMPARE(first->text(0), QString("D0"));
        QVERIFY(first->isExpanded());
        QCOMPARE(Texts(first), QStringList{"Приборы"});
    }

    void everyDriverIsSavedAtEverySave() {
        // chopped(1) strips the closing bracket from OneDriver's array, so that a second driver
        // can be appended before the array is closed again.
        Open(OneDriver(Panel7("[]")).chopped(1) + ", {\"name\": \"Line2\"}]");
        QCOMPARE(m_drivers->GetChildCount(), 2);
        auto updated = [&] {
            int count = 0;
            auto s = m_store->Database().Prepare(
                "SELECT count(*) FROM objects WHERE type = 261 AND updated_at IS NOT NULL");
            if (s.Step())
                count = s.Int32(0);
            return count;
        };
        for (int save = 1; save <= 2; ++save) {
            // updated_at is cleared before each save, so the count shows only what that one
            // SaveAll wrote. Both drivers are written each time, even though nothing was modified.
            m_store->Database().Prepare("UPDATE objects SET updated_at = NULL").Run();
            m_controller->SaveAll();
            QCOMPARE(updated(), 2);
            // Each SaveAll brings the window to the front twice.
            QCOMPARE(m_window->broughtToFront, 2 * save);
        }
    }

    void savingWritesWhatTheHostShows() {
        Open(OneDriver(Panel7(Sensors(2), "[]", "[{\"number\": 1, \"name\": \"Z1\"}]")));
        TTremloPanel* panel = Panel();
        panel->SetCaption("Прибор Север");
        // The panel is renumbered to 9 before the sensor is added. The new sensor therefore takes
        // the lowest free number, 2, and its caption carries 009.
        panel->SetNumber(9);
        panel->SetModified(true);
        auto* s0 = static_cast<TTremloSensor*>(panel->Line1()->GetChild(0));
        auto* s1 = static_cast<TTremloSensor*>(panel->Line1()->GetChild(1));
        s1->SetValue(3.25);
        s1->SetModified(true);
        auto* zone = static_cast<TTremloZone*>(panel->ZonesFolder()->GetChild(0));
        // The zone's parts are put in the order s1, s0. The printed member list may come out in
        // either order, but each member's Number property must match its position.
        zone->Parts() = {s1, s0};
        zone->SetModified(true);
        m_controller->AddNodes(panel->Line1()->TreeNode(), nullptr, false);

        m_controller->SaveAll();

        const QString tree = Tree();
        const auto id = [](TCustomNodeData* node) { return node->GetSubDeviceId(); };
        QVERIFY2(tree.contains(QString("[%1] panel (5) no. 9 \"Прибор Север\"").arg(id(panel))),
                 qPrintable(tree));
        QVERIFY2(tree.contains("sensor (6) no. 2 \"Датчик 009.1.002\""), qPrintable(tree));
        QVERIFY2(tree.contains("property \"Distance\" = 3.25 (float)"), qPrintable(tree));
        QVERIFY2(tree.contains("property \"Distance\" = 5.0 (float)"), qPrintable(tree));
        QVERIFY2(tree.contains(QString("kind 2: [%1], [%2]").arg(id(s0)).arg(id(s1))) ||
                     tree.contains(QString("kind 2: [%1], [%2]").arg(id(s1)).arg(id(s0))),
                 qPrintable(tree));
        for (const auto& [member, position] : {std::pair{s1, 0}, std::pair{s0, 1}})
            QCOMPARE(m_store->ReadProperty(id(member), platform::TPropertyScope::Object, "Number")
                         ->integer,
                     position);
        // Saving clears the modified flag of every node that was written.
        QVERIFY(!panel->Modified() && !s1->Modified() && !zone->Modified());
    }

    void movingChildrenStaysInMemory() {
        Open(OneDriver(Panel7(Sensors(2), Sensors(1, 5))));
        TTremloSensors* from = Panel()->Line1();
        TTremloSensors* to = Panel()->Line2();
        // Giving the source line a frame lets MoveChildren refresh the list. The test deletes that
        // frame itself at the end.
        from->SetFrame(new QWidget(m_window->Widget()));
        const std::int32_t fromId = from->GetSubDeviceId();

        m_controller->MoveChildren(from, to);

        QCOMPARE(from->GetChildCount(), 0);
        // Moved children are appended after the existing S5, in both the node data and the tree.
        QCOMPARE(Captions(to), (QStringList{"S5", "S0", "S1"}));
        QCOMPARE(Texts(to->TreeNode()), (QStringList{"S5", "S0", "S1"}));
        QCOMPARE(to->GetChild(1)->Parent(), to);
        QVERIFY(from->Modified() && to->Modified());
        QCOMPARE(m_window->listRefreshes, 1);
        // The move happens in memory only, so the store still lists both sensors under the old
        // line's id.
        QCOMPARE(m_store->Children(fromId).size(), std::size_t(2)); // objects keep their parent
        delete from->Frame();
        from->SetFrame(nullptr);
    }

    void closingASeveralObjectsFrameEndsTheMultiEdit() {
        Open(OneDriver(Panel7(Sensors(1))));
        TCustomNodeData* sensor = Panel()->Line1()->GetChild(0);
        Select(sensor);
        QPointer<QWidget> frame = sensor->Frame();
        // When the frame edits several objects, closing it must also clear the multi-edit list.
        m_window->frameEditsSeveral = true;

        m_controller->CloseFrame();
        QVERIFY(frame.isNull());
        QCOMPARE(sensor->Frame(), nullptr);
        QCOMPARE(m_window->multiEditCleared, 1);

        QStyleOptionViewItem option;
        option.state = QStyle::State_MouseOver;
        // Under mouse-over, a multi-edit node is drawn underlined, in black text, on a grey
        // background.
        m_controller->DrawMultiEditNode(sensor->TreeNode(), option);
        QVERIFY(option.font.underline());
        QCOMPARE(option.palette.color(QPalette::Text), QColor(Qt::black));
        QCOMPARE(option.backgroundBrush.color(), QColor(192, 192, 192));
    }

private:
    // Captions read the node data rather than the tree, so comparing them with Texts shows that
    // both agree.
    static QStringList Captions(TCustomNodeData* folder) {
        QStringList captions;
        for (TCustomNodeData* child : folder->Children())
            captions << QString::fromStdString(child->GetCaption());
        return captions;
    }
};

QTEST_MAIN(TreeControllerTest)
#include "TreeControllerTest.moc"
