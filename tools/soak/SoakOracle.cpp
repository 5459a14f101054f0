/*
 * Judges a recorded soak run against what the simulated panels reported. Judge builds an Oracle
 * that indexes the record's clean, timely replies, request times and sensor code changes by panel
 * or sensor, each sorted by time. Run then applies its checks in a fixed order: sensor onsets
 * against reply history, zone events against member events, zone restores, operator commands
 * against arming maps and acknowledgements, final shown states, and the backlog. Each check
 * appends Discrepancy entries to one list, which is sorted by time and moved out. The Oracle
 * points into the record, which must stay unchanged while it runs.
 */
#include "tools/soak/SoakOracle.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <tuple>

namespace soak {

std::string ObjectInfo::Label() const {
    std::ostringstream out;
    out << line << " panel " << panel;
    if (kind == ObjectKind::Sensor)
        out << " sensor " << sensorLine << '.' << number;
    else if (kind == ObjectKind::Zone)
        out << " zone " << number;
    return out.str();
}

namespace {

// A condition bit counts only together with the armed bit: an alarm bit on a disarmed sensor is no
// alarm.
bool Alarm(int code) {
    return (code & kCodeArmed) && (code & kCodeAlarm);
}
bool Alarm2(int code) {
    return (code & kCodeArmed) && (code & kCodeAlarm2);
}
bool Fault(int code) {
    return (code & kCodeArmed) && (code & kCodeFault);
}
// Whether a code shows the state a journal event names; a restore needs armed with neither alarm
// bit, a fault bit does not block it, and other events never hold.
bool HeldFor(int event, int code) {
    switch (event) {
    case kEvAlarm:
        return Alarm(code);
    case kEvAlarm2:
        return Alarm2(code);
    case kEvFault:
        return Fault(code);
    case kEvRestored:
        return (code & kCodeArmed) && !(code & (kCodeAlarm | kCodeAlarm2));
    case kEvDisarmed:
        return !(code & kCodeArmed);
    default:
        return false;
    }
}

std::string EventText(int event) {
    return "event " + std::to_string(event);
}

// Hexadecimal, so code 37 reads code 0x25.
std::string CodeText(int code) {
    std::ostringstream out;
    out << "code 0x" << std::hex << code;
    return out.str();
}

// One onset as the driver can see it: a run of replies showing a condition,
// runs with no reply between them taken as one.
struct Item {
    int event = 0;
    double from = 0;
    double to = 0; // end of the hold (or of the run)
    // A fault present before the sensor armed; such a run is never must.
    bool optional = false;
    // Held through a served pass, so a run with no journal event is a discrepancy.
    bool must = false;
    // Some clean reply was requested inside the run, so the driver could have seen it.
    bool carried = false;
    // How many journal events may match: 0 unless carried.
    int allowed = 0;
    int journaled = 0;
};

using SensorKey = std::tuple<std::string, int, int, int>;
using PanelKey = std::pair<std::string, int>;

// Run moves m_found out, so each Oracle is run once.
class Oracle {
public:
    explicit Oracle(const SoakRecord& record) : m_record(record) {
        // A reply requested at 10.0 and sent at 10.6 on a line with a 0.5 s timeout stays out of
        // m_clean.
        for (const auto& [name, line] : record.lines) {
            // A reply sent after the time-out reaches a master that gave up
            // on it: it is thrown away as stray bytes.
            for (const Reply& r : line.replies)
                if (r.clean && r.sent - r.requested <= line.replyTimeout)
                    m_clean[{name, r.panel}].push_back(&r);
            for (const Request& r : line.requests)
                m_requests[{name, r.panel}].push_back(r.time);
            for (const CodeChange& c : line.changes)
                m_changes[{name, c.panel, c.sensorLine, c.sensor}].push_back(&c);
        }
        // Sorting by send time is what the binary search in ReplyBefore relies on.
        for (auto& [key, replies] : m_clean)
            std::sort(replies.begin(), replies.end(),
                      [](const Reply* a, const Reply* b) { return a->sent < b->sent; });
        for (auto& [key, times] : m_requests)
            std::sort(times.begin(), times.end());
        // The stable sort keeps record order among changes of equal time, so the last entry is the
        // sensor's final code.
        for (auto& [key, changes] : m_changes)
            std::stable_sort(
                changes.begin(), changes.end(),
                [](const CodeChange* a, const CodeChange* b) { return a->time < b->time; });
    }

