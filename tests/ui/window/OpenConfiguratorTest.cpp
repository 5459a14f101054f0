// Opening the configurator through command 0 of a network driver, under the
// platform's configuration lock, as the platform does.
#include <QtTest>

#include "WindowFixture.h"
#include "com/Bstr.h"
#include "configurator/ExecuteConfigurator.h"
#include "configurator/OpenConfigurator.h"
#include "configurator/TremloConfig.h"
#include "host/ConfiguratorCommand.h"
#include "host/TremloNet.h"

namespace {

// The platform's core with a shell that cannot be reached: a platform
// failure once the configurator has taken the lock.
class TShellLessCore final : public ComObject<IKCore, IKLockSource> {
public:
    // The wrapped core is kept, and every call except GetShell is forwarded to it unchanged.
    explicit TShellLessCore(ComPtr<IKCore> core) : m_core(std::move(core)) {}
    HRESULT GetDatabaseLink(IKDatabaseLink** link) override {
        return m_core->GetDatabaseLink(link);
    }
    HRESULT GetObjectDirectory(IKObjectDirectory** directory) override {
        return m_core->GetObjectDirectory(directory);
    }
    // GetShell always fails and leaves its out parameter untouched, so the configurator hits an
    // interface failure as soon as it needs the shell.
    HRESULT GetShell(IKShell**) override { return E_FAIL; }
    HRESULT GetEventJournal(IKEventJournal** journal) override {
        return m_core->GetEventJournal(journal);
    }
    HRESULT GetLockManager(IKLockManager** manager) override {
        // The lock manager comes from the wrapped core's IKLockSource side, so locking still runs
        // through the real platform while the shell is missing.
        return m_core.As<IKLockSource>()->GetLockManager(manager);
    }

private:
    ComPtr<IKCore> m_core;
};

// Command 0 of a network driver. The window comes from the configurator
// linked into this test, which the test can inspect, unless the installed
// library is asked for.
enum class Configurator { LinkedIn, Library };
// Installs the entry that the driver's command uses to reach the configurator, then runs command 0
// with the given parameter on a new TTremloNet bound to the fixture's driver class. Returns the
// command's result, or 99 if ExecuteCommand itself fails, so a failed call cannot pass as an
// answer of 0 or -1.
std::int16_t Command0(WindowFixture& fx, std::int32_t parameter,
                      Configurator configurator = Configurator::LinkedIn) {
    // A null entry selects the installed library. Otherwise a lambda calls the linked-in
    // OpenConfigurator with the device class and context and ignores the core argument.
    if (configurator == Configurator::Library)
        UseConfiguratorEntry(nullptr);
    else
        UseConfiguratorEntry(
            [](IKCore*, IKCustomDeviceClass* deviceClass, std::int32_t context) noexcept {
                return OpenConfigurator(ComPtr<IKCustomDeviceClass>(deviceClass), context);
            });
    auto net = MakeComObject<TTremloNet, IKNetDriver>();
    net->Init(0, 0, fx.m_driverClass.Get());
    // Starts at 7, a value no test expects, so a successful command that never writes its result
    // shows up as a mismatch.
    std::int16_t result = 7;
    if (FAILED(net->ExecuteCommand(0, 0, parameter, 0, 0, 0, &result)))
        return 99;
    // Done runs only after a successful command, because the early return skips it.
    net->Done();
    return result;
}

// Probes lock 261 by trying to take it. If that works, the lock was free and is given back at
// once, so the probe leaves the store as it found it.
bool LockFree(WindowFixture& fx) {
    const auto lock = fx.m_store->AcquireLock(261);
    if (lock.ok)
        fx.m_store->ReleaseLock(lock.lockId);
    return lock.ok;
}

} // namespace

