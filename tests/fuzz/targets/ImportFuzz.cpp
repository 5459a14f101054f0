// Fuzz target: the JSON import of korvath-host into an in-memory database,
// each input in a transaction that is rolled back.
//
// Invariants:
// - bad input is refused with TImportError and nothing else;
// - a refused import leaves nothing behind: no object, no port-map entry;
// - an accepted import exports without warnings, and its export imports
//   into a new database and exports again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodeNames.h"
#include "platform/store/Database.h"
#include "platform/cli/ImportExport.h"
#include "platform/store/PlatformStore.h"
#include "platform/PortMap.h"

namespace {

using platform::TPlatformStore;

// The port map as the import writes it, kept in memory.
class TMemoryPortMap final : public platform::TPortMap {
public:
    std::optional<std::string> Device(std::int32_t port) override {
        const auto it = m_ports.find(port);
        return it == m_ports.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void SetDevice(std::int32_t port, const std::optional<std::string>& device) override {
        if (device)
            m_ports[port] = *device;
        else
            m_ports.erase(port);
    }
    std::map<std::int32_t, std::string> All() override { return m_ports; }

private:
    std::map<std::int32_t, std::string> m_ports;
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "import invariant broken: %s\n", what.c_str());
    std::abort();
}

struct TImported {
    explicit TImported(TPlatformStore& target) : store(target) {}
    TPlatformStore& store;
    TMemoryPortMap portMap;
    std::optional<platform::TImportSummary> summary; // none when refused
    std::string refusal;
};

// Two databases made once: the import goes into the first, the import of
// its export into the second. Each input's work is rolled back.
TPlatformStore& Store(int which) {
    static TPlatformStore* const stores[2] = {
        new TPlatformStore(platform::TDatabase::OpenMemory()),
        new TPlatformStore(platform::TDatabase::OpenMemory())};
    return *stores[which];
}

void Import(TImported& imported, const std::string& text) {
    try {
        imported.summary = platform::ImportConfiguration(imported.store, text, &imported.portMap);
    } catch (const platform::TImportError& e) {
        imported.refusal = e.what();
    } catch (const std::exception& e) {
        Fail(std::string("bad input raised something other than TImportError: ") + e.what());
    }
}

std::string Export(TImported& imported) {
    std::vector<std::string> warnings;
    const auto description =
        platform::ExportConfiguration(imported.store, &imported.portMap, &warnings);
    if (!warnings.empty())
        Fail("an imported configuration exports with a warning: " + warnings.front());
    return description.dump(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TImported first(Store(0));
    TPlatformStore& store = first.store;
    // The import's own transaction nests in this one as a savepoint; ids
    // (AUTOINCREMENT) roll back with it, so every input starts alike.
    platform::TTransaction undoFirst(store.Database());
    Import(first, text);

    if (!first.summary) {
        if (first.refusal.empty())
            Fail("a refusal without a message");
        if (!store.AllObjects().empty())
            Fail("a refused import left objects behind: " + first.refusal);
        if (!first.portMap.All().empty())
            Fail("a refused import left port-map entries behind: " + first.refusal);
        return 0;
    }

    const auto drivers = store.ObjectsOfType(platform::types::kDriver);
    if (std::int32_t(drivers.size()) != first.summary->drivers ||
        std::int32_t(store.AllObjects().size()) != first.summary->objects)
        Fail("the summary does not count what was made");

    const std::string exported = Export(first);
    TImported second(Store(1));
    platform::TTransaction undoSecond(second.store.Database());
    Import(second, exported);
    if (!second.summary)
        Fail("the export of an import is refused: " + second.refusal + "\n" + exported);
    const std::string again = Export(second);
    if (again != exported)
        Fail("export, import, export changed the description:\n" + exported + "\n---\n" + again);
    if (second.portMap.All() != first.portMap.All())
        Fail("export and import changed the port map");
    return 0;
}