    std::vector<Discrepancy> Run() {
        // The stable sort below keeps this check order among discrepancies of equal time.
        JudgeOnsets();
        JudgeZones();
        JudgeZoneRestores();
        JudgeCommands();
        JudgeFinalStates();
        if (m_record.backlogWaiting > 0)
            Add(m_record.end, "journal", "no row waiting in the backlog",
                std::to_string(m_record.backlogWaiting) + " rows waiting");
        std::stable_sort(
            m_found.begin(), m_found.end(),
            [](const Discrepancy& a, const Discrepancy& b) { return a.time < b.time; });
        return std::move(m_found);
    }

private:
    void Add(double time, std::string object, std::string expected, std::string journaled) {
        m_found.push_back({time, std::move(object), std::move(expected), std::move(journaled)});
    }

    // An unknown id reads as object [id].
    std::string Label(int id) const {
        const auto it = m_record.objects.find(id);
        const std::string what = it == m_record.objects.end() ? "object" : it->second.Label();
        return what + " [" + std::to_string(id) + "]";
    }

    // The last clean reply of a panel sent at or before t: the one a driver
    // event of time t was made from.
    const Reply* ReplyBefore(const PanelKey& panel, double t) const {
        const auto it = m_clean.find(panel);
        if (it == m_clean.end())
            return nullptr;
        const auto& replies = it->second;
        // upper_bound finds the first reply sent after t; with replies sent at 1, 2 and 3, t = 2
        // gives the one at 2 and t = 0.5 gives none.
        auto after = std::upper_bound(replies.begin(), replies.end(), t,
                                      [](double time, const Reply* r) { return time < r->sent; });
        return after == replies.begin() ? nullptr : *std::prev(after);
    }

    // Whether the driver asked the panel in [from, to) and got a clean, timely reply.
    bool Observed(const PanelKey& panel, double from, double to) const {
        const auto it = m_clean.find(panel);
        if (it == m_clean.end())
            return false;
        return std::any_of(it->second.begin(), it->second.end(), [&](const Reply* r) {
            return r->requested >= from && r->requested < to;
        });
    }

    // True when no host outage overlaps the open interval (from, to).
    bool HostRan(double from, double to) const {
        return std::none_of(m_record.hostDowns.begin(), m_record.hostDowns.end(),
                            [&](const HostDown& d) { return d.from < to && d.to > from; });
    }

    // Only starts strictly inside count; at throws for a line missing from the record.
    bool LineStarted(const std::string& line, double from, double to) const {
        const auto& starts = m_record.lines.at(line).starts;
        return std::any_of(starts.begin(), starts.end(),
                           [&](double s) { return s > from && s < to; });
    }

    // Held through a whole served pass: two requests to the panel inside the
    // hold, a clean timely reply to the first, the host and the line's
    // instance running across both and the analysis after.
    bool ServedPassWithin(const PanelKey& panel, double from, double to) const {
        const auto req = m_requests.find(panel);
        const auto rep = m_clean.find(panel);
        if (req == m_requests.end() || rep == m_clean.end())
            return false;
        const auto& times = req->second;
        const double timeout = m_record.lines.at(panel.first).replyTimeout;
        // Only consecutive requests form a pass: with requests at 10, 11 and 12 and a hold from
        // 9.5 to 11.5, only the pair 10, 11 fits.
        for (std::size_t k = 0; k + 1 < times.size(); ++k) {
            const double a = times[k];
            const double b = times[k + 1];
            if (a < from || b > to)
                continue;
            const bool timely =
                std::any_of(rep->second.begin(), rep->second.end(), [&](const Reply* r) {
                    // The reply must answer exactly request a and be sent kTimelyMargin before the
                    // time-out.
                    return r->requested == a && r->sent - a <= timeout - kTimelyMargin;
                });
            if (timely && HostRan(a, b + kAnalysisGrace) &&
                !LineStarted(panel.first, a, b + kAnalysisGrace))
                return true;
        }
        return false;
    }

