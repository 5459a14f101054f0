// Creation times of commands and messages: the local date-time as days since
// 30.12.1899, the fraction being the time of day (the platform's date-time).
#pragma once

#include "support/LocaleFormat.h"

namespace tremlo_line {

// The date-time of a broken-down local instant.
double ToDateTime(const support::LocalInstant& local);
// Now, to the millisecond.
double NowDateTime();

} // namespace tremlo_line
