/*
 * Reads the running host's health report and renders it two ways: as a JSON summary for the page
 * and as metrics in the Prometheus text format. RunningHostReport turns every failure into an
 * empty optional. Both renderers take that optional, so a missing report shows as "host": false or
 * korvath_host_up 0 rather than as an error. MetricsText writes each family's HELP and TYPE lines
 * once through Family, then that family's series for every line. Label values go through Label and
 * numbers through Number. The last-journal-id family is queried from the database on every call,
 * whether a host reports or not.
 */
#include "platform/web/HostReport.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cli/HostStatus.h"

namespace platform::web {

using nlohmann::json;

namespace {

// A label value with backslash, quote and line feed escaped.
std::string Label(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Backslash and quote get a backslash in front and are then copied. A line feed instead
        // becomes the two characters \n, so a sample never spans two lines. Example: a"b becomes
        // a\"b.
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

void Family(std::ostream& out, const char* name, const char* type, const char* help) {
    // Example: name korvath_host_up with type gauge gives "# HELP korvath_host_up ..." then "#
    // TYPE korvath_host_up gauge".
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}

std::string LineLabels(const TLineReport& line) {
    // Labels without braces, so callers can append more, e.g. line="East",id="7".
    return "line=\"" + Label(line.name) + "\",id=\"" + std::to_string(line.objectId) + '"';
}

// A number as Prometheus' own clients write it: the shortest text that reads
// back the same value, plain from 0.0001 up to a million (le="0.005",
// le="60"), with an exponent beyond.
std::string Number(double value) {
    const double size = std::fabs(value);
    // Zero takes the fixed branch, so it prints as 0 and not in exponent form. 0.005 prints as
    // 0.005; 2e6 goes to scientific as 2e+06.
    const auto format = value == 0.0 || (size >= 1e-4 && size < 1e6) ? std::chars_format::fixed
                                                                     : std::chars_format::scientific;
    // Fixed form is only chosen below a million, so the text stays far below 64 bytes.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, format);
    return std::string(text, result.ptr);
}

// One histogram's series: cumulative _bucket{le=...} up to +Inf, _sum, _count.
// labels: the series' own labels, "" for none.
void HistogramSeries(std::ostream& out, const std::string& name, const std::string& labels,
                     const THistogram& histogram) {
    // Puts a comma after the series' own labels so le can follow them. With no labels it is empty,
    // giving {le="..."}.
    const std::string prefix = labels.empty() ? "" : labels + ",";
    // The i-th cumulative entry is written for the i-th bound. The last entry serves both as the
    // +Inf bucket and as _count, so those two always agree.
    const std::vector<std::uint64_t> cumulative = histogram.Cumulative();
    for (std::size_t i = 0; i < histogram.Bounds().size(); ++i)
        out << name << "_bucket{" << prefix << "le=\"" << Number(histogram.Bounds()[i]) << "\"} "
            << cumulative[i] << '\n';
    out << name << "_bucket{" << prefix << "le=\"+Inf\"} " << cumulative.back() << '\n';
    // Without labels, _sum and _count get no braces at all.
    const std::string braces = labels.empty() ? "" : "{" + labels + "}";
    out << name << "_sum" << braces << ' ' << Number(histogram.Sum()) << '\n';
    out << name << "_count" << braces << ' ' << cumulative.back() << '\n';
}

} // namespace

// The report is read from the store's database file for the pid of the host the store names as
// running.
std::optional<THostHealth> RunningHostReport(TPlatformStore& store) {
    try {
        const auto host = store.RunningHost();
        if (!host)
            return std::nullopt;
        return ReadRunningHostsReport(store.Database().Path(), host->pid);
    } catch (const std::exception&) {
        // Any exception, from the lookup or the read, gives the same result as no host.
        return std::nullopt; // unknown, as status takes it
    }
}

// Each line becomes an object keyed by its objectId. The panels map is keyed by the panel address
// written as decimal text, because JSON object keys must be strings.
json HealthJson(const std::optional<THostHealth>& report) {
    json lines = json::array();
    if (report)
        for (const TLineReport& line : report->lines) {
            json panels = json::object();
            for (const TPanelReport& panel : line.panels)
                panels[std::to_string(panel.address)] = PanelHealthName(panel.health);
            lines.push_back({{"id", line.objectId},
                             {"running", line.running},
                             {"port", PortHealthName(line.portHealth)},
                             {"passes", line.passes},
                             {"panels", std::move(panels)}});
        }
    // With no report, "lines" is an empty array and "host" is false.
    return {{"host", report.has_value()}, {"lines", std::move(lines)}};
}

// Only korvath_host_up and korvath_journal_last_id are written when there is no report; every
// per-line and journal family needs one.
std::string MetricsText(TPlatformStore& store, const std::optional<THostHealth>& report) {
    std::ostringstream out;
    Family(out, "korvath_host_up", "gauge", "Whether a host runs and reports on its lines.");
    out << "korvath_host_up " << (report ? 1 : 0) << '\n';
    if (report) {
        Family(out, "korvath_line_port_up", "gauge",
               "Whether the line's serial port is open (1) or not (0).");
        for (const TLineReport& line : report->lines)
            out << "korvath_line_port_up{" << LineLabels(line) << "} "
                << (line.portHealth == TPortHealth::Open ? 1 : 0) << '\n';
        Family(out, "korvath_line_passes_total", "counter",
               "Polling passes the line has completed.");
        for (const TLineReport& line : report->lines)
            out << "korvath_line_passes_total{line=\"" << Label(line.name) << "\",id=\""
                << line.objectId << "\"} " << line.passes << '\n';
        Family(out, "korvath_line_panels", "gauge", "The line's panels by whether they answer.");
        for (const TLineReport& line : report->lines) {
            // Any health other than Answering or Offline counts as unknown. Example: panels
            // Answering, Answering, Offline give 2, 1 and 0.
            int answering = 0, offline = 0, unknown = 0;
            for (const TPanelReport& panel : line.panels)
                (panel.health == TPanelHealth::Answering  ? answering
                 : panel.health == TPanelHealth::Offline ? offline
                                                          : unknown)++;
            // All three states are written for every line, even at zero, so a state's series does
            // not vanish when no panel is in it.
            for (const auto& [state, count] :
                 {std::pair{"answering", answering}, {"offline", offline}, {"unknown", unknown}})
                out << "korvath_line_panels{line=\"" << Label(line.name) << "\",id=\""
                    << line.objectId << "\",state=\"" << state << "\"} " << count << '\n';
        }
        Family(out, "korvath_line_pass_seconds", "histogram",
               "How long the line's polling passes took.");
        // A line without pass times gets no series here, though the family's HELP and TYPE lines
        // are still written.
        for (const TLineReport& line : report->lines)
            if (line.passTimes)
                HistogramSeries(out, "korvath_line_pass_seconds", LineLabels(line),
                                *line.passTimes);
        Family(out, "korvath_line_silences_total", "counter",
               "Polls of the line's panels without a reply taken.");
        // Only lines that are both diagnosable and running get a silences series.
        for (const TLineReport& line : report->lines)
            if (line.diagnosable && line.running)
                out << "korvath_line_silences_total{" << LineLabels(line) << "} "
                    << line.silences << '\n';
        Family(out, "korvath_line_rejected_replies_total", "counter",
               "Replies the line rejected, by cause.");
        // One series per cause in the line's rejected map, each with a cause label.
        for (const TLineReport& line : report->lines)
            for (const auto& [cause, count] : line.rejected)
                out << "korvath_line_rejected_replies_total{" << LineLabels(line) << ",cause=\""
                    << Label(cause) << "\"} " << count << '\n';
        // Journal families appear only when the report carries journal figures. Each latency
        // histogram appears only when it is present.
        if (report->journal) {
            Family(out, "korvath_journal_rows_total", "counter",
                   "Journal rows (events, shown states, resets) the host has written.");
            out << "korvath_journal_rows_total " << report->journal->rows << '\n';
            if (report->journal->writeLatency) {
                Family(out, "korvath_journal_write_seconds", "histogram",
                       "From the journal being asked to the row committed.");
                HistogramSeries(out, "korvath_journal_write_seconds", "",
                                *report->journal->writeLatency);
            }
            if (report->journal->alarmLatency) {
                Family(out, "korvath_alarm_to_journal_seconds", "histogram",
                       "From the driver's time of an alarm to its journal row committed.");
                HistogramSeries(out, "korvath_alarm_to_journal_seconds", "",
                                *report->journal->alarmLatency);
            }
            Family(out, "korvath_journal_backlog", "gauge",
                   "Journal writes waiting for the database.");
            out << "korvath_journal_backlog " << report->journal->waiting << '\n';
            Family(out, "korvath_journal_dropped_total", "counter",
                   "Journal writes lost past the backlog's limit.");
            out << "korvath_journal_dropped_total " << report->journal->dropped << '\n';
        }
    }
    // coalesce turns the max of an empty events table into 0. A step that yields no row also
    // prints 0.
    auto newest = store.Database().Prepare("SELECT coalesce(max(id), 0) FROM events");
    Family(out, "korvath_journal_last_id", "counter",
           "The newest journal row's id (rows written so far).");
    out << "korvath_journal_last_id " << (newest.Step() ? newest.Int64(0) : 0) << '\n';
    return out.str();
}

} // namespace platform::web