    // The runs of one condition in a sensor's code history.
    std::vector<Item> Items(const SensorKey& key) const {
        const PanelKey panel{std::get<0>(key), std::get<1>(key)};
        // The sentinel stands for code 0, so a sensor's first change is an edge from the quiet,
        // disarmed state.
        std::vector<std::pair<double, int>> history{{-1e300, 0}};
        if (const auto it = m_changes.find(key); it != m_changes.end())
            for (const CodeChange* c : it->second)
                history.emplace_back(c->time, c->code);
        std::vector<Item> items;
        for (int event : {kEvAlarm, kEvAlarm2, kEvFault}) {
            std::vector<Item> runs;
            for (std::size_t i = 1; i < history.size(); ++i) {
                const int before = history[i - 1].second;
                const int now = history[i].second;
                // Only rising edges start a run: the condition holds now and did not before.
                if (!HeldFor(event, now) || HeldFor(event, before))
                    continue;
                // An alarm and a second alarm rising together are one alarm.
                if (event == kEvAlarm2 && Alarm(now) && !Alarm(before))
                    continue;
                Item item;
                item.event = event;
                item.from = history[i].first;
                // Arming a sensor with a fault already there: the fault is
                // not new, the driver may or may not report it again.
                item.optional = event == kEvFault && (before & kCodeFault);
                // The run lasts until the first later change that drops the condition; held to the
                // end of the record it reaches 1e300.
                std::size_t j = i + 1;
                while (j < history.size() && HeldFor(event, history[j].second))
                    ++j;
                item.to = j < history.size() ? history[j].first : 1e300;
                // An alarm from 10 to 12, off until 12.3, then on to 20, with no request in [12,
                // 12.3), becomes one run from 10 to 20 that keeps the first run's optional flag.
                if (!runs.empty() && runs.back().event == event &&
                    !Observed(panel, runs.back().to, item.from)) {
                    runs.back().to = item.to; // the driver never saw it end
                    continue;
                }
                runs.push_back(item);
            }
            items.insert(items.end(), runs.begin(), runs.end());
        }
        // Runs of all three events sorted by onset; JudgeOnsets compares their indexes to check
        // report order.
        std::sort(items.begin(), items.end(),
                  [](const Item& a, const Item& b) { return a.from < b.from; });
        const auto& starts = m_record.lines.at(panel.first).starts;
        for (Item& item : items) {
            item.carried = Observed(panel, item.from, item.to);
            item.must = !item.optional && ServedPassWithin(panel, item.from, item.to);
            if (!item.carried)
                continue;
            // Each line start inside the run adds one, since a new instance may report the onset
            // again: a carried run from 10 to 20 with starts at 13 and 17 allows 3.
            item.allowed = 1;
            for (double s : starts)
                if (s > item.from && s < item.to)
                    ++item.allowed;
        }
        return items;
    }

