// Opening the running host's store: the database as every command opens it,
// or, with the server away, the server not yet reached and the host's local
// copy of its configuration (DriverHost.h, OpenHostStore).
#include "platform/DriverHost.h"

#include "platform/DateTime.h"
#include "platform/cli/HostOutput.h"
#include "platform/store/SqlDialect.h"
#include "platform/store/StartupWait.h"

namespace platform {

namespace {

std::shared_ptr<TPlatformStore> OpenExisting(const std::string& databasePath) {
    return std::make_shared<TPlatformStore>(
        TDatabase::Open(databasePath, TDatabase::OpenMode::Existing));
}

// The copy a host of the machine may start from: one holding driver objects
// assigned to it. Without a lease no other host can be kept off an object
// assigned to no machine, so those wait for the server.
std::shared_ptr<const TConfigurationCopy>
CopyToStartFrom(const std::string& copyPath, const std::string& machine, std::ostream& err) {
    std::optional<TConfigurationCopy> copy;
    try {
        copy = LoadConfigurationCopy(copyPath);
    } catch (const std::exception& e) {
        err << "korvath-host: warning: " << e.what() << std::endl;
        return nullptr;
    }
    if (!copy)
        return nullptr;
    if (copy->DriversAssignedTo(machine).empty()) {
        err << "korvath-host: the local copy of the configuration of "
            << FormatLocalDateTime(copy->Content().writtenAt)
            << " holds no driver object assigned to machine " << QuotedText(machine)
            << "; only those are started without the server" << std::endl;
        return nullptr;
    }
    return std::make_shared<const TConfigurationCopy>(std::move(*copy));
}

} // namespace

std::optional<THostStore> OpenHostStore(const std::string& databasePath, const std::string& machine,
                                        const std::string& copyPath, const std::atomic<bool>& stop,
                                        std::ostream& err) {
    try {
        return THostStore{OpenExisting(databasePath), nullptr};
    } catch (const TDatabaseError& e) {
        if (!e.CannotWriteNow() || !IsPostgresUri(databasePath) || copyPath.empty())
            throw;
        if (auto copy = CopyToStartFrom(copyPath, machine, err)) {
            auto store = std::make_shared<TPlatformStore>(TDatabase::OpenUnreachable(databasePath));
            store->AnswerFromCopy(copy);
            return THostStore{std::move(store), std::move(copy)};
        }
    }
    const auto opened = RetryWhileTheDatabaseCannotWrite(
        "opening the database", [&] { return OpenExisting(databasePath); }, stop, err);
    if (!opened)
        return std::nullopt;
    return THostStore{*opened, nullptr};
}

} // namespace platform
