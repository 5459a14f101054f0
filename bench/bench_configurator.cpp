// Time to open the configurator on a full line: 255 panels with 100 named
// sensors on each of their two lines and four zones each, imported into the
// SQLite platform (a database file, as korvath-host keeps it). Timed from
// creating the window (which reads the node-data tree) to the window shown
// with its tree filled and its first node open, on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise. Reported, not asserted.
//
//   bench_configurator [--panels N] [--runs K] [--help]
#include <QApplication>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "BenchArgs.h"
#include "BenchDriver.h"
#include "configurator/TremloConfig.h"

using bench::Clock;

int main(int argc, char** argv) {
    int panels = 255;
    int runs = 3;
    bench::ArgParser args(argv[0]);
    args.Integer("--panels", "N", &panels, 1, 255);
    args.Integer("--runs", "K", &runs, 1, INT_MAX);
    if (const std::optional<int> exitCode = args.ParseMain(argc, argv))
        return *exitCode;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    bench::ScratchDir scratch("bench_configurator");
    if (!scratch.Valid())
        return 1;
    bench::TDriverBench platform(scratch.Path(), false);
    if (!platform.Ready())
        return 1;
    if (platform.Import(bench::NamedLineJson(panels, 5)) == 0)
        return 1;

    std::vector<double> times;
    std::vector<double> cpuTimes;
    std::vector<double> readTimes;
    int nodes = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const std::clock_t cpuStart = std::clock();
        TFmDeviceConfig* window = TFmDeviceConfig::CreateForm<TFormTremloConfig>();
        const auto created = Clock::now();
        window->show();
        readTimes.push_back(std::chrono::duration<double, std::milli>(created - start).count());
        QCoreApplication::processEvents();
        const auto shown = Clock::now();
        cpuTimes.push_back(1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
        times.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
        nodes = 0;
        for (QTreeWidgetItemIterator it(window->TreeView()); *it; ++it)
            ++nodes;
        TFmDeviceConfig::DestroyForm(window);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    std::sort(readTimes.begin(), readTimes.end());
    bench::PrintInfo(readTimes[readTimes.size() / 2], "ms",
                     "of which reading the node data (window created), median");
    bench::PrintInfo(cpuTimes[cpuTimes.size() / 2], "ms", "CPU time of the opening, median");
    bench::PrintInfo(nodes, "nodes", "tree nodes shown");
    bench::PrintFigure(times[times.size() / 2], 2000.0, "ms",
                       "open the configurator on " + std::to_string(panels) +
                           " panels x 200 sensors, median of " + std::to_string(runs));
    return 0;
}