    void JudgeOnsets() {
        // Sensor events in journal order, by sensor.
        std::map<SensorKey, std::vector<const JournalEvent*>> bySensor;
        for (const JournalEvent& e : m_record.events) {
            const auto it = m_record.objects.find(e.object);
            if (it == m_record.objects.end() || it->second.kind != ObjectKind::Sensor)
                continue;
            const ObjectInfo& o = it->second;
            bySensor[{o.line, o.panel, o.sensorLine, o.number}].push_back(&e);
        }
        // Every known sensor is judged, including one with no journal events, so a must run it
        // never reported is still found.
        std::set<SensorKey> sensors;
        for (const auto& [id, o] : m_record.objects)
            if (o.kind == ObjectKind::Sensor)
                sensors.insert({o.line, o.panel, o.sensorLine, o.number});

        for (const SensorKey& key : sensors) {
            const auto& [line, panelNo, sensorLine, sensor] = key;
            const PanelKey panel{line, panelNo};
            std::vector<Item> items = Items(key);
            // The highest run index matched so far for this sensor.
            std::size_t last = 0;
            for (const JournalEvent* e : bySensor[key]) {
                static const std::set<int> fromReplies{kEvAlarm, kEvAlarm2, kEvFault, kEvRestored,
                                                       kEvDisarmed};
                if (!fromReplies.count(e->code))
                    continue; // acknowledgements are judged with the commands
                // The reply this event was made from; its code must show the condition, or the
                // event has no ground.
                const Reply* from = ReplyBefore(panel, e->time);
                if (!from || !HeldFor(e->code, from->Code(sensorLine, sensor))) {
                    Add(e->time, Label(e->object), "nothing: no reply reported it",
                        EventText(e->code) +
                            (from ? " (last reply " + CodeText(from->Code(sensorLine, sensor)) + ")"
                                  : " (no reply yet)"));
                    continue;
                }
                // Restores and disarms need only that reply; onsets must also fall in a run.
                if (e->code != kEvAlarm && e->code != kEvAlarm2 && e->code != kEvFault)
                    continue;
                // The run must contain the request time of that reply, which also makes the run
                // carried, since Observed tests the same range.
                const auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) {
                    return i.event == e->code && from->requested >= i.from &&
                           from->requested < i.to;
                });
                if (it == items.end()) {
                    Add(e->time, Label(e->object), "nothing: no onset reported it",
                        EventText(e->code));
                    continue;
                }
                const std::size_t index = std::size_t(it - items.begin());
                // With runs at 10 s (index 0) and 30 s (index 1), a match to 1 followed by one to
                // 0 is reported as out of order.
                if (index < last)
                    Add(e->time, Label(e->object), "onsets in the order reported",
                        EventText(e->code) + " of an earlier onset after a later one");
                last = std::max(last, index);
                ++it->journaled;
            }
            // A must run with no match, or more matches than allowed, is a discrepancy; a run that
            // was never carried and never matched passes.
            for (const Item& item : items) {
                const std::string object = Label(ObjectOf(key));
                if (item.must && item.journaled == 0)
                    Add(item.from, object, EventText(item.event) + " once",
                        "none (held through a served pass)");
                else if (item.journaled > item.allowed)
                    Add(item.from, object,
                        EventText(item.event) + " at most " + std::to_string(item.allowed) + "x",
                        std::to_string(item.journaled) + "x");
            }
        }
    }

    // Objects come in ascending id order, so the largest matching id wins; 0 when none matches.
    int ObjectOf(const SensorKey& key) const {
        int found = 0;
        for (const auto& [id, o] : m_record.objects)
            if (o.kind == ObjectKind::Sensor && o.line == std::get<0>(key) &&
                o.panel == std::get<1>(key) && o.sensorLine == std::get<2>(key) &&
                o.number == std::get<3>(key))
                found = id; // the latest id of the sensor
        return found;
    }

