// The tree controller in the real configurator window over the SQLite
// platform: building the tree, the node menu and the add menu, adding,
// deleting after a question, saving, moving, the several-objects edit.
#include <QtTest>

#include <QAbstractItemView>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <sstream>
#include <stdexcept>

#include "WindowFixture.h"
#include "configurator/PropertyFrame.h"
#include "configurator/TCustomDeviceNode.h"
#include "configurator/TremloConfig.h"
#include "configurator/frDeviceDefault.h"
#include "platform/cli/HostOutput.h"

using namespace config;

namespace {

// The Tremlo window with a way to make one deletion fail, and a record of
// the message pumps and of the calls that bring it to the front; each step
// is the window's own.
class RecordingWindow : public TFormTremloConfig {
public:
    // Counts every deletion and throws on the one whose 1-based count equals failAtDeletion. With
    // failAtDeletion at 0 nothing fails, because the count is at least 1 when compared.
    void DeleteTreeNode(QTreeWidgetItem* node) override {
        if (++deletions == failAtDeletion)
            throw std::runtime_error("the platform refused");
        TFormTremloConfig::DeleteTreeNode(node);
    }
    // Records how many top-level nodes the tree has before each pump, so a test can see how far
    // the tree was built whenever messages ran.
    void ProcessMessages() override {
        pumpedAt.push_back(TreeView()->topLevelItemCount());
        TFormTremloConfig::ProcessMessages();
    }
    // Counts the calls and still brings the window forward.
    void BringToFront() override {
        ++broughtToFront;
        TFormTremloConfig::BringToFront();
    }

    int deletions = 0;
    int failAtDeletion = 0;    // that deletion (1-based) fails
    std::vector<int> pumpedAt; // top-level tree nodes at each message pump
    int broughtToFront = 0;
};

// Builds a JSON array of count sensors numbered from first upwards, each named S plus its number.
// For example, Sensors(1, 5) gives [{"number": 5, "name": "S5"}].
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

// Wraps the panels in a one-driver array named Line1. everyDriverIsSavedAtEverySave chops its last
// bracket to append a second driver.
QString OneDriver(const QString& panels) {
    return "[{\"name\": \"Line1\", \"panels_name\": \"Приборы\", \"panels\": [" + panels + "]}]";
}

// Texts of the tree item's direct children, in tree order.
QStringList Texts(QTreeWidgetItem* node) {
    QStringList texts;
    for (int i = 0; i < node->childCount(); ++i)
        texts << node->child(i)->text(0);
    return texts;
}

// Captions of the data children in the folder's own order, so comparing them with Texts checks
// that the data and the tree agree.
QStringList Captions(TCustomNodeData* folder) {
    QStringList captions;
    for (TCustomNodeData* child : folder->Children())
        captions << QString::fromStdString(child->GetCaption());
    return captions;
}

} // namespace

