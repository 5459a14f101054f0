/*
 * Turns a seed, a run length and a description of the site into a timed list of steps, before any
 * process starts. MakePlan builds a Planner; its Make walks a clock from 3 s forward in random
 * gaps of 0.25 to 1.5 s, picks an action kind by weight at each point, and hands it to Try. Try
 * picks a line and a panel and either emits the action's steps or declines because a "busy until"
 * time blocks it. Those times are per sensor, panel, line, port or global, and they are the state
 * that keeps actions apart. All randomness goes through Draw, so one seed always yields one plan.
 */
#include "tools/soak/SoakPlan.h"

#include <algorithm>
#include <random>

namespace soak {

// Gives the name the run's summary prints for each kind; "?" is returned only for a value outside
// the enumerators.
const char* ActionName(ActionKind kind) {
    switch (kind) {
    case ActionKind::SensorCode:
        return "sensor code";
    case ActionKind::PanelSilent:
        return "panel silent";
    case ActionKind::CorruptReply:
        return "corrupt reply";
    case ActionKind::ForeignAddress:
        return "foreign address";
    case ActionKind::DelayedReplies:
        return "delayed replies";
    case ActionKind::PortDropped:
        return "port dropped";
    case ActionKind::OperatorCommand:
        return "operator command";
    case ActionKind::DatabaseLock:
        return "database lock";
    case ActionKind::ConfigurationChange:
        return "configuration change";
    case ActionKind::HostTerminated:
        return "host terminated";
    case ActionKind::HostKilled:
        return "host killed";
    case ActionKind::DiskFull:
        return "disk full";
    }
    return "?";
}

namespace {

// Draws with its own arithmetic on top of mt19937_64, whose output the
// standard fixes: the distributions of the library may differ between
// implementations, and the same seed must give the same plan everywhere.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : m_engine(seed) {}
    double Uniform(double from, double to) {
        // Keeps the top 53 bits of the engine's output and scales them by 2^-53, giving a double
        // in [0, 1) with full precision that is then stretched to [from, to); `to` itself is never
        // reached.
        return from + (to - from) * double(m_engine() >> 11) * 0x1.0p-53;
    }
    // `count` must be greater than zero, since a modulo by zero is undefined.
    std::size_t Index(std::size_t count) { return std::size_t(m_engine() % count); }
    // True with probability p; for p <= 0 it is never true and for p >= 1 it is always true.
    bool Chance(double p) { return Uniform(0, 1) < p; }

private:
    std::mt19937_64 m_engine;
};

struct Weighted {
    ActionKind kind;
    int weight;
};

// The weights add up to 81, so a sensor code is drawn 40 times in 81 and a host kill 2 times in
// 81. An action that Try declines is simply lost, so the planned mix is leaner than these odds in
// the kinds that are often blocked.
constexpr Weighted kWeights[] = {
    {ActionKind::SensorCode, 40},         {ActionKind::PanelSilent, 5},
    {ActionKind::CorruptReply, 6},        {ActionKind::ForeignAddress, 4},
    {ActionKind::DelayedReplies, 4},      {ActionKind::PortDropped, 3},
    {ActionKind::OperatorCommand, 8},     {ActionKind::DatabaseLock, 3},
    {ActionKind::ConfigurationChange, 2}, {ActionKind::HostTerminated, 2},
    {ActionKind::HostKilled, 2},          {ActionKind::DiskFull, 2},
};

class Planner {
public:
    // Every per-line vector is sized by the number of lines. The set of armed names starts as the
    // union of every line's armedAtStart.
    Planner(std::uint64_t seed, double seconds, const PlanSite& site)
        : m_draw(seed), m_seconds(seconds), m_site(site), m_lineBusy(site.lines.size(), 0),
          m_lineQuietFor(site.lines.size(), 0), m_portBusy(site.lines.size(), 0),
          m_added(site.lines.size(), false) {
        for (const PlanSite::Line& l : site.lines)
            m_armed.insert(l.armedAtStart.begin(), l.armedAtStart.end());
    }