    // A zone reports the alarms of its members: each with the same time.
    void JudgeZones() {
        // The first zone on the sensor's line and panel that lists it; events of a sensor in no
        // zone are skipped.
        const auto zoneOf = [&](const ObjectInfo& sensor) -> std::optional<int> {
            for (const auto& [key, members] : m_record.zones) {
                if (std::get<0>(key) != sensor.line || std::get<1>(key) != sensor.panel)
                    continue;
                for (const ZoneMember& m : members)
                    if (m.sensorLine == sensor.sensorLine && m.sensor == sensor.number)
                        return std::get<2>(key);
            }
            return std::nullopt;
        };
        using Stamp = std::tuple<std::string, int, int, int, long long>; // line panel zone ev ms
        // Multisets count duplicates: two member alarms with one stamp need two zone events, and
        // set_difference subtracts counts.
        std::multiset<Stamp> fromSensors, fromZones;
        std::map<Stamp, int> objectOf;
        for (const JournalEvent& e : m_record.events) {
            if (e.code != kEvAlarm && e.code != kEvAlarm2 && e.code != kEvFault)
                continue;
            const auto it = m_record.objects.find(e.object);
            if (it == m_record.objects.end())
                continue;
            const ObjectInfo& o = it->second;
            // Times are compared in rounded milliseconds: 12.3456 s and 12.3459 s both become
            // 12346.
            const long long ms = std::llround(e.time * 1000);
            if (o.kind == ObjectKind::Zone) {
                const Stamp s{o.line, o.panel, o.number, e.code, ms};
                fromZones.insert(s);
                // A zone's id always overwrites, while try_emplace adds a sensor's only where no
                // entry exists, so every extra stamp labels a zone.
                objectOf[s] = e.object;
            } else if (o.kind == ObjectKind::Sensor) {
                if (const auto zone = zoneOf(o)) {
                    const Stamp s{o.line, o.panel, *zone, e.code, ms};
                    fromSensors.insert(s);
                    objectOf.try_emplace(s, e.object);
                }
            }
        }
        std::vector<Stamp> missing, extra;
        std::set_difference(fromSensors.begin(), fromSensors.end(), fromZones.begin(),
                            fromZones.end(), std::back_inserter(missing));
        std::set_difference(fromZones.begin(), fromZones.end(), fromSensors.begin(),
                            fromSensors.end(), std::back_inserter(extra));
        // A missing stamp has no zone event, so the zone is named from the stamp's fields.
        for (const Stamp& s : missing)
            Add(double(std::get<4>(s)) / 1000,
                std::get<0>(s) + " panel " + std::to_string(std::get<1>(s)) + " zone " +
                    std::to_string(std::get<2>(s)),
                EventText(std::get<3>(s)) + " with its member's", "none");
        for (const Stamp& s : extra)
            Add(double(std::get<4>(s)) / 1000, Label(objectOf[s]), "no event without a member's",
                EventText(std::get<3>(s)));
    }

    // A zone restored while the panel reports a member armed and in alarm,
    // no member's armed state changed since the reply before: the panel
    // reported no such restore. The first reply after a start is left out:
    // the instance learns the armed states before the alarms.
    void JudgeZoneRestores() {
        for (const JournalEvent& e : m_record.events) {
            if (e.code != kEvRestored && e.code != kEvDisarmed && e.code != kEvPartlyArmed)
                continue;
            const auto it = m_record.objects.find(e.object);
            if (it == m_record.objects.end() || it->second.kind != ObjectKind::Zone)
                continue;
            const ObjectInfo& o = it->second;
            const PanelKey panel{o.line, o.panel};
            const Reply* now = ReplyBefore(panel, e.time);
            // Searching just before the send time of now leaves now itself out, giving the reply
            // before it.
            const Reply* before = now ? ReplyBefore(panel, now->sent - 1e-6) : nullptr;
            // Without two replies, or with a line start between them, the instance may not know
            // the alarms yet.
            if (!now || !before || LineStarted(o.line, before->sent, now->sent + 1e-6))
                continue;
            const auto members = Bits(o);
            // A member armed or disarmed: the zone reports its new armed state.
            const bool armChanged =
                std::any_of(members.begin(), members.end(), [&](const ZoneMember& m) {
                    // XOR keeps the bits that differ; only the armed bit matters here.
                    return (now->Code(m.sensorLine, m.sensor) ^
                            before->Code(m.sensorLine, m.sensor)) &
                           kCodeArmed;
                });
            if (armChanged || LearnedAnew(o, e.time, *before, *now))
                continue;
            // One discrepancy per zone event, for the first member that is armed and in either
            // alarm.
            for (const ZoneMember& m : members) {
                const int code = now->Code(m.sensorLine, m.sensor);
                if (Alarm(code) || Alarm2(code)) {
                    Add(e.time, Label(e.object), "nothing: a member is in alarm",
                        EventText(e.code) + " (sensor " + std::to_string(m.sensorLine) + "." +
                            std::to_string(m.sensor) + " " + CodeText(code) + ")");
                    break;
                }
            }
        }
    }

