// What a walk test shows: the report for the commissioning record (JSON for
// scripts, HTML that prints on A4 with a picture to scale of every sensor
// line), the short status for the person on the fence, and the list of
// walk tests. Texts in Russian or English.
//
// Threads: any; pure functions of the record given.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/store/WalkTestStore.h"

namespace platform {

enum class TReportLanguage { Russian, English };

// Russian when the environment's messages are Russian (LC_ALL, LC_MESSAGES,
// LANG, the first one set), else English.
TReportLanguage LanguageFromEnvironment();
// "ru" or "en"; raises TInvalidRequest for anything else.
TReportLanguage ParseLanguage(const std::string& code);

// How a sensor came out of the walk test. A sensor that never triggered
// is named by the reason it could not have: its panel was offline, or it
// was in fault.
enum class TSensorOutcome { Triggered, PanelOffline, Fault, NeverTriggered };
TSensorOutcome OutcomeOf(const TWalkTestSensor& sensor, const TWalkTestRecord& record);

// now: the platform date-time a running test is measured to.
nlohmann::ordered_json WalkTestJson(const TWalkTestRecord& record, double now);
std::string WalkTestHtml(const TWalkTestRecord& record, double now, TReportLanguage language);
// The report as plain text for a terminal.
std::string WalkTestText(const TWalkTestRecord& record, double now, TReportLanguage language);
// Triggered so far of the scope, and the last few triggered.
std::string WalkTestStatusText(const TWalkTestRecord& record, double now, TReportLanguage language);
std::string WalkTestListText(const std::vector<TWalkTestRow>& tests, double now,
                             TReportLanguage language);

} // namespace platform