class OpenConfiguratorTest : public QObject {
    Q_OBJECT
private slots:
    // The test itself holds the lock, so command 0 must show one warning box, still answer 0, and
    // leave the lock taken.
    void refusedLockWarnsAndKeepsTheLock() {
        WindowFixture fx;
        fx.Import(kDemoDrivers);
        const auto held = fx.m_store->AcquireLock(261);
        QVERIFY(held.ok);
        ModalWatcher watcher;
        QCOMPARE(Command0(fx, 0), std::int16_t(0));
        QCOMPARE(watcher.SeenBoxes().size(), std::size_t(1));
        QCOMPARE(watcher.SeenBoxes()[0].className, QString("QMessageBox"));
        QCOMPARE(watcher.SeenBoxes()[0].title, QString("Внимание"));
        QVERIFY2(watcher.SeenBoxes()[0].text.startsWith(
                     "Конфигурация драйвера уже открыта для изменения:\nLock 261 is held by"),
                 qPrintable(watcher.SeenBoxes()[0].text));
        QVERIFY(!LockFree(fx)); // not released by the configurator
        // In English the whole sentence of the driver's own is English.
        UseLanguage("en");
        QCOMPARE(Command0(fx, 0), std::int16_t(0));
        // Resetting the language to nullptr returns later steps to the default language, which the
        // first box's texts were compared in.
        UseLanguage(nullptr);
        QCOMPARE(watcher.SeenBoxes().size(), std::size_t(2));
        QCOMPARE(watcher.SeenBoxes()[1].title, QString("Warning"));
        QVERIFY(watcher.SeenBoxes()[1].text.startsWith(
            "The driver's configuration is already open for editing:\n"));
        // Released by hand so the fixture ends with no lock held.
        fx.m_store->ReleaseLock(held.lockId);
    }

    // With the shell-less core installed, the configurator shows the interface-error box, answers
    // 0, gives the lock back and leaves no application main window.
    void platformFailureShowsTheErrorAndReleasesTheLock() {
        WindowFixture fx;
        fx.m_driverClass->SetCore(MakeComObject<TShellLessCore, IKCore>(fx.m_core).Get());
        ModalWatcher watcher;
        QCOMPARE(Command0(fx, 0), std::int16_t(0));
        QCOMPARE(watcher.SeenBoxes().size(), std::size_t(1));
        QCOMPARE(watcher.SeenBoxes()[0].title, QString("Ошибка!"));
        QCOMPARE(watcher.SeenBoxes()[0].text,
                 QString("Интерфейсная ошибка при запуске конфигуратора"));
        QVERIFY(LockFree(fx));
        QCOMPARE(ApplicationMainWindow(), std::uintptr_t(0));
    }

    // With the database closed, ExecuteConfigurator is called directly, without the network
    // driver, and must warn and return 0 with only the warning box shown.
    void noDatabaseWarnsAndShowsNoWindow() {
        WindowFixture fx;
        fx.m_store->Database().Close();
        ModalWatcher watcher;
        QCOMPARE(ExecuteConfigurator(fx.m_driverClass, &TremloConfigWindowClass, 0, 0),
                 std::int16_t(0));
        QCOMPARE(watcher.SeenBoxes().size(), std::size_t(1));
        QCOMPARE(watcher.SeenBoxes()[0].title, QString("Внимание!"));
        QCOMPARE(watcher.SeenBoxes()[0].text, QString("Отсутствует связь с базой данных"));
    }

    // Parameter 1 makes command 0 answer 0 without any box and without leaving the lock taken.
    void parameterOneOpensNothing() {
        WindowFixture fx;
        ModalWatcher watcher;
        QCOMPARE(Command0(fx, 1), std::int16_t(0));
        QVERIFY(watcher.SeenBoxes().empty());
        QVERIFY(LockFree(fx));
    }