class TreeControllerTest : public QObject {
    Q_OBJECT

private:
    // The drivers imported into the fixture's platform and the window
    // shown on them.
    void Open(const QString& drivers) {
        m_fx->Import(drivers.toStdString());
        OpenWindow();
    }
    void OpenWindow() {
        // The form is created as a RecordingWindow, so its overrides are already in place while
        // the tree is built; buildPumpsMessagesEvery200Drivers relies on this.
        m_window = TFmDeviceConfig::CreateForm<RecordingWindow>();
        m_window->show();
    }
    TCustomDeviceNode* Controller() { return m_window->NodeController(); }
    TTremloDriver* Driver() {
        // The casts take the first driver and its first panel to be Tremlo objects, which the JSON
        // built by OneDriver and Panel7 produces.
        return static_cast<TTremloDriver*>(m_window->DriversFolder()->GetChild(0));
    }
    TTremloPanel* Panel() {
        return static_cast<TTremloPanel*>(Driver()->PanelsFolder()->GetChild(0));
    }
    // Selecting through the tree view's current item must make the controller current on the node
    // and give the node a frame. The checks fail the test here instead of at a later step.
    void Select(TCustomNodeData* data) {
        m_window->TreeView()->setCurrentItem(data->TreeNode());
        QCOMPARE(Controller()->Current(), data);
        QVERIFY(data->Frame());
    }
    // Selects rows of the current list frame with the list focused, as a
    // click into the list would.
    void SelectInList(std::initializer_list<int> rows) {
        auto* frame = qobject_cast<TFrmDeviceDefault*>(m_window->CurrentFrame());
        QVERIFY(frame);
        QAbstractItemView* view = frame->ListView();
        // Focus needs an active window, so the test waits for activation before focusing the list.
        QApplication::setActiveWindow(m_window);
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        view->setFocus();
        QVERIFY(view->hasFocus());
        // Each row is added to the selection with Select, keeping the rows already chosen.
        for (int row : rows)
            view->selectionModel()->select(view->model()->index(row, 0),
                                           QItemSelectionModel::Select);
    }
    QString Tree() {
        std::ostringstream out;
        // Prints the whole stored tree as text. savingWritesWhatTheHostShows searches this text
        // for the saved values.
        platform::PrintTree(*m_fx->m_store, out, std::nullopt, true);
        return QString::fromStdString(out.str());
    }
    int StoredSensors() { return int(m_fx->m_store->ObjectsOfType(object_type::kSensor).size()); }
    // Compares node pointers only, so a deleted node counts as absent once its pointer has left
    // the history.
    bool InHistory(TCustomNodeData* data) {
        const auto& entries = m_window->History().Entries();
        return std::find(entries.begin(), entries.end(), data) != entries.end();
    }

    std::unique_ptr<WindowFixture> m_fx;
    RecordingWindow* m_window = nullptr;

private slots:
    // QtTest calls init before each test function and each data row, so every run gets a fresh
    // fixture.
    void init() { m_fx = std::make_unique<WindowFixture>(); }

    // The window is destroyed before the fixture it was built on is reset.
    void cleanup() {
        if (m_window)
            TFmDeviceConfig::DestroyForm(m_window);
        m_window = nullptr;
        m_fx.reset();
    }

    void deletingAsksFirst_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<int>("sensorsLeft");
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
        TCustomNodeData* s3 = line->GetChild(3);
        const std::int32_t s3Id = s3->GetSubDeviceId();
        Select(s3); // into the history, which must lose it with the node
        // For the line targets the line becomes current. For the three target, rows 0 to 2 of its
        // list are also selected, which gives the question its count of 3.
        if (target != "sensor") {
            Select(line);
            if (target == "three")
                SelectInList({0, 1, 2});
        }
        ModalWatcher watcher;
        // The watcher answers the confirmation box with Yes or No, as the row asks.
        watcher.Then(ModalWatcher::Press(answer ? QMessageBox::Yes : QMessageBox::No));

        // One call serves every row. What it removes depends on the current node and the list
        // selection set up above.
        Controller()->DeleteNodes(Controller()->GetCurrentListNodes());

