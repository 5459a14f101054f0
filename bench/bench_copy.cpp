// The running host's local copy of its configuration, for a full line: the
// time to read the driver object's subtree and write the copy (after each
// load and reload, on the host's thread), its size, the time to read it
// back (a start while the server is away), and a walk of the line through a
// store whose server cannot be reached, answered from the copy (each
// object's row, children, both property bags and links: what Load asks).
// Reported, not asserted.
//
// --db URI: the configuration on a PostgreSQL server, in a schema of its own.
//
//   bench_copy [--panels N] [--runs K] [--db URI] [--help]
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "BenchArgs.h"
#include "BenchDriver.h"
#include "platform/store/ConfigurationCopy.h"

namespace {

using bench::Clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Every object below the driver object and what Load reads of it; answers
// how many objects.
int Walk(platform::TPlatformStore& store, std::int32_t id) {
    int objects = 1;
    store.GetObject(id);
    store.Properties(id, platform::TPropertyScope::Object);
    store.Properties(id, platform::TPropertyScope::State);
    store.LinksOf(id, std::nullopt);
    for (const std::int32_t child : store.Children(id))
        objects += Walk(store, child);
    return objects;
}

} // namespace

int main(int argc, char** argv) {
    int panels = 255, runs = 3;
    bench::ArgParser args(argv[0]);
    args.Integer("--panels", "N", &panels, 1, 255);
    args.Integer("--runs", "K", &runs, 1, INT_MAX);
    std::string server;
    args.ServerUri("--db", &server);
    if (const std::optional<int> exitCode = args.ParseMain(argc, argv))
        return *exitCode;

    bench::ScratchDir scratch("bench-copy");
    if (!scratch.Valid())
        return 1;
    bench::TDriverBench driver(scratch.Path(), false, true, server);
    if (!driver.Ready())
        return 1;
    const std::int32_t driverId =
        driver.Import(bench::LineConfigJson(panels, scratch.Path() + "/no-such-device", 115200));
    if (driverId == 0)
        return 1;
    const std::string where = driver.Where();
    const std::string path = scratch.Path() + "/copy.configuration";

    std::vector<double> writes, reads, walks;
    int objects = 0;
    for (int run = 0; run < runs; ++run) {
        auto t0 = Clock::now();
        platform::SaveConfigurationCopy(path,
                                        driver.Store().ReadConfigurationCopy({driverId}).Content());
        writes.push_back(bench::MsSince(t0));

        t0 = Clock::now();
        auto copy = std::make_shared<const platform::TConfigurationCopy>(
            *platform::LoadConfigurationCopy(path));
        reads.push_back(bench::MsSince(t0));

        // A server that is not there: every read fails at once and the copy
        // answers.
        platform::TPlatformStore away(
            platform::TDatabase::OpenUnreachable("postgresql:///none?host=" + scratch.Path()));
        away.AnswerFromCopy(copy);
        t0 = Clock::now();
        objects = Walk(away, driverId);
        walks.push_back(bench::MsSince(t0));
    }
    struct stat st {};
    ::stat(path.c_str(), &st);
    std::printf("copy: %d panels, %d objects, %s; the file %.1f MB\n", panels, objects,
                where.c_str(), double(st.st_size) / 1e6);
    bench::PrintInfo(Median(writes), "ms",
                     "the copy read from the database and written (temporary file, fsync, "
                     "rename), median of " +
                         std::to_string(runs));
    bench::PrintInfo(Median(reads), "ms",
                     "the copy read back and indexed, median of " + std::to_string(runs));
    bench::PrintInfo(Median(walks), "ms",
                     "every object's row, children, property bags and links answered from the "
                     "copy with the server away, median of " +
                         std::to_string(runs));
    return 0;
}