    // The watcher's callback reads the shown window's title and first tree node and then closes
    // the window, after which the command answers -1. Afterwards the shell's modal counter must
    // have changed twice and ended at 0, the current config window must be cleared, and no save
    // may be recorded.
    void shownWindowAnswersMinusOneAndReleasesTheLock() {
        WindowFixture fx;
        fx.Import(kDemoDrivers);
        ModalWatcher watcher;
        QString title;
        QString topNode;
        watcher.Then([&](QWidget* window) {
            title = window->windowTitle();
            topNode = window->findChild<QTreeWidget*>("TreeView")->topLevelItem(0)->text(0);
            window->close();
        });
        QCOMPARE(Command0(fx, 0), std::int16_t(-1));
        QCOMPARE(watcher.SeenBoxes().size(), std::size_t(1));
        QCOMPARE(watcher.SeenBoxes()[0].className, QString("TFormTremloConfig"));
        QCOMPARE(title, QString("Конфигуратор драйвера \"Tremlo\""));
        QCOMPARE(topNode, QString("Line1"));
        QVERIFY(LockFree(fx));
        // The fixture's core is cast to the platform's TKCore to read its shell counters.
        auto* core = static_cast<platform::TKCore*>(fx.m_core.Get());
        QCOMPARE(core->Shell().modalChanges.load(), 2);
        QCOMPARE(core->Shell().modal.load(), std::int16_t(0));
        QCOMPARE(CurrentConfigWindow(), nullptr);
        QCOMPARE(fx.m_store->LastConfigSaveId(), std::int64_t(0)); // nothing saved
    }

    // The library the driver loads has its own copy of the process-wide
    // core; the window it shows must still read the platform's tree.
    void theLibrarysWindowShowsTheDriversTree() {
        WindowFixture fx;
        fx.Import(kDemoDrivers);
        ModalWatcher watcher;
        QString topNode;
        int topChildren = -1;
        // The tree is checked to exist and be non-empty before it is read, so a window with an
        // empty tree fails the comparisons below instead of crashing.
        watcher.Then([&](QWidget* window) {
            if (auto* tree = window->findChild<QTreeWidget*>("TreeView");
                tree && tree->topLevelItemCount() > 0) {
                topNode = tree->topLevelItem(0)->text(0);
                topChildren = tree->topLevelItem(0)->childCount();
            }
            window->close();
        });
        QCOMPARE(Command0(fx, 0, Configurator::Library), std::int16_t(-1));
        QCOMPARE(watcher.SeenBoxes().size(), std::size_t(1));
        QCOMPARE(topNode, QString("Line1"));
        QVERIFY(topChildren > 0);
        QVERIFY(LockFree(fx));
    }

    // Context 42, set on the driver class, must come back in the single save notice that the
    // platform records when the window saves.
    void saveInTheWindowTellsThePlatform() {
        WindowFixture fx;
        fx.Import(kDemoDrivers);
        fx.m_driverClass->SetConfigContext(42);
        ModalWatcher watcher;
        watcher.Then([](QWidget* widget) {
            auto* window = qobject_cast<TFmDeviceConfig*>(widget);
            QTreeWidgetItem* zones = WindowFixture::FindNode(window->TreeView(), "Список зон");
            window->TreeView()->setCurrentItem(zones); // one zone number left: no dialog
            // Add, Save and Close run in this order inside the modal callback. The zone count of 4
            // checked below reflects the one added zone.
            window->actAdd()->trigger();
            window->actSave()->trigger();
            window->actClose()->trigger();
        });
        QCOMPARE(Command0(fx, 0), std::int16_t(-1));
        const auto notices = fx.m_store->ConfigSavesAfter(0);
        QCOMPARE(notices.size(), std::size_t(1));
        QCOMPARE(notices[0].context, 42);
        QVERIFY(notices[0].saved);
        QCOMPARE(fx.m_store->ObjectsOfType(config::object_type::kZone).size(), std::size_t(4));
    }
};

WINDOW_TEST_MAIN(OpenConfiguratorTest)
#include "OpenConfiguratorTest.moc"
