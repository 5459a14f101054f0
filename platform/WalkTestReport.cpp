/*
 * Builds the walk test reports from one TWalkTestRecord: an ordered JSON object, an A4-printable
 * HTML page, a plain-text report, a short progress status and a one-line-per-test list. Every
 * sensor is first classed by OutcomeOf, and the counts, colours, codes and lists all derive from
 * that one call. LineGroups splits the sensors by panel and line, and the JSON and HTML both walk
 * those groups, the HTML drawing each group with LinePicture. The language picks one TTexts table,
 * whose strings are written as they stand, while names, notes and users from the record go through
 * Escape in HTML.
 */
#include "platform/WalkTestReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/DateTime.h"
#include "platform/cli/HostOutput.h"

namespace platform {

namespace {

using nlohmann::ordered_json;

// Every text a reader sees, in each language.
struct TTexts {
    // Written into the HTML lang attribute of the page.
    const char* lang;
    const char* title;
    const char* driver;
    const char* panels;
    const char* allPanels;
    const char* ranBy;
    const char* started;
    const char* stopped;
    const char* stillRunning;
    const char* duration;
    const char* note;
    const char* summary; // triggered, in scope
    const char* neverTriggered;
    const char* inFault;
    const char* panelOffline;
    const char* triggered;
    const char* panel;
    const char* line;
    const char* sensor;
    const char* name;
    const char* zone;
    const char* alongZone;
    const char* times;
    const char* first;
    const char* last;
    const char* lineLength;
    const char* notToScale;
    const char* everyoneTriggered;
    const char* lastTriggered;
    const char* noneYet;
    const char* metres;
    const char* hours;
    const char* minutes;
    const char* seconds;
    const char* noWalkTests;
    const char* running;
    const char* legend;
};

// The table is filled by position, so each string must sit at the same place as its field in
// TTexts; one missing or moved string shifts every text after it.
constexpr TTexts kRussian = {
    "ru",
    "Проверка обходом",
    "Драйвер",
    "Приборы",
    "все",
    "Проводил",
    "Начата",
    "Закончена",
    "идёт",
    "Длительность",
    "Примечание",
    "Сработали %d из %d датчиков",
    "Ни разу не сработали",
    "Неисправны",
    "Прибор не на связи",
    "Сработал",
    "Прибор",
    "Линия",
    "Датчик",
    "Название",
    "Зона",
    "м от начала зоны",
    "Срабатываний",
    "Первое",
    "Последнее",
    "Длина линии",
    "не в масштабе: расстояния между датчиками не заданы",
    "Все датчики сработали.",
    "Последние сработавшие",
    "пока ни один",
    "м",
    "ч",
    "мин",
    "с",
    "Проверок обходом нет.",
    "идёт",
    "зелёный: сработал; красный: ни разу не сработал; оранжевый: неисправен; серый: прибор не "
    "на связи",
};

constexpr TTexts kEnglish = {
    "en",
    "Walk test",
    "Driver",
    "Panels",
    "all",
    "Run by",
    "Started",
    "Stopped",
    "running",
    "Duration",
    "Note",
    "%d of %d sensors triggered",
    "Never triggered",
    "In fault",
    "Panel offline",
    "Triggered",
    "Panel",
    "Line",
    "Sensor",
    "Name",
    "Zone",
    "m from the zone's start",
    "Triggers",
    "First",
    "Last",
    "Line length",
    "not to scale: the sensors have no distances",
    "Every sensor triggered.",
    "Last triggered",
    "none yet",
    "m",
    "h",
    "min",
    "s",
    "No walk tests.",
    "running",
    "green: triggered; red: never triggered; orange: in fault; grey: panel offline",
};

// Any language other than Russian gets the English texts.
const TTexts& TextsOf(TReportLanguage language) {
    return language == TReportLanguage::Russian ? kRussian : kEnglish;
}

// Fills a TTexts pattern with two integers, such as the summary's triggered and in-scope counts:
// "%d of %d sensors triggered" with 7 and 9 gives "7 of 9 sensors triggered". Longer output is cut
// to the 159 characters the buffer holds.
std::string Format(const char* pattern, int a, int b) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// One decimal place, so 12.345 reads "12.3" and 40 reads "40.0".
std::string Metres(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// To the second, for people.
std::string When(double dateTime) {
    // Keeps the first 19 characters of the local date-time text, the length taken as "to the
    // second".
    return FormatLocalDateTime(dateTime).substr(0, 19);
}

// Platform date-times are counted in days, hence the 86400: a start and stop half a day apart give
// 43200 seconds. A running test is measured to now, and a negative span (now before the start)
// reads as zero.
double DurationSeconds(const TWalkTestRow& test, double now) {
    return std::max(0.0, (test.stoppedAt.value_or(now) - test.startedAt) * 86400.0);
}

std::string DurationText(double seconds, const TTexts& t) {
    // Rounds to whole seconds first, so 59.6 s becomes 60 and shows as "1 min 0 s".
    const long total = std::lround(seconds);
    std::ostringstream out;
    // Hours and minutes are shown only once reached: 3725 s gives "1 h 2 min 5 s", 125 s gives "2
    // min 5 s", 45 s gives "45 s". Once hours show, minutes always follow, even at zero.
    if (total >= 3600)
        out << total / 3600 << ' ' << t.hours << ' ';
    if (total >= 60)
        out << total / 60 % 60 << ' ' << t.minutes << ' ';
    out << total % 60 << ' ' << t.seconds;
    return out.str();
}

std::string PanelsText(const TWalkTestRow& test, const TTexts& t) {
    // A test with no panels listed covered every panel.
    if (test.panels.empty())
        return t.allPanels;
    std::string text;
    // Joins the numbers with commas in the order stored, such as "3, 5, 12"; numbers need no
    // escaping.
    for (std::int32_t number : test.panels)
        text += (text.empty() ? "" : ", ") + std::to_string(number);
    return text;
}

// Replaces the five characters that could end HTML text or a quoted attribute value; every other
// byte, including UTF-8 sequences, is copied unchanged.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The codes go into the JSON "outcome" field.
const char* OutcomeCode(TSensorOutcome outcome) {
    switch (outcome) {
    case TSensorOutcome::Triggered:
        return "triggered";
    case TSensorOutcome::PanelOffline:
        return "panel_offline";
    case TSensorOutcome::Fault:
        return "fault";
    case TSensorOutcome::NeverTriggered:
        // Never-triggered leaves the switch so it shares the final return with any value outside
        // the four cases.
        break;
    }
    return "never_triggered";
}

// The colours of the dots in LinePicture, in the order the legend text names them; any value
// outside the four cases gets the never-triggered colour.
const char* OutcomeColour(TSensorOutcome outcome) {
    switch (outcome) {
    case TSensorOutcome::Triggered:
        return "#2e7d32";
    case TSensorOutcome::PanelOffline:
        return "#8a8a8a";
    case TSensorOutcome::Fault:
        return "#ef6c00";
    case TSensorOutcome::NeverTriggered:
        break;
    }
    return "#c62828";
}

// The sensors of one panel's line, in number order.
struct TLineGroup {
    std::int32_t panel = 0;
    std::int32_t line = 0;
    std::vector<const TWalkTestSensor*> sensors;
    // The position of the group's last sensor stands for the line's length; it is 0 for an empty
    // group, and LinePicture treats 0 as "not to scale".
    double Length() const { return sensors.empty() ? 0.0 : sensors.back()->position; }
};

std::vector<TLineGroup> LineGroups(const TWalkTestRecord& record) {
    // Keyed by the pair (panel, line), so the groups come out sorted by panel and then by line,
    // whatever order the record has.
    std::map<std::pair<std::int32_t, std::int32_t>, TLineGroup> groups;
    for (const TWalkTestSensor& sensor : record.sensors) {
        TLineGroup& group = groups[{sensor.panelNumber, sensor.line}];
        group.panel = sensor.panelNumber;
        group.line = sensor.line;
        // The group keeps pointers into record.sensors, so the record must outlive the groups and
        // must not change meanwhile; within a group, sensors keep the record's order.
        group.sensors.push_back(&sensor);
    }
    std::vector<TLineGroup> result;
    // The map is not used after this, so its groups are moved out rather than copied.
    for (auto& [key, group] : groups)
        result.push_back(std::move(group));
    return result;
}

// Linear search by panel number; nullptr when the record has no such panel, and OutcomeOf then
// does not treat the sensor as offline.
const TWalkTestPanel* PanelOf(const TWalkTestRecord& record, std::int32_t number) {
    for (const TWalkTestPanel& panel : record.panels)
        if (panel.number == number)
            return &panel;
    return nullptr;
}

// Each sensor adds to exactly one count, so the four counts add up to record.sensors.size().
struct TCounts {
    int triggered = 0;
    int offline = 0;
    int fault = 0;
    int never = 0;
};

TCounts CountOutcomes(const TWalkTestRecord& record) {
    TCounts counts;
    for (const TWalkTestSensor& sensor : record.sensors) {
        switch (OutcomeOf(sensor, record)) {
        case TSensorOutcome::Triggered:
            ++counts.triggered;
            break;
        case TSensorOutcome::PanelOffline:
            ++counts.offline;
            break;
        case TSensorOutcome::Fault:
            ++counts.fault;
            break;
        case TSensorOutcome::NeverTriggered:
            ++counts.never;
            break;
        }
    }
    return counts;
}

// A step for the scale's ticks: 1, 2 or 5 times a power of ten, about a
// tenth of the length.
double TickStep(double length) {
    // Example: a length of 37 m gives rough 3.7 and power 1, and 1 and 2 fall short, so the step
    // is 5 m. A length of 120 m gives rough 12 and power 10, so the step is 20 m.
    const double rough = length / 10.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0})
        if (factor * power >= rough)
            return factor * power;
    // Reached when rough lies between 5 and 10 times the power: a length of 70 m gives rough 7, so
    // the step is 10 m.
    return 10.0 * power;
}

// One sensor line to scale: the line from its start to its last sensor,
// every sensor a dot in its outcome's colour with its number below.
std::string LinePicture(const TLineGroup& group, const TWalkTestRecord& record, const TTexts& t) {
    constexpr double kWidth = 680.0, kLeft = 20.0, kRight = 660.0, kAxis = 34.0;
    const double length = group.Length();
    // Without positions, every sensor sits at 0 and the line has no length, so the sensors are
    // spread evenly instead and no scale is drawn.
    const bool toScale = length > 0.0;
    const std::size_t count = group.sensors.size();
    // To scale, x maps a position on 0..length onto 20..660: position 25 on a 100 m line gives 20
    // + 0.25 * 640 = 180. Otherwise three sensors sit at 20, 340 and 660, and a lone sensor sits
    // at 340.
    const auto xOf = [&](std::size_t index) {
        if (toScale)
            return kLeft + group.sensors[index]->position / length * (kRight - kLeft);
        return count > 1 ? kLeft + double(index) / double(count - 1) * (kRight - kLeft)
                         : (kLeft + kRight) / 2.0;
    };
    std::ostringstream svg;
    svg << "<svg class=\"line\" viewBox=\"0 0 " << kWidth
        << " 80\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\">\n";
    svg << "<line x1=\"" << kLeft << "\" y1=\"" << kAxis << "\" x2=\"" << kRight << "\" y2=\""
        << kAxis << "\" stroke=\"#444\" stroke-width=\"2\"/>\n";
    if (toScale) {
        const double step = TickStep(length);
        // The small tolerance keeps the last tick when repeated additions land just above the
        // length: a 100 m line with 10 m steps still gets its tick at 100 m, 11 ticks in all.
        for (double at = 0.0; at <= length + step * 1e-6; at += step) {
            const double x = kLeft + at / length * (kRight - kLeft);
            svg << "<line x1=\"" << x << "\" y1=\"64\" x2=\"" << x
                << "\" y2=\"69\" stroke=\"#888\"/><text x=\"" << x
                << "\" y=\"78\" font-size=\"8\" text-anchor=\"middle\" fill=\"#555\">"
                << Metres(at).c_str() << ' ' << t.metres << "</text>\n";
        }
        // The scale's baseline runs through the tick marks (y 64 to 69), below the sensor axis at
        // y 34.
        svg << "<line x1=\"" << kLeft << "\" y1=\"66\" x2=\"" << kRight
            << "\" y2=\"66\" stroke=\"#888\"/>\n";
    }
    for (std::size_t i = 0; i < count; ++i) {
        const TWalkTestSensor& sensor = *group.sensors[i];
        const TSensorOutcome outcome = OutcomeOf(sensor, record);
        const double x = xOf(i);
        svg << "<circle cx=\"" << x << "\" cy=\"" << kAxis << "\" r=\"6\" fill=\""
            << OutcomeColour(outcome) << "\"><title>" << Escape(sensor.name)
            << "</title></circle><text x=\"" << x << "\" y=\"" << kAxis - 10
            << "\" font-size=\"9\" text-anchor=\"middle\">" << sensor.number << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

// The @page rule and the break-inside rules on .block keep each line picture and each sensor list
// whole on an A4 page. The print media rule drops the screen width limit, and the colour classes
// match the outcome colours.
const char* kStyle = R"css(
@page { size: A4; margin: 15mm; }
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 10pt; color: #111;
       max-width: 180mm; margin: 10mm auto; }
h1 { font-size: 16pt; margin: 0 0 4mm; }
h2 { font-size: 12pt; margin: 6mm 0 2mm; }
h3 { font-size: 10pt; margin: 4mm 0 1mm; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 0.3mm solid #999; padding: 1mm 2mm; text-align: left; vertical-align: top; }
th { background: #eee; }
table.facts th { width: 35mm; }
.summary { font-size: 12pt; font-weight: bold; margin: 4mm 0; }
.block { page-break-inside: avoid; break-inside: avoid; }
svg.line { width: 100%; height: auto; }
.legend, .scale { font-size: 8pt; color: #555; }
.ok { color: #2e7d32; } .bad { color: #c62828; } .fault { color: #ef6c00; } .off { color: #666; }
@media print { body { max-width: none; margin: 0; } }
)css";

// One row per sensor in the order given; the name and zone come from the record, so they are
// escaped.
void SensorTable(std::ostringstream& html, const std::vector<const TWalkTestSensor*>& sensors,
                 const TTexts& t) {
    html << "<table><tr><th>" << t.panel << "</th><th>" << t.line << "</th><th>" << t.sensor
         << "</th><th>" << t.name << "</th><th>" << t.zone << "</th></tr>\n";
    for (const TWalkTestSensor* sensor : sensors)
        html << "<tr><td>" << sensor->panelNumber << "</td><td>" << sensor->line << "</td><td>"
             << sensor->number << "</td><td>" << Escape(sensor->name) << "</td><td>"
             << Escape(sensor->zoneName) << "</td></tr>\n";
    html << "</table>\n";
}

// Keeps the record's order; used for the lists of sensors that did not trigger.
std::vector<const TWalkTestSensor*> WithOutcome(const TWalkTestRecord& record,
                                                TSensorOutcome outcome) {
    std::vector<const TWalkTestSensor*> sensors;
    for (const TWalkTestSensor& sensor : record.sensors)
        if (OutcomeOf(sensor, record) == outcome)
            sensors.push_back(&sensor);
    return sensors;
}

std::string SensorLabel(const TWalkTestSensor& sensor, const TTexts& t) {
    std::ostringstream out;
    out << t.panel << ' ' << sensor.panelNumber << ", " << t.line << ' ' << sensor.line << ", "
        << t.sensor << ' ' << sensor.number << ' ' << QuotedText(sensor.name);
    // The distance along the zone is shown only when the sensor has a zone name.
    if (!sensor.zoneName.empty()) {
        out << ", " << t.zone << ' ' << QuotedText(sensor.zoneName);
        if (sensor.zoneDistance)
            out << ", " << Metres(*sensor.zoneDistance) << ' ' << t.alongZone;
    }
    return out.str();
}

} // namespace

TReportLanguage LanguageFromEnvironment() {
    // The first variable that is set and non-empty decides, and no later one is checked: LC_ALL=C
    // with LANG=ru_RU.UTF-8 gives English, and LANG=ru_RU.UTF-8 alone gives Russian, since the
    // value starts with "ru".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return std::string(value).rfind("ru", 0) == 0 ? TReportLanguage::Russian
                                                          : TReportLanguage::English;
    }
    return TReportLanguage::English;
}

TReportLanguage ParseLanguage(const std::string& code) {
    // Exact and case-sensitive, so "RU" or "ru_RU" is rejected.
    if (code == "ru")
        return TReportLanguage::Russian;
    if (code == "en")
        return TReportLanguage::English;
    throw TInvalidRequest("unknown language '" + code + "' (ru or en)");
}

TSensorOutcome OutcomeOf(const TWalkTestSensor& sensor, const TWalkTestRecord& record) {
    // The checks run in order of precedence: a sensor that triggered counts as triggered even if
    // its panel went offline or it reported faults, and an offline panel outweighs the sensor's
    // own faults.
    if (sensor.Triggered())
        return TSensorOutcome::Triggered;
    // A panel missing from the record is not offline, so its sensors go on to the fault check.
    if (const TWalkTestPanel* panel = PanelOf(record, sensor.panelNumber);
        panel && panel->Offline())
        return TSensorOutcome::PanelOffline;
    // A fault at the start, or any fault during the test, is enough.
    if (sensor.faultAtStart || sensor.faults > 0)
        return TSensorOutcome::Fault;
    return TSensorOutcome::NeverTriggered;
}

ordered_json WalkTestJson(const TWalkTestRecord& record, double now) {
    const TWalkTestRow& test = record.test;
    // A missing time becomes JSON null rather than an empty string.
    const auto time = [](std::optional<double> value) {
        return value ? ordered_json(FormatIsoDateTime(*value)) : ordered_json(nullptr);
    };
    const TCounts counts = CountOutcomes(record);
    // ordered_json keeps keys in insertion order, so the output has the fields in the order they
    // are set below.
    ordered_json json = ordered_json::object();
    json["id"] = test.id;
    json["driver"] = {{"id", test.driverId}, {"name", test.driverName}};
    // Either the string "all" or the array of panel numbers, matching PanelsText.
    json["panels_asked"] = test.panels.empty() ? ordered_json("all") : ordered_json(test.panels);
    json["user"] = test.user;
    json["note"] = test.note;
    json["started"] = FormatIsoDateTime(test.startedAt);
    json["stopped"] = time(test.stoppedAt);
    json["running"] = test.Running();
    // Whole seconds, measured to now while the test runs.
    json["duration_s"] = std::lround(DurationSeconds(test, now));
    json["summary"] = {{"in_scope", record.sensors.size()},
                       {"triggered", counts.triggered},
                       {"never_triggered", counts.never},
                       {"fault", counts.fault},
                       {"panel_offline", counts.offline}};
    ordered_json panels = ordered_json::array();
    for (const TWalkTestPanel& panel : record.panels)
        panels.push_back({{"id", panel.panelId},
                          {"number", panel.number},
                          {"name", panel.name},
                          {"offline_at_start", panel.offlineAtStart},
                          {"offline_events", panel.offlineCount}});
    json["panels"] = std::move(panels);
    ordered_json lines = ordered_json::array();
    // The same grouping as the HTML pictures: one entry per panel and line, each with its sensors
    // and its length.
    for (const TLineGroup& group : LineGroups(record)) {
        ordered_json sensors = ordered_json::array();
        for (const TWalkTestSensor* sensor : group.sensors) {
            ordered_json item = ordered_json::object();
            item["id"] = sensor->sensorId;
            item["number"] = sensor->number;
            item["name"] = sensor->name;
            item["outcome"] = OutcomeCode(OutcomeOf(*sensor, record));
            item["position_m"] = sensor->position;
            item["zone"] =
                sensor->zoneName.empty() ? ordered_json(nullptr) : ordered_json(sensor->zoneName);
            item["zone_distance_m"] =
                sensor->zoneDistance ? ordered_json(*sensor->zoneDistance) : ordered_json(nullptr);
            item["alarms"] = sensor->alarms;
            item["second_alarms"] = sensor->secondAlarms;
            item["faults"] = sensor->faults;
            item["fault_at_start"] = sensor->faultAtStart;
            item["first"] = time(sensor->firstTime);
            item["last"] = time(sensor->lastTime);
            sensors.push_back(std::move(item));
        }
        lines.push_back({{"panel", group.panel},
                         {"line", group.line},
                         {"length_m", group.Length()},
                         {"sensors", std::move(sensors)}});
    }
    json["lines"] = std::move(lines);
    return json;
}

std::string WalkTestHtml(const TWalkTestRecord& record, double now, TReportLanguage language) {
    const TTexts& t = TextsOf(language);
    const TWalkTestRow& test = record.test;
    const TCounts counts = CountOutcomes(record);
    std::ostringstream html;
    // The table texts are written unescaped, while the driver name is escaped.
    html << "<!DOCTYPE html>\n<html lang=\"" << t.lang << "\">\n<head>\n<meta charset=\"utf-8\">\n"
         << "<title>" << t.title << ' ' << test.id << " — " << Escape(test.driverName)
         << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n";
    html << "<h1>" << t.title << ' ' << test.id << "</h1>\n<table class=\"facts\">\n";
    html << "<tr><th>" << t.driver << "</th><td>" << Escape(test.driverName) << " ["
         << test.driverId << "]</td></tr>\n";
    html << "<tr><th>" << t.panels << "</th><td>" << PanelsText(test, t) << "</td></tr>\n";
    html << "<tr><th>" << t.ranBy << "</th><td>" << Escape(test.user) << "</td></tr>\n";
    html << "<tr><th>" << t.started << "</th><td>" << When(test.startedAt) << "</td></tr>\n";
    html << "<tr><th>" << t.stopped << "</th><td>"
         << (test.stoppedAt ? When(*test.stoppedAt) : std::string(t.stillRunning))
         << "</td></tr>\n";
    html << "<tr><th>" << t.duration << "</th><td>" << DurationText(DurationSeconds(test, now), t)
         << "</td></tr>\n";
    if (!test.note.empty())
        html << "<tr><th>" << t.note << "</th><td>" << Escape(test.note) << "</td></tr>\n";
    // Counts the in-scope sensors, not the lines drawn or the panels.
    html << "</table>\n<p class=\"summary\">"
         << Format(t.summary, counts.triggered, int(record.sensors.size())) << "</p>\n";

    // One block per panel and line, with the panel's name in the heading when the record has one.
    for (const TLineGroup& group : LineGroups(record)) {
        const TWalkTestPanel* panel = PanelOf(record, group.panel);
        html << "<div class=\"block\">\n<h3>" << t.panel << ' ' << group.panel;
        if (panel && !panel->name.empty())
            html << " «" << Escape(panel->name) << "»";
        html << ", " << t.line << ' ' << group.line << "</h3>\n" << LinePicture(group, record, t);
        html << "<div class=\"scale\">"
             << (group.Length() > 0.0
                     ? std::string(t.lineLength) + ": " + Metres(group.Length()) + ' ' + t.metres
                     : std::string(t.notToScale))
             << "</div>\n</div>\n";
    }
    html << "<p class=\"legend\">" << t.legend << "</p>\n";

    // Triggered sensors get no list; the lists appear in this order, and each only when it has
    // sensors.
    const struct {
        TSensorOutcome outcome;
        const char* heading;
        const char* cls;
    } lists[] = {{TSensorOutcome::NeverTriggered, t.neverTriggered, "bad"},
                 {TSensorOutcome::Fault, t.inFault, "fault"},
                 {TSensorOutcome::PanelOffline, t.panelOffline, "off"}};
    bool anyLeft = false;
    for (const auto& list : lists) {
        const auto sensors = WithOutcome(record, list.outcome);
        if (sensors.empty())
            continue;
        anyLeft = true;
        html << "<div class=\"block\">\n<h2 class=\"" << list.cls << "\">" << list.heading << " ("
             << sensors.size() << ")</h2>\n";
        SensorTable(html, sensors, t);
        html << "</div>\n";
    }
    // Shown only when none of the three lists had a sensor, which means every sensor in scope
    // triggered.
    if (!anyLeft)
        html << "<p class=\"ok summary\">" << t.everyoneTriggered << "</p>\n";
    html << "</body>\n</html>\n";
    return html.str();
}

std::string WalkTestText(const TWalkTestRecord& record, double now, TReportLanguage language) {
    const TTexts& t = TextsOf(language);
    const TWalkTestRow& test = record.test;
    const TCounts counts = CountOutcomes(record);
    std::ostringstream out;
    out << t.title << ' ' << test.id << ": " << t.driver << ' ' << QuotedText(test.driverName)
        << " [" << test.driverId << "], " << t.panels << ": " << PanelsText(test, t) << '\n';
    out << t.ranBy << ": " << test.user << "; " << t.started << ": " << When(test.startedAt) << "; "
        << t.stopped << ": "
        << (test.stoppedAt ? When(*test.stoppedAt) : std::string(t.stillRunning)) << "; "
        << t.duration << ": " << DurationText(DurationSeconds(test, now), t) << '\n';
    if (!test.note.empty())
        out << t.note << ": " << test.note << '\n';
    // The same summary as the HTML, followed by the same three lists, each sensor on one line
    // built by SensorLabel.
    out << Format(t.summary, counts.triggered, int(record.sensors.size())) << '\n';
    const struct {
        TSensorOutcome outcome;
        const char* heading;
    } lists[] = {{TSensorOutcome::NeverTriggered, t.neverTriggered},
                 {TSensorOutcome::Fault, t.inFault},
                 {TSensorOutcome::PanelOffline, t.panelOffline}};
    for (const auto& list : lists) {
        const auto sensors = WithOutcome(record, list.outcome);
        if (sensors.empty())
            continue;
        out << list.heading << " (" << sensors.size() << "):\n";
        for (const TWalkTestSensor* sensor : sensors)
            out << "  " << SensorLabel(*sensor, t) << '\n';
    }
    return out.str();
}

std::string WalkTestStatusText(const TWalkTestRecord& record, double now,
                               TReportLanguage language) {
    const TTexts& t = TextsOf(language);
    const TWalkTestRow& test = record.test;
    const TCounts counts = CountOutcomes(record);
    std::ostringstream out;
    out << t.title << ' ' << test.id << " (" << (test.Running() ? t.running : t.stopped) << ", "
        << DurationText(DurationSeconds(test, now), t)
        << "): " << Format(t.summary, counts.triggered, int(record.sensors.size())) << '\n';
    std::vector<const TWalkTestSensor*> triggered;
    // Uses the last trigger time, so only sensors that have triggered at least once can appear.
    for (const TWalkTestSensor& sensor : record.sensors)
        if (sensor.lastTime)
            triggered.push_back(&sensor);
    // Newest first.
    std::sort(triggered.begin(), triggered.end(),
              [](const auto* a, const auto* b) { return *a->lastTime > *b->lastTime; });
    out << t.lastTriggered << ':' << (triggered.empty() ? std::string(" ") + t.noneYet : "")
        << '\n';
    // At most five entries; dropping the first 11 characters of When's text leaves the time of
    // day.
    for (std::size_t i = 0; i < triggered.size() && i < 5; ++i)
        out << "  " << When(*triggered[i]->lastTime).substr(11) << "  "
            << SensorLabel(*triggered[i], t) << '\n';
    return out.str();
}

std::string WalkTestListText(const std::vector<TWalkTestRow>& tests, double now,
                             TReportLanguage language) {
    const TTexts& t = TextsOf(language);
    if (tests.empty())
        return std::string(t.noWalkTests) + '\n';
    std::ostringstream out;
    for (const TWalkTestRow& test : tests) {
        // A running test shows the running word in place of a duration, and the note is quoted
        // only when there is one.
        out << test.id << "  " << When(test.startedAt) << "  "
            << (test.stoppedAt ? DurationText(DurationSeconds(test, now), t)
                               : std::string(t.running))
            << "  [" << test.driverId << "] " << QuotedText(test.driverName) << "  " << t.panels
            << ": " << PanelsText(test, t) << "  " << test.user;
        if (!test.note.empty())
            out << "  " << QuotedText(test.note);
        out << '\n';
    }
    return out.str();
}

} // namespace platform
