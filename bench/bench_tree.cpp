// The configurator's tree of a full line: 255 panels with 100 named sensors
// on each of their two lines and four zones of fifty members each (about
// 52,000 objects), on the SQLite platform (a database file, as korvath-host
// keeps it). Timed: building the node data from the platform
// (TTremloDrivers::Create), putting them into the window's tree (FillTree),
// and saving the whole tree with every node modified (SaveAll): once as
// read, which writes nothing the database holds already, and once with
// every node renamed, which writes each object's row. Reported, not
// asserted.
//
// --db URI: the platform on a PostgreSQL server, in a schema of its own.
//
//   bench_tree [--panels N] [--runs K] [--memory] [--db URI] [--help]
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BenchArgs.h"
#include "BenchDriver.h"
#include "config/TremloNodes.h"
#include "configurator/TCustomDeviceNode.h"

namespace {

using bench::Clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The window's components, bare: what the controller needs to fill and save.
class BenchWindow final : public IDeviceConfigWindow {
public:
    explicit BenchWindow(config::TDrvsNodeData* drivers) : m_drivers(drivers) {
        for (QAction** action :
             {&m_actAdd, &m_actAddMultiple, &m_actDelete, &m_actProperties, &m_actLoadFromFile,
              &m_actSave, &m_miProperties, &m_miLoadFromFile})
            *action = new QAction(&m_widget);
    }
    QWidget* Widget() override { return &m_widget; }
    config::TDrvsNodeData* DriversFolder() override { return m_drivers; }
    QTreeWidget* TreeView() override { return &m_tree; }
    QMenu* pmDrvs() override { return &m_pmDrvs; }
    QMenu* pmAdd() override { return &m_pmAdd; }
    QToolButton* tbAdd() override { return &m_tbAdd; }
    QAction* actAdd() override { return m_actAdd; }
    QAction* actAddMultiple() override { return m_actAddMultiple; }
    QAction* actDelete() override { return m_actDelete; }
    QAction* actProperties() override { return m_actProperties; }
    QAction* actLoadFromFile() override { return m_actLoadFromFile; }
    QAction* actSave() override { return m_actSave; }
    QAction* miProperties() override { return m_miProperties; }
    QAction* miLoadFromFile() override { return m_miLoadFromFile; }
    QAction* BoundAction(QAction*) override { return nullptr; }
    QIcon TreeImage(int) override { return {}; }
    QObject* FindComponent(const QString&) override { return nullptr; }
    void DeleteTreeNode(QTreeWidgetItem*) override {}
    void TreeViewChange(QTreeWidgetItem*) override {}
    void ProcessMessages() override { QCoreApplication::processEvents(); }
    void BringToFront() override {}
    std::optional<std::vector<QTreeWidgetItem*>> FocusedListSelection() override { return {}; }
    bool FrameEditsSeveral(QWidget*) override { return false; }
    void RefreshListFrame(QWidget*) override {}
    void ClearMultiEditList() override {}

private:
    config::TDrvsNodeData* m_drivers;
    QWidget m_widget;
    QTreeWidget m_tree;
    QMenu m_pmDrvs, m_pmAdd;
    QToolButton m_tbAdd;
    QAction *m_actAdd, *m_actAddMultiple, *m_actDelete, *m_actProperties, *m_actLoadFromFile,
        *m_actSave, *m_miProperties, *m_miLoadFromFile;
};

// Wall and CPU time of the one thread that does all the work: on a loaded
// machine the CPU time shows what the wall time would be alone.
struct Phase {
    std::vector<double> wall, cpu;
    void Time(const std::function<void()>& work) {
        const auto start = Clock::now();
        const std::uint64_t cpuStart = bench::OwnThreadCpuNs();
        work();
        cpu.push_back(double(bench::OwnThreadCpuNs() - cpuStart) / 1e6);
        wall.push_back(bench::MsSince(start));
    }
};

std::size_t MarkModified(config::TCustomNodeData* node) {
    std::size_t count = 1;
    node->SetModified(true);
    for (config::TCustomNodeData* child : node->Children())
        count += MarkModified(child);
    return count;
}

// Gives every node below the root a new caption (the object's name it
// saves) and marks it modified.
void RenameAll(config::TCustomNodeData* node, const std::string& suffix) {
    for (config::TCustomNodeData* child : node->Children()) {
        child->SetCaption(child->GetCaption() + suffix);
        child->SetModified(true);
        RenameAll(child, suffix);
    }
}

} // namespace