    // Counts are kept only for the actions that Try accepted, so plan.counts reports what will
    // really happen and not what was drawn.
    Plan Make() {
        int total = 0;
        for (const Weighted& w : kWeights)
            total += w.weight;
        // The first seconds let the host come up and report every panel.
        for (double t = 3; t < m_seconds; t += m_draw.Uniform(0.25, 1.5)) {
            // For example, a pick of 43 passes SensorCode (43 >= 40, leaving 3) and stops at
            // PanelSilent (3 < 5). A pick is always below the total, so the loop always finds a
            // kind and the default on the next line is never what is used.
            int pick = int(m_draw.Index(std::size_t(total)));
            ActionKind kind = kWeights[0].kind;
            for (const Weighted& w : kWeights) {
                if (pick < w.weight) {
                    kind = w.kind;
                    break;
                }
                pick -= w.weight;
            }
            if (Try(kind, t))
                ++m_plan.counts[kind];
        }
        // Each action pushes its steps in order (onset, then end), while the actions themselves
        // start at rising times but end at any time. The stable sort orders the steps by time and
        // keeps the emission order for equal times.
        std::stable_sort(m_plan.steps.begin(), m_plan.steps.end(),
                         [](const Step& a, const Step& b) { return a.at < b.at; });
        return std::move(m_plan);
    }

private:
    // Steps at or after the run's length are dropped. This includes the end step of an action that
    // started near the end: a sensor set at 599 s and held for 3 s in a 600 s run keeps only its
    // set.
    void Add(double at, StepOp op, int line, std::string text = {}, double seconds = 0) {
        if (at < m_seconds)
            m_plan.steps.push_back({at, op, line, std::move(text), seconds});
    }

    // A line may be disturbed unless an operator's command waits for it.
    bool Disturbable(int line, double t) const { return t >= m_lineQuietFor[std::size_t(line)]; }
    // Only extends a line's busy time and never shortens it, so overlapping faults leave the line
    // busy until the latest one ends.
    void Disturbed(int line, double until) {
        m_lineBusy[std::size_t(line)] = std::max(m_lineBusy[std::size_t(line)], until);
    }
    // A host stop touches every line, so it is refused while any line still waits on an operator's
    // command.
    bool HostDisturbable(double t) const {
        for (std::size_t l = 0; l < m_site.lines.size(); ++l)
            if (!Disturbable(int(l), t))
                return false;
        return true;
    }