    // Whether the instance took this reply as the first of the panel: a
    // sensor of the panel announced an armed state the reply did not change
    // (5 for one armed and quiet in both replies, 16 for one disarmed in
    // both). That happens when the reply before never reached the analysis
    // (a start, a port dropped with the reply on its way), and the panel's
    // zones then announce their armed state as well.
    bool LearnedAnew(const ObjectInfo& zone, double time, const Reply& before,
                     const Reply& now) const {
        // Scans the whole journal for sensor restores or disarms on this panel stamped within 1e-6
        // s of the zone event, that is, made from the same reply.
        for (const JournalEvent& e : m_record.events) {
            if (std::abs(e.time - time) > 1e-6 || (e.code != kEvRestored && e.code != kEvDisarmed))
                continue;
            const auto it = m_record.objects.find(e.object);
            if (it == m_record.objects.end() || it->second.kind != ObjectKind::Sensor ||
                it->second.line != zone.line || it->second.panel != zone.panel)
                continue;
            const int was = before.Code(it->second.sensorLine, it->second.number);
            const int is = now.Code(it->second.sensorLine, it->second.number);
            // The lambda tests the earlier code; the same test is written out for the new one.
            const bool quietArmed = [](int c) {
                return (c & kCodeArmed) && !(c & (kCodeAlarm | kCodeAlarm2));
            }(was) && ((is & kCodeArmed) && !(is & (kCodeAlarm | kCodeAlarm2)));
            const bool disarmed = !(was & kCodeArmed) && !(is & kCodeArmed);
            if ((e.code == kEvRestored && quietArmed) || (e.code == kEvDisarmed && disarmed))
                return true;
        }
        return false;
    }

    // A sensor is its own only member; other kinds look up a zone by line, panel and number, with
    // no members when none is recorded.
    std::vector<ZoneMember> Bits(const ObjectInfo& o) const {
        if (o.kind == ObjectKind::Sensor)
            return {{o.sensorLine, o.number}};
        const auto it = m_record.zones.find({o.line, o.panel, o.number});
        return it == m_record.zones.end() ? std::vector<ZoneMember>{} : it->second;
    }