        QCOMPARE(watcher.SeenBoxes().size(), std::size_t(1));
        QCOMPARE(watcher.SeenBoxes()[0].text, question);
        QCOMPARE(line->GetChildCount(), sensorsLeft);
        QCOMPARE(line->TreeNode()->childCount(), sensorsLeft);
        QCOMPARE(StoredSensors(), sensorsLeft);
        // Save is enabled exactly when something was deleted.
        QCOMPARE(m_window->actSave()->isEnabled(), sensorsLeft != 12);
        QVERIFY(Panel()->Line1() == line); // the folder stays
        // What went is out of the history, and a node is open again.
        QCOMPARE(InHistory(s3), line->FindByObjectId(s3Id) != nullptr);
        QVERIFY(m_window->CurrentFrame());
        // The frame of a node that went is closed, not left behind the new one.
        QCOMPARE(m_window->findChildren<TPropertyFrame*>().size(), qsizetype(1));
        // After the deletion, the tree's current item and the controller's current node must
        // agree.
        QCOMPARE(NodeDataOf(m_window->TreeView()->currentItem()), Controller()->Current());
    }

    // Four sensors, with the third deletion failing. S0 and S1 stay deleted, S2 and S3 remain, and
    // the exception still propagates. The window must be restored: tree updates on, no override
    // cursor, Save on, and the line current with a frame. The deleted S1 also leaves the history.
    void aFailedDeletionKeepsWhatWentAndClosesUp() {
        Open(OneDriver(Panel7(Sensors(4))));
        TTremloSensors* line = Panel()->Line1();
        Select(line->GetChild(1));
        Select(line);
        m_window->failAtDeletion = 3;
        ModalWatcher watcher;
        watcher.Then(ModalWatcher::Press(QMessageBox::Yes));

        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 Controller()->DeleteNodes(Controller()->GetCurrentListNodes()));

        QCOMPARE(Captions(line), (QStringList{"S2", "S3"}));
        QCOMPARE(StoredSensors(), 2);
        QCOMPARE(m_window->History().Entries().size(), std::size_t(2)); // the driver, the line
        QVERIFY(m_window->TreeView()->updatesEnabled());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(m_window->actSave()->isEnabled());
        QCOMPARE(Controller()->Current(), line);
        QVERIFY(m_window->CurrentFrame());
    }

    // Confirm returns true for Yes and false for No, with exactly one box per call.
    void confirmIsAYesNoQuestion() {
        Open(OneDriver(Panel7("[]")));
        for (const bool yes : {true, false}) {
            ModalWatcher watcher;
            watcher.Then(ModalWatcher::Press(yes ? QMessageBox::Yes : QMessageBox::No));
            QCOMPARE(Controller()->Confirm("Удалить [P7]?"), yes);
            QCOMPARE(watcher.SeenBoxes().size(), std::size_t(1));
            QCOMPARE(watcher.SeenBoxes()[0].title, QString("Подтверждение"));
            QCOMPARE(watcher.SeenBoxes()[0].text, QString("Удалить [P7]?"));
        }
    }

    void addNodes_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<QList<int>>("added");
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

        // Returns the last added tree item, or nullptr when nothing was added.
        QTreeWidgetItem* last = Controller()->AddNodes(line->TreeNode(), nullptr, true, range);

        QList<int> numbers;
        // The imported sensors are named S3 and S5, so any child whose caption does not start with
        // S counts as added.
        for (TCustomNodeData* child : line->Children())
            if (child->GetCaption()[0] != 'S')
                numbers << child->Number();
        std::sort(numbers.begin(), numbers.end());
        QCOMPARE(numbers, added);
        // The tree stays in number order.
        QList<int> shown;
        for (int i = 0; i < line->TreeNode()->childCount(); ++i)
            shown << NodeDataOf(line->TreeNode()->child(i))->Number();
        // The expected tree order is the added numbers together with 3 and 5, sorted; for "3-7"
        // that is 3, 4, 5, 6, 7.
        QList<int> ordered = added + QList<int>{3, 5};
        std::sort(ordered.begin(), ordered.end());
        QCOMPARE(shown, ordered);
        if (!added.isEmpty())
            QCOMPARE(NodeDataOf(last)->Number(), added.back());
        else
            QCOMPARE(last, nullptr);
        QCOMPARE(StoredSensors(), 2 + added.size());
        QVERIFY(m_window->actSave()->isEnabled());
        // With no range, the single added node also becomes the tree's current item.
        if (range.isEmpty())
            QCOMPARE(m_window->TreeView()->currentItem(), last);
    }

    // Zone 2 exists, so adding three fills 1, 3 and 4 around it in tree order. The folder is then
    // full, FindFreeNumber gives -1, and a further add does nothing.
    void addSeveralFillsTheLowestGaps() {
        Open(OneDriver(Panel7("[]", "[]", "[{\"number\": 2, \"name\": \"Z2\"}]")));
        TTremloZones* zones = Panel()->ZonesFolder();

        Controller()->AddSeveral(zones->TreeNode(), nullptr, 3);

        QCOMPARE(Texts(zones->TreeNode()),
                 (QStringList{"Зона 007.1", "Z2", "Зона 007.3", "Зона 007.4"}));
        QCOMPARE(zones->FindFreeNumber(), -1);
        Controller()->AddSeveral(zones->TreeNode(), nullptr, 1); // a fifth does not come
        QCOMPARE(zones->GetChildCount(), 4);
    }

    void menuFollowsTheNode_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("del");
        QTest::addColumn<bool>("properties");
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
        // Finds a menu item among the window's children by its object name.
        const auto item = [&](const char* name) { return m_window->findChild<QAction*>(name); };
        // Every pmDrvs item is made visible first, so the checks see what PrepareMenu hides rather
        // than a leftover state.
        for (QAction* action : m_window->pmDrvs()->actions())
            action->setVisible(true);
        QToolButton* tbAdd = m_window->tbAdd();

        // PrepareMenu returns the node menu itself, even for a null node.
        QCOMPARE(Controller()->PrepareMenu(nodes.at(node)), m_window->pmDrvs());

        QCOMPARE(m_window->actAdd()->isEnabled(), add);
        QCOMPARE(m_window->actDelete()->isEnabled(), del);
        QCOMPARE(m_window->actProperties()->isEnabled(), properties);
        QVERIFY(!m_window->actAddMultiple()->isEnabled());
        QVERIFY(!m_window->actLoadFromFile()->isEnabled());
        QCOMPARE(item("miProperties")->isVisible(), properties);
        QVERIFY(!item("miLoadFromFile")->isVisible());
        // For the null node, only the action states and the Properties and LoadFromFile items are
        // checked.
        if (node != "none") {
            QCOMPARE(item("miAddNode")->isVisible(), add);
            QCOMPARE(item("miDeleteNode")->isVisible(), del);
            QVERIFY(!item("miAddMultiple")->isVisible());
            // Without a submenu the add button stays a plain button.
            QCOMPARE(tbAdd->menu(), nullptr);
            QVERIFY(tbAdd->popupMode() != QToolButton::InstantPopup);
        }
    }

    // A submenu of pmDrvs whose items stand for actions: its add items go
    // into pmAdd and the add button opens that menu; a node that offers
    // none of them turns the button back.
    void addSubmenuFillsTheAddMenu() {
        Open(OneDriver(Panel7(Sensors(1))));
        // The submenu is parented to the window, so Qt deletes it together with the form.
        auto* submenu = new QMenu(m_window);
        // Both items are bound to window actions, while the plain action added next is not bound.
        // PrepareMenu must hide and disable that plain action.
        QAction* subAdd = m_window->AddBoundItem(submenu, "miSubAdd", m_window->actAdd());
        QAction* subDelete = m_window->AddBoundItem(submenu, "miSubDelete", m_window->actDelete());
        QAction* unbound = submenu->addAction("unbound");
        QAction* submenuItem = m_window->pmDrvs()->addMenu(submenu);
        QToolButton* tbAdd = m_window->tbAdd();

        Controller()->PrepareMenu(Panel()->Line2()); // Add offered, nothing to delete
        QVERIFY(submenuItem->isVisible() && submenuItem->isEnabled());
        QCOMPARE(m_window->pmAdd()->actions(), QList<QAction*>{m_window->actAdd()});
        QVERIFY(subAdd->isVisible());
        QVERIFY(!subDelete->isVisible());
        QVERIFY(!unbound->isVisible() && !unbound->isEnabled());
        QCOMPARE(tbAdd->menu(), m_window->pmAdd());
        QCOMPARE(tbAdd->popupMode(), QToolButton::InstantPopup);
        // While the add menu is attached the button has no default action. Once the button is
        // turned back, actAdd is its default again.
        QCOMPARE(tbAdd->defaultAction(), nullptr);

        Controller()->PrepareMenu(Driver()); // neither
        QVERIFY(!submenuItem->isVisible());
        QVERIFY(m_window->pmAdd()->actions().isEmpty());
        QCOMPARE(tbAdd->menu(), nullptr);
        QCOMPARE(tbAdd->defaultAction(), m_window->actAdd());
    }

    // 450 drivers are created directly in the store. Building the tree must pump messages with
    // 200, 400 and finally 450 top-level nodes. Earlier pumps may come first, so the check looks
    // for 200 instead of starting at the first entry.
    void buildPumpsMessagesEvery200Drivers() {
        for (int i = 0; i < 450; ++i)
            m_fx->m_store->CreateObject(std::nullopt, object_type::kDriver, i,
                                        "D" + std::to_string(i));
        OpenWindow();
        const std::vector<int>& pumped = m_window->pumpedAt;
        const auto at = std::find(pumped.begin(), pumped.end(), 200);
        // At least three entries from the one at 200 onward must exist before the slice is read.
        QVERIFY(pumped.end() - at >= 3);
        QCOMPARE(std::vector<int>(at, at + 3), (std::vector<int>{200, 400, 450}));
        QTreeWidgetItem* first = m_window->TreeView()->topLevelItem(0);
        QCOMPARE(first->text(0), QString("D0"));
        // The first driver comes expanded, with its panels folder as its only child.
        QVERIFY(first->isExpanded());
        QCOMPARE(Texts(first), QStringList{"Приборы"});
    }

    void everyDriverIsSavedAtEverySave() {
        // chopped(1) drops the closing bracket of the one-driver array, so a second driver object
        // can be appended.
        Open(OneDriver(Panel7("[]")).chopped(1) + ", {\"name\": \"Line2\"}]");
        QCOMPARE(m_window->DriversFolder()->GetChildCount(), 2);
        // Counts type 261 rows whose updated_at is set. The column is cleared before each save, so
        // the count shows only what that save wrote.
        auto updated = [&] {
            int count = 0;
            auto s = m_fx->m_store->Database().Prepare(
                "SELECT count(*) FROM objects WHERE type = 261 AND updated_at IS NOT NULL");
            if (s.Step())
                count = s.Int32(0);
            return count;
        };
        const int before = m_window->broughtToFront;
        for (int save = 1; save <= 2; ++save) {
            m_fx->m_store->Database().Prepare("UPDATE objects SET updated_at = NULL").Run();
            Controller()->SaveAll();
            QCOMPARE(updated(), 2);
            // The BringToFront count grows by 2 with each save, giving 2 after the first save and
            // 4 after the second.
            QCOMPARE(m_window->broughtToFront - before, 2 * save);
        }
    }

    // In-memory edits must reach the store on SaveAll: the panel's caption and number, one
    // sensor's value, and the zone's member order. One sensor is also added, taking number 2, the
    // lowest free after 0 and 1.
    void savingWritesWhatTheHostShows() {
        Open(OneDriver(Panel7(Sensors(2), "[]", "[{\"number\": 1, \"name\": \"Z1\"}]")));
        TTremloPanel* panel = Panel();
        panel->SetCaption("Прибор Север");
        panel->SetNumber(9);
        panel->SetModified(true);
        auto* s0 = static_cast<TTremloSensor*>(panel->Line1()->GetChild(0));
        auto* s1 = static_cast<TTremloSensor*>(panel->Line1()->GetChild(1));
        s1->SetValue(3.25);
        s1->SetModified(true);
        auto* zone = static_cast<TTremloZone*>(panel->ZonesFolder()->GetChild(0));
        // The parts are set to s1 then s0. In the store, each member's Number property must then
        // equal its position: s1 gets 0 and s0 gets 1.
        zone->Parts() = {s1, s0};
        zone->SetModified(true);
        Controller()->AddNodes(panel->Line1()->TreeNode(), nullptr, false);

        Controller()->SaveAll();

        const QString tree = Tree();
        const auto id = [](TCustomNodeData* node) { return node->GetSubDeviceId(); };
        QVERIFY2(tree.contains(QString("[%1] panel (5) no. 9 \"Прибор Север\"").arg(id(panel))),
                 qPrintable(tree));
        QVERIFY2(tree.contains("sensor (6) no. 2 \"Датчик 009.1.002\""), qPrintable(tree));
        QVERIFY2(tree.contains("property \"Distance\" = 3.25 (float)"), qPrintable(tree));
        QVERIFY2(tree.contains("property \"Distance\" = 5.0 (float)"), qPrintable(tree));
        // Either order of the kind 2 list is accepted; the members' positions are checked through
        // their Number property below.
        QVERIFY2(tree.contains(QString("kind 2: [%1], [%2]").arg(id(s0)).arg(id(s1))) ||
                     tree.contains(QString("kind 2: [%1], [%2]").arg(id(s1)).arg(id(s0))),
                 qPrintable(tree));
        for (const auto& [member, position] : {std::pair{s1, 0}, std::pair{s0, 1}})
            QCOMPARE(
                m_fx->m_store->ReadProperty(id(member), platform::TPropertyScope::Object, "Number")
                    ->integer,
                position);
        // Saving clears the modified flags of everything edited.
        QVERIFY(!panel->Modified() && !s1->Modified() && !zone->Modified());
    }

    void movingChildrenStaysInMemory() {
        Open(OneDriver(Panel7(Sensors(2), Sensors(1, 5))));
        TTremloSensors* from = Panel()->Line1();
        TTremloSensors* to = Panel()->Line2();
        Select(from);
        auto* list = qobject_cast<TFrmDeviceDefault*>(m_window->CurrentFrame());
        QVERIFY(list);
        QCOMPARE(list->Model()->rowCount(), 2);
        const std::int32_t fromId = from->GetSubDeviceId();

        Controller()->MoveChildren(from, to);

        QCOMPARE(from->GetChildCount(), 0);
        QCOMPARE(Captions(to), (QStringList{"S5", "S0", "S1"}));
        QCOMPARE(Texts(to->TreeNode()), (QStringList{"S5", "S0", "S1"}));
        QCOMPARE(to->GetChild(1)->Parent(), to);
        QVERIFY(from->Modified() && to->Modified());
        QCOMPARE(list->Model()->rowCount(), 0);                           // the open list follows
        QCOMPARE(m_fx->m_store->Children(fromId).size(), std::size_t(2)); // objects stay
    }

    // Properties on two selected sensors opens a multi-edit frame. CloseFrame must destroy that
    // frame, which the QPointer shows by becoming null, detach it from the line, and clear the
    // multi-edit list.
    void closingASeveralObjectsFrameEndsTheMultiEdit() {
        Open(OneDriver(Panel7(Sensors(2))));
        TTremloSensors* line = Panel()->Line1();
        Select(line);
        SelectInList({0, 1});
        m_window->actPropertiesExecute();
        QVERIFY(m_window->CurrentFrame() && m_window->CurrentFrame()->MultiEdit());
        QVERIFY(m_window->MultiEditList());
        QPointer<QWidget> frame = m_window->CurrentFrame();

        Controller()->CloseFrame();
        QVERIFY(frame.isNull());
        QCOMPARE(line->Frame(), nullptr);
        QCOMPARE(m_window->MultiEditList(), nullptr);

        // After the multi-edit has ended, a hovered node is drawn with underlined black text on a
        // grey background.
        QStyleOptionViewItem option;
        option.state = QStyle::State_MouseOver;
        Controller()->DrawMultiEditNode(line->GetChild(0)->TreeNode(), option);
        QVERIFY(option.font.underline());
        QCOMPARE(option.palette.color(QPalette::Text), QColor(Qt::black));
        QCOMPARE(option.backgroundBrush.color(), QColor(192, 192, 192));
    }
};

WINDOW_TEST_MAIN(TreeControllerTest)
#include "TreeControllerTest.moc"
