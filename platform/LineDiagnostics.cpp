/*
 * Serves both sides of diag. On the host, LineDiagnosticsJson reads one instance's ITremloLineDiag
 * into JSON Lines. On the asking side, ShowLineDiagnostics queues one "diag" request per live
 * host, polls each for its answer, joins the texts and prints them as they are or through
 * LineDiagnosticsTable. The table parser reads back exactly the keys LineDiagnosticsJson writes,
 * so a key renamed in one must be renamed in the other.
 */
#include "platform/LineDiagnostics.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>
#include <thread>
#include <variant>
#include <vector>

#include "com/ComPtr.h"
#include "com/ErrorInfo.h"
#include "host/TremloLineDiag.h"
#include "platform/DateTime.h"
#include "platform/cli/HostOutput.h"
#include "platform/store/HostRegistry.h"
#include "platform/store/MachineName.h"

namespace platform {

namespace {

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Maps the driver's port state code to a name; codes outside 0 to 2 print "unknown".
const char* PortStateName(std::int32_t state) {
    switch (state) {
    case 0:
        return "not serving";
    case 1:
        return "open";
    case 2:
        return "down";
    default:
        return "unknown";
    }
}

// Only codes 1 to 3 have names; 0 and anything else print "unknown".
const char* LinkName(std::int32_t state) {
    switch (state) {
    case 1:
        return "not yet known";
    case 2:
        return "offline";
    case 3:
        return "answering";
    default:
        return "unknown";
    }
}

// Microseconds as milliseconds with three decimals; null for "none yet".
ordered_json Milliseconds(std::int64_t us) {
    // A negative value means no measurement yet; e.g. 1534 µs gives 1.534.
    if (us < 0)
        return nullptr;
    return double(us) / 1000.0;
}

// Null prints "-"; e.g. 1.534 with the default one decimal prints "1.5".
std::string Fixed(const ordered_json& ms, int decimals = 1) {
    if (ms.is_null())
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, ms.get<double>());
    return text;
}

std::string Padded(const std::string& text, std::size_t width, bool right = true) {
    // Text is never cut: a cell wider than its column pushes the later cells of that row to the
    // right.
    if (text.size() >= width)
        return text;
    const std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

// Counts come back as JSON numbers and are printed as decimal integers.
std::string Count(const ordered_json& value) {
    return std::to_string(value.get<std::uint64_t>());
}

} // namespace

std::string LineDiagnosticsJson(std::int32_t driverObjectId, const std::string& name,
                                IUnknown* instance) {
    ComPtr<ITremloLineDiag> diag = ComPtr<IUnknown>(instance).As<ITremloLineDiag>();
    // An instance without the interface gives empty text, which the caller treats as offering no
    // diagnostics.
    if (!diag)
        return {};
    TTremloLineInfo line;
    OleCheck(diag->GetLineInfo(&line));
    std::int32_t count = 0;
    // The first call, with no buffer, only learns the count; the second fills at most
    // panels.size() entries and reports the driver's count again.
    OleCheck(diag->GetPanelInfo(0, nullptr, &count));
    // A negative count is clamped to zero panels.
    std::vector<TTremloPanelInfo> panels(std::size_t(std::max(count, 0)));
    OleCheck(diag->GetPanelInfo(std::int32_t(panels.size()), panels.data(), &count));
    // A Reload between the two calls may have changed the count.
    panels.resize(std::min(panels.size(), std::size_t(std::max(count, 0))));

    std::string text;
    ordered_json out;
    out["type"] = "line";
    out["driver_object"] = driverObjectId;
    out["name"] = name;
    out["port"] = line.PortNumber;
    out["port_state"] = PortStateName(line.PortState);
    out["passes"] = line.Passes;
    // A negative age means no pass yet and becomes null, so the table leaves out the last-pass
    // part.
    out["last_pass_age_ms"] =
        line.LastPassAgeMs < 0 ? ordered_json() : ordered_json(line.LastPassAgeMs);
    // A date-time of zero or less means no pass has ended yet.
    out["last_pass_at"] = line.LastPassEnded <= 0
                              ? ordered_json()
                              : ordered_json(FormatLocalDateTime(line.LastPassEnded));
    out["last_pass_ms"] = Milliseconds(line.LastPassUs);
    out["slowest_pass_ms"] = Milliseconds(line.SlowestPassUs);
    out["bytes_in"] = line.BytesIn;
    out["bytes_out"] = line.BytesOut;
    out["port_losses"] = line.PortLosses;
    out["port_down_s"] = line.PortDownS;
    // This counts panels after the resize; the table uses it to choose between a header and "no
    // panels".
    out["panels"] = panels.size();
    // The replace handler turns invalid UTF-8 in the object's name into replacement characters
    // instead of raising; the panel rows below carry only numbers and fixed names.
    text += out.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    for (const TTremloPanelInfo& panel : panels) {
        ordered_json p;
        p["type"] = "panel";
        p["driver_object"] = driverObjectId;
        p["address"] = panel.Address;
        p["link"] = LinkName(panel.LinkState);
        p["replies"] = panel.Replies;
        p["silences"] = panel.Silences;
        p["bad_check_sum"] = panel.BadCheckSum;
        p["bad_length"] = panel.BadLength;
        p["bad_code"] = panel.BadCode;
        p["foreign_address"] = panel.ForeignAddress;
        p["late_bytes"] = panel.LateBytes;
        p["last_round_trip_ms"] = Milliseconds(panel.LastRoundTripUs);
        p["worst_round_trip_ms"] = Milliseconds(panel.WorstRoundTripUs);
        text += p.dump() + "\n";
    }
    return text;
}

std::string LineDiagnosticsTable(const std::string& jsonLines) {
    std::ostringstream out;
    std::istringstream in(jsonLines);
    static const std::vector<std::pair<const char*, std::size_t>> kColumns{
        {"Panel", 5},       {"Link", 13},       {"Replies", 9},  {"Silences", 9},
        {"Bad sum", 8},     {"Bad length", 11}, {"Bad code", 9}, {"Foreign", 8},
        {"Late bytes", 11}, {"RTT ms", 8},      {"Worst ms", 9}};
    // Each line is parsed on its own and blank lines are skipped, so the concatenated answers of
    // several hosts read as one stream.
    for (std::string text; std::getline(in, text);) {
        if (text.empty())
            continue;
        const ordered_json row = ordered_json::parse(text);
        // A "line" object prints its summary and the column header; the "panel" rows after it
        // belong to it until the next "line" object.
        if (row.at("type") == "line") {
            out << "Driver object [" << row.at("driver_object").get<std::int32_t>() << "] "
                << QuotedText(row.at("name").get<std::string>()) << ": port "
                << row.at("port").get<std::int32_t>() << ' '
                << row.at("port_state").get<std::string>() << ", " << Count(row.at("passes"))
                << " passes";
            // The age is kept in milliseconds and shown in seconds; e.g. 2500 prints "2.5 s ago".
            if (!row.at("last_pass_age_ms").is_null())
                out << ", the last "
                    << Fixed(double(row.at("last_pass_age_ms").get<std::int64_t>()) / 1000.0)
                    << " s ago, " << Fixed(row.at("last_pass_ms")) << " ms (slowest "
                    << Fixed(row.at("slowest_pass_ms")) << " ms)";
            out << "; bytes in " << Count(row.at("bytes_in")) << ", out "
                << Count(row.at("bytes_out")) << "; port lost " << Count(row.at("port_losses"))
                << " times, down " << Count(row.at("port_down_s")) << " s\n";
            // A line without panels gets no header row.
            if (row.at("panels").get<std::size_t>() == 0) {
                out << "  no panels\n";
                continue;
            }
            out << ' ';
            // Every column is right-aligned except Link, which is left-aligned like its cells.
            for (const auto& [title, width] : kColumns)
                out << ' ' << Padded(title, width, std::string(title) != "Link");
            out << '\n';
            continue;
        }
        // The order of these cells must match kColumns, since each cell is padded to the width at
        // its own index.
        const std::vector<std::string> cells{std::to_string(row.at("address").get<std::int32_t>()),
                                             row.at("link").get<std::string>(),
                                             Count(row.at("replies")),
                                             Count(row.at("silences")),
                                             Count(row.at("bad_check_sum")),
                                             Count(row.at("bad_length")),
                                             Count(row.at("bad_code")),
                                             Count(row.at("foreign_address")),
                                             Count(row.at("late_bytes")),
                                             Fixed(row.at("last_round_trip_ms")),
                                             Fixed(row.at("worst_round_trip_ms"))};
        out << ' ';
        for (std::size_t i = 0; i < cells.size(); ++i)
            out << ' ' << Padded(cells[i], kColumns[i].second, i != 1);
        out << '\n';
    }
    return out.str();
}

namespace {

// Whether the host of the machine is still there to answer.
bool MachineServed(TPlatformStore& store, const std::string& machine) {
    // Wall time, since the registry rows are written by other processes.
    const double now = WallSeconds();
    // The first row for the machine decides; a machine without a row counts as unserved.
    for (const THostRow& row : THostRegistry(store.Database()).All())
        if (row.machine == machine)
            return THostRegistry::Alive(row, now);
    return false;
}

// Waits for the answer to one machine's request: its text, or the exit
// code after saying on err why there is none.
std::variant<std::string, int> AwaitDiagnostics(TPlatformStore& store, std::int64_t id,
                                                const std::string& machine,
                                                Clock::time_point deadline,
                                                std::chrono::milliseconds timeout,
                                                std::ostream& err) {
    // The registry is read at most every 500 ms, not on every 20 ms poll.
    auto nextLivenessCheck = Clock::now() + std::chrono::milliseconds(500);
    for (;;) {
        const auto request = store.FindRequest(id);
        if (!request) {
            err << "korvath-host: the request was removed before it was answered" << std::endl;
            return kDiagFailed;
        }
        if (request->status == "done")
            return request->message.value_or("");
        if (request->status == "failed") {
            err << "korvath-host: " << request->message.value_or("the request failed") << std::endl;
            return kDiagFailed;
        }
        const auto now = Clock::now();
        const bool pending = request->status == "pending";
        if (now >= nextLivenessCheck) {
            nextLivenessCheck = now + std::chrono::milliseconds(500);
            // When the host is gone, a request it never took is withdrawn and no-host is reported.
            // If the withdrawal fails, the host took it meanwhile, so the loop keeps waiting for
            // its answer.
            if (!MachineServed(store, machine) &&
                !(pending && !store.WithdrawRequest(id, "no host"))) {
                err << "korvath-host: the running host of machine " << QuotedText(machine)
                    << " stopped before it answered" << std::endl;
                return kDiagNoHost;
            }
        }
        // At the deadline, a pending request that cannot be withdrawn has just been taken, so the
        // loop goes on and checks it again after the next poll.
        if (now >= deadline) {
            if (!pending || store.WithdrawRequest(id, "the sender stopped waiting")) {
                err << "korvath-host: the running host of machine " << QuotedText(machine)
                    << " did not answer within " << double(timeout.count()) / 1000.0 << " s"
                    << std::endl;
                return kDiagFailed;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

int ShowLineDiagnostics(TPlatformStore& store, bool json, std::chrono::milliseconds timeout,
                        std::ostream& out, std::ostream& err) {
    // Every machine's host is asked at once, each for its own lines.
    std::vector<std::pair<std::string, std::int64_t>> asked;
    // All requests are queued before any wait, so the hosts work at the same time, and a single
    // deadline bounds the whole wait by timeout rather than by timeout per machine.
    const double now = WallSeconds();
    for (const THostRow& row : THostRegistry(store.Database()).All())
        if (THostRegistry::Alive(row, now))
            asked.emplace_back(row.machine, store.QueueRequest("diag", 0, 0, row.machine));
    if (asked.empty()) {
        err << "korvath-host: no running host serves this database (start one with "
               "'korvath-host run')"
            << std::endl;
        return kDiagNoHost;
    }
    const auto deadline = Clock::now() + timeout;
    std::string text;
    int failure = kDiagShown;
    for (const auto& [machine, id] : asked) {
        auto answer = AwaitDiagnostics(store, id, machine, deadline, timeout, err);
        // The first failure code is kept; e.g. no host from one machine and then a failure from
        // another gives kDiagNoHost.
        if (const int* code = std::get_if<int>(&answer))
            failure = failure == kDiagShown ? *code : failure;
        else
            text += std::get<std::string>(answer);
    }
    if (text.empty()) {
        // Every host answered, but each with empty text: none of their instances offers the
        // interface.
        if (failure == kDiagShown) {
            err << "korvath-host: no running driver offers line diagnostics" << std::endl;
            return kDiagFailed;
        }
        return failure;
    }
    // Whatever text came is printed even when some machine failed; the exit code still reports
    // that failure.
    out << (json ? text : LineDiagnosticsTable(text)) << std::flush;
    // A failed write to out, such as a closed pipe, also ends as kDiagFailed.
    if (!out)
        return kDiagFailed;
    return failure;
}

} // namespace platform