    void JudgeCommands() {
        const auto& commands = m_record.commands;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const OperatorCommand& c = commands[i];
            const auto info = m_record.objects.find(c.object);
            if (info == m_record.objects.end())
                continue;
            const ObjectInfo& o = info->second;
            // Its maps are the panel's until the next command to the same
            // panel: one to another line may begin while this one's map still
            // waits (behind a held database lock, say).
            double until = m_record.end;
            // With an arm command at 100 and the next one to the same panel at 130, maps and
            // acknowledgements in [100, 130) belong to this command.
            for (std::size_t j = i + 1; j < commands.size(); ++j) {
                const auto next = m_record.objects.find(commands[j].object);
                if (next != m_record.objects.end() && next->second.line == o.line &&
                    next->second.panel == o.panel) {
                    until = commands[j].start;
                    break;
                }
            }
            // Only this panel's maps count; carries stays true when there are none, and each map
            // must show every member armed exactly as commanded.
            int maps = 0;
            bool carries = true;
            for (const ArmingMap& m : m_record.lines.at(o.line).maps) {
                if (m.panel != o.panel || m.time < c.start || m.time >= until)
                    continue;
                ++maps;
                for (const ZoneMember& b : Bits(o))
                    carries = carries && m.Armed(b.sensorLine, b.sensor) == c.arm;
            }
            const int ackEvent = c.arm ? kEvArmAccepted : kEvDisarmAccepted;
            const int acks = int(std::count_if(
                m_record.events.begin(), m_record.events.end(), [&](const JournalEvent& e) {
                    return e.object == c.object && e.code == ackEvent && e.time >= c.start &&
                           e.time < until;
                }));
            const std::string what = c.arm ? "arm" : "disarm";
            // Accepted needs exactly one carrying map and one acknowledgement; refused needs none
            // of either; unanswered allows at most one of each, and any map must carry the
            // command.
            switch (c.outcome) {
            case CommandOutcome::Accepted:
                if (maps != 1 || !carries)
                    Add(c.start, Label(c.object), "accepted " + what + ": one arming map with it",
                        std::to_string(maps) + " maps" + (carries ? "" : ", not carrying it"));
                if (acks != 1)
                    Add(c.start, Label(c.object),
                        "accepted " + what + ": " + EventText(ackEvent) + " once",
                        std::to_string(acks) + "x");
                break;
            case CommandOutcome::Refused:
                if (maps != 0 || acks != 0)
                    Add(c.start, Label(c.object), "refused " + what + ": no map, no event",
                        std::to_string(maps) + " maps, " + std::to_string(acks) + " events");
                break;
            case CommandOutcome::Unanswered:
                if (maps > 1 || acks > 1 || !carries)
                    Add(c.start, Label(c.object), "unanswered " + what + ": at most once",
                        std::to_string(maps) + " maps, " + std::to_string(acks) + " events");
                break;
            }
        }
    }

    // The latest change's code, or 0 when the sensor never changed, which reads as disarmed.
    int FinalCode(const std::string& line, int panel, int sensorLine, int sensor) const {
        const auto it = m_changes.find({line, panel, sensorLine, sensor});
        return it == m_changes.end() || it->second.empty() ? 0 : it->second.back()->code;
    }

    // Checked in order, so a code with the armed, alarm and fault bits reads as alarm.
    static int SensorState(int code) {
        if (!(code & kCodeArmed))
            return kStateDisarmed;
        if (code & kCodeAlarm)
            return kStateAlarm;
        if (code & kCodeAlarm2)
            return kStateAlarm2;
        if (code & kCodeFault)
            return kStateFault;
        return kStateArmed;
    }

    void JudgeFinalStates() {
        for (int id : m_record.finalObjects) {
            const auto info = m_record.objects.find(id);
            if (info == m_record.objects.end())
                continue;
            const ObjectInfo& o = info->second;
            std::set<int> allowed;
            if (o.kind == ObjectKind::Panel) {
                allowed = {kStateArmed};
            } else if (o.kind == ObjectKind::Sensor) {
                allowed = {SensorState(FinalCode(o.line, o.panel, o.sensorLine, o.number))};
            } else {
                // Any member's alarm, second alarm or fault state is accepted; with none, armed
                // members decide: 2 of 3 armed gives partly armed, and a zone with no members
                // reads disarmed.
                int armed = 0;
                const auto members = Bits(o);
                for (const ZoneMember& m : members) {
                    const int code = FinalCode(o.line, o.panel, m.sensorLine, m.sensor);
                    armed += (code & kCodeArmed) ? 1 : 0;
                    const int state = SensorState(code);
                    if (state != kStateArmed && state != kStateDisarmed)
                        allowed.insert(state);
                }
                if (allowed.empty())
                    allowed = {armed == 0                     ? kStateDisarmed
                               : armed == int(members.size()) ? kStateArmed
                                                              : kStatePartlyArmed};
            }
            const auto shown = m_record.finalStates.find(id);
            const std::optional<int> state =
                shown == m_record.finalStates.end() ? std::nullopt : shown->second.state;
            // -1 when the record shows no final state; only link 0 passes.
            const int link = shown == m_record.finalStates.end() ? -1 : shown->second.link;
            if (!state || !allowed.count(*state) || link != 0) {
                std::string expected;
                for (int s : allowed)
                    expected += (expected.empty() ? "state " : " or ") + std::to_string(s);
                Add(m_record.end, Label(id), expected + ", link 0",
                    (state ? "state " + std::to_string(*state) : std::string("no state")) +
                        ", link " + std::to_string(link));
            }
        }
    }

    const SoakRecord& m_record;
    std::map<PanelKey, std::vector<const Reply*>> m_clean;
    std::map<PanelKey, std::vector<double>> m_requests;
    std::map<SensorKey, std::vector<const CodeChange*>> m_changes;
    std::vector<Discrepancy> m_found;
};

} // namespace

// A fresh Oracle per call, so Run's move of its findings happens exactly once.
std::vector<Discrepancy> Judge(const SoakRecord& record) {
    return Oracle(record).Run();
}

} // namespace soak
