/*
 * Turns the journal's health, sampled again and again, into stderr messages. Between calls it
 * keeps only enough of the previous sample (failing or not, dropped and written counts, the next
 * repeat time) to speak only when something changes. Report expects steady-clock times that only
 * go forward. ReportLeftOver is static and judges just the final sample.
 */
#include "platform/JournalReport.h"

namespace platform {

bool TJournalReporter::Report(const TJournalHealth& health, Clock::time_point now,
                              std::ostream& err) {
    // The first failing sample after healthy ones starts the repeat timer, so the next reminder
    // comes a full kRepeatPeriod later.
    if (health.failing && !m_failing) {
        err << "korvath-host: the journal cannot be written (" << health.reason << "); "
            << health.waiting << " rows wait in memory (at most " << health.limit
            << ") and are written as soon as the database takes them" << std::endl;
        m_nextRepeat = now + kRepeatPeriod;
    } else if (health.failing && now >= m_nextRepeat) {
        err << "korvath-host: the journal still cannot be written (" << health.reason << "); "
            << health.waiting << " rows wait in memory" << std::endl;
        m_nextRepeat = now + kRepeatPeriod;
    } else if (!health.failing && m_failing) {
        // m_written only moves while writes succeed, so the difference counts the rows that
        // waited; e.g. written 100 before the failure and 130 now prints 30.
        err << "korvath-host: the journal is written again; " << health.written - m_written
            << " rows that waited were written" << std::endl;
    }
    if (!health.failing)
        m_written = health.written;
    m_failing = health.failing;

    // dropped is cumulative, so each loss is reported once; e.g. 5 last time and 8 now prints 3.
    if (health.dropped > m_dropped) {
        err << "korvath-host: JOURNAL ROWS LOST: " << health.dropped - m_dropped
            << " states or events could not be kept because " << health.limit
            << " rows were waiting already; the host stops so that it can be restarted"
            << std::endl;
        m_dropped = health.dropped;
        return true;
    }
    return false;
}

bool TJournalReporter::ReportLeftOver(const TJournalHealth& health, std::ostream& err) {
    if (health.waiting == 0)
        return false;
    // The waiting rows count as kept only when a spool exists and holds every one of them; a
    // partial spool falls through to the loss message.
    if (!health.spoolPath.empty() && health.spooled == health.waiting) {
        err << "korvath-host: stopping with " << health.waiting
            << " journal rows waiting (" << health.reason << "); they are kept in '"
            << health.spoolPath << "' and written when the host starts again" << std::endl;
        return false;
    }
    err << "korvath-host: JOURNAL ROWS LOST: " << health.waiting
        << " states or events could not be written before the host stopped (" << health.reason
        << ")" << std::endl;
    return true;
}

} // namespace platform