    // The line and the panel are drawn before the switch, for every kind, including those that
    // ignore them. This keeps the number of draws per attempt fixed. It requires each line to have
    // at least one panel.
    bool Try(ActionKind kind, double t) {
        const int line = int(m_draw.Index(m_site.lines.size()));
        const PlanSite::Line& site = m_site.lines[std::size_t(line)];
        const int panel = site.panels[m_draw.Index(site.panels.size())];
        const std::string p = std::to_string(panel);
        switch (kind) {
        case ActionKind::SensorCode: {
            // The line's sensor list must not be empty. The same (sensor line, sensor) pairs exist
            // on every panel.
            const auto [sensorLine, sensor] = site.sensors[m_draw.Index(site.sensors.size())];
            // The map is keyed by (line, panel, sensor line, sensor). The first use inserts 0, so
            // a sensor is always free the first time.
            double& free = m_sensorFree[{line, panel, sensorLine, sensor}];
            if (t < free)
                return false;
            static const char* const kWords[] = {"alarm", "alarm2", "alarm alarm2", "fault"};
            const double r = m_draw.Uniform(0, 1);
            // The thresholds give alarm 35 %, second alarm 20 %, both 15 % and fault 30 %.
            const char* words = kWords[r < 0.35 ? 0 : r < 0.55 ? 1 : r < 0.7 ? 2 : 3];
            // Some shorter than a pass, most long enough for several.
            const double hold =
                m_draw.Chance(0.25) ? m_draw.Uniform(0.05, 0.4) : m_draw.Uniform(0.6, 15);
            const std::string target =
                p + " " + std::to_string(sensorLine) + " " + std::to_string(sensor) + " ";
            Add(t, StepOp::Sim, line, "set-sensor " + target + words);
            Add(t + hold, StepOp::Sim, line, "set-sensor " + target + "quiet");
            // The sensor stays off limits until 1.5 to 3 s after its restore, so each code has a
            // quiet spell before the next one.
            free = t + hold + m_draw.Uniform(1.5, 3);
            return true;
        }
        case ActionKind::PanelSilent:
        case ActionKind::CorruptReply:
        case ActionKind::ForeignAddress:
        case ActionKind::DelayedReplies: {
            // One fault per panel at a time, tracked per (line, panel).
            double& busy = m_panelBusy[{line, panel}];
            if (t < busy || !Disturbable(line, t))
                return false;
            // A corrupt reply gets a single step with no end step. The one second here only sets
            // the busy windows below.
            double until = t + 1;
            if (kind == ActionKind::PanelSilent) {
                until = t + m_draw.Uniform(1, 6);
                Add(t, StepOp::Sim, line, "silence " + p);
                Add(until, StepOp::Sim, line, "revive " + p);
            } else if (kind == ActionKind::CorruptReply) {
                static const char* const kKinds[] = {"crc8", "crc16", "length", "start"};
                Add(t, StepOp::Sim, line, "corrupt " + p + " " + kKinds[m_draw.Index(4)]);
            } else if (kind == ActionKind::ForeignAddress) {
                until = t + m_draw.Uniform(0.5, 3);
                const int other =
                    m_draw.Chance(0.5) ? 200 : site.panels[m_draw.Index(site.panels.size())];
                Add(t, StepOp::Sim, line, "reply-address " + p + " " + std::to_string(other));
                Add(until, StepOp::Sim, line, "reply-address " + p + " own");
            } else {
                until = t + m_draw.Uniform(1, 5);
                // Mostly just inside the time-out, sometimes just past it.
                const double timeout = m_site.replyTimeout;
                // With a 0.2 s time-out, 70 % of the draws fall in 0.12 to 0.18 s and 30 % in 0.22
                // to 0.30 s. The value is sent as whole milliseconds, truncated, so 0.1537 s
                // becomes "153".
                const double delay = m_draw.Chance(0.7)
                                         ? m_draw.Uniform(timeout - 0.08, timeout - 0.02)
                                         : m_draw.Uniform(timeout + 0.02, timeout + 0.1);
                Add(t, StepOp::Sim, line, "delay " + p + " " + std::to_string(int(delay * 1000)));
                Add(until, StepOp::Sim, line, "delay " + p + " 0");
            }
            // The panel takes no new fault until one second after this one ends. The line is also
            // marked busy until the end, which holds back operator commands for a further 3 s.
            busy = until + 1;
            Disturbed(line, until);
            return true;
        }
        case ActionKind::PortDropped: {
            if (t < m_portBusy[std::size_t(line)] || !Disturbable(line, t))
                return false;
            const double until = t + m_draw.Uniform(1, 6);
            Add(t, StepOp::Sim, line, "drop");
            Add(until, StepOp::Sim, line, "up");
            // The port stays blocked for another fault until 2 s after it comes back up.
            m_portBusy[std::size_t(line)] = until + 2;
            Disturbed(line, until);
            return true;
        }
        case ActionKind::OperatorCommand: {
            // Given while its line is served, so that the arming map has a
            // pass to go out with; the line is left alone until it did.
            if (t < m_operatorFree || t < m_lineBusy[std::size_t(line)] + 3 || t < m_hostBusy ||
                t < m_configBusy)
                return false;
            // The line's commandable map must not be empty. A random index picks an entry from it
            // in key order.
            auto it = site.commandable.begin();
            std::advance(it, long(m_draw.Index(site.commandable.size())));
            const auto& [object, sensors] = *it;
            // Mostly the command that changes something; now and then one the
            // driver must refuse.
            const bool allArmed = std::all_of(sensors.begin(), sensors.end(),
                                              [&](const auto& s) { return m_armed.count(s) != 0; });
            // In 90 % of the cases the command changes something: it arms if any sensor is
            // disarmed, otherwise it disarms. In 10 % it repeats the current state, for example an
            // arm when every sensor is already armed.
            const bool arm = m_draw.Chance(0.1) ? allArmed : !allArmed;
            Add(t, arm ? StepOp::Arm : StepOp::Disarm, line, object);
            // The set follows the plan's intent, whatever the host later answers, so the next
            // choice between arm and disarm rests on the planned state.
            for (const std::string& s : sensors)
                if (arm)
                    m_armed.insert(s);
                else
                    m_armed.erase(s);
            m_operatorFree = t + 8;
            // The line is left undisturbed for 8 s, so the arming map has a served pass to go out
            // on.
            m_lineQuietFor[std::size_t(line)] = t + 8;
            return true;
        }
        case ActionKind::DatabaseLock: {
            if (t < m_lockBusy)
                return false;
            // A lock lasts 0 to 15 s, and the next lock waits until 2 s after this one is
            // released. The line index is carried only so the step can be logged.
            const double seconds = m_draw.Uniform(0, 15);
            Add(t, StepOp::LockDb, line, {}, seconds);
            m_lockBusy = t + seconds + 2;
            return true;
        }
        case ActionKind::ConfigurationChange: {
            // If several lines take changes, the last flagged line is the one used. If none does,
            // this action is never planned.
            int changeable = -1;
            for (std::size_t l = 0; l < m_site.lines.size(); ++l)
                if (m_site.lines[l].changeable)
                    changeable = int(l);
            if (changeable < 0 || t < m_configBusy || !Disturbable(changeable, t))
                return false;
            const bool added = m_added[std::size_t(changeable)];
            // Additions and deletions alternate on that line, starting with an addition, because
            // m_added starts false.
            Add(t, added ? StepOp::DeletePanel : StepOp::AddPanel, changeable);
            m_added[std::size_t(changeable)] = !added;
            m_configBusy = t + 6;
            Disturbed(changeable, t + 3);
            return true;
        }
        case ActionKind::HostTerminated:
        case ActionKind::HostKilled: {
            if (t < m_hostBusy || !HostDisturbable(t))
                return false;
            // The host restarts 0.3 to 3 s after the signal. Another host stop waits until 5 s
            // after the restart. Every line counts as disturbed until 3 s after the restart, so
            // operator commands resume at the earliest 6 s after it.
            const double gap = m_draw.Uniform(0.3, 3);
            Add(t, kind == ActionKind::HostKilled ? StepOp::KillHost : StepOp::TermHost, 0, {},
                gap);
            m_hostBusy = t + gap + 5;
            for (std::size_t l = 0; l < m_site.lines.size(); ++l)
                Disturbed(int(l), t + gap + 3);
            return true;
        }
        case ActionKind::DiskFull: {
            if (t < m_diskBusy)
                return false;
            // The disk stays full for 2 to 10 s, and the next episode waits until 2 s after it is
            // freed.
            const double until = t + m_draw.Uniform(2, 10);
            Add(t, StepOp::DiskFull, 0);
            Add(until, StepOp::DiskFree, 0);
            m_diskBusy = until + 2;
            return true;
        }
        }
        // Reached only for a value outside the enumerators.
        return false;
    }

    Draw m_draw;
    double m_seconds;
    // This is a reference, so the site must outlive the Planner; MakePlan's temporary Planner
    // guarantees that.
    const PlanSite& m_site;
    Plan m_plan;
    std::map<std::tuple<int, int, int, int>, double> m_sensorFree;
    std::map<std::pair<int, int>, double> m_panelBusy;
    std::vector<double> m_lineBusy;     // a line fault lasts until
    std::vector<double> m_lineQuietFor; // an operator's command waits until
    std::vector<double> m_portBusy;
    // For each line, whether the extra panel is currently added as far as the plan knows; it
    // decides whether the next configuration change adds or deletes.
    std::vector<bool> m_added;
    std::set<std::string> m_armed; // sensors armed, as the commands planned leave them
    double m_operatorFree = 0;
    double m_lockBusy = 0;
    double m_diskBusy = 0;
    double m_configBusy = 0;
    double m_hostBusy = 0;
};

} // namespace

// Same seed, length and site give the same plan, since Planner draws only from its own engine.
Plan MakePlan(std::uint64_t seed, double seconds, const PlanSite& site) {
    return Planner(seed, seconds, site).Make();
}

} // namespace soak