int main(int argc, char** argv) {
    int panels = 255, runs = 5;
    bool memory = false;
    bench::ArgParser args(argv[0]);
    args.Integer("--panels", "N", &panels, 1, 255);
    args.Integer("--runs", "K", &runs, 1, INT_MAX);
    args.Flag("--memory", &memory);
    std::string server;
    args.ServerUri("--db", &server);
    if (const std::optional<int> exitCode = args.ParseMain(argc, argv))
        return *exitCode;
    if (memory && !server.empty())
        return args.Fail("--memory and --db name two databases");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    bench::ScratchDir scratch("bench-tree");
    if (!scratch.Valid())
        return 1;
    bench::TDriverBench driver(scratch.Path(), memory, true, server);
    if (!driver.Ready())
        return 1;
    auto t0 = Clock::now();
    if (!driver.Import(bench::NamedLineJson(panels, 2.5)))
        return 1;
    std::printf("import of %d named panels: %.0f ms\n", panels, bench::MsSince(t0));
    const std::string whereText = driver.Where();
    const char* where = whereText.c_str();

    Phase build, fill, save, rename;
    std::size_t nodes = 0;
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<config::TTremloDrivers> drivers;
        build.Time([&] { drivers = config::TTremloDrivers::Create(); });

        BenchWindow window(drivers.get());
        TCustomDeviceNode controller(window);
        fill.Time([&] {
            window.TreeView()->setUpdatesEnabled(false);
            controller.FillTree();
            window.TreeView()->setUpdatesEnabled(true);
        });

        nodes = MarkModified(drivers.get()) - 1;
        try {
            save.Time([&] { controller.SaveAll(); });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "save failed: %s\n", e.what());
            return 1;
        }
        RenameAll(drivers.get(), " #" + std::to_string(run + 1));
        try {
            rename.Time([&] { controller.SaveAll(); });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "save of the renamed nodes failed: %s\n", e.what());
            return 1;
        }
        std::printf("run %d: build %.1f ms (CPU %.1f), fill %.1f ms (CPU %.1f), save %.1f ms "
                    "(CPU %.1f), save renamed %.1f ms (CPU %.1f)\n",
                    run + 1, build.wall.back(), build.cpu.back(), fill.wall.back(), fill.cpu.back(),
                    save.wall.back(), save.cpu.back(), rename.wall.back(), rename.cpu.back());
    }
    std::printf("node data: %zu\n", nodes);
    const std::string tree = std::to_string(panels) + " panels x 200 sensors x 4 zones, " +
                             std::to_string(nodes) + " nodes";
    const std::string of = ", " + std::string(where) + ", median of " + std::to_string(runs);
    bench::PrintFigure(Median(build.wall), 2000.0, "ms",
                       "node data of " + tree + " read from the platform" + of);
    bench::PrintInfo(Median(build.cpu), "ms", "same, CPU time");
    bench::PrintFigure(Median(save.wall), 2000.0, "ms", "saving every node of the same" + of);
    bench::PrintInfo(Median(save.cpu), "ms", "same, CPU time");
    bench::PrintFigure(Median(rename.wall), 2000.0, "ms",
                       "saving every node of the same, each renamed" + of);
    bench::PrintInfo(Median(rename.cpu), "ms", "same, CPU time");
    bench::PrintFigure(Median(fill.wall), 2000.0, "ms",
                       "the window's tree filled with the same (no platform calls)" + of);
    return 0;
}
