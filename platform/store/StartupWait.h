// The host's start-up steps that write (opening and upgrading the file,
// claiming the host's role) meet the same passing troubles as its journal:
// another process holding the write lock past the busy time-out, a full
// disk. A security host must not give up on them: it says what it waits
// for, once, and tries again until the step succeeds or it is told to stop.
// Faults that waiting cannot mend (a damaged file, a wrong schema) still
// end the start at once.
#pragma once

#include "platform/store/Database.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <thread>

namespace platform {

// Runs step() until it no longer fails with a database that cannot take a
// write now; nullopt when stop was set meanwhile. Other failures propagate.
template <class Step>
auto RetryWhileTheDatabaseCannotWrite(
    const char* what, Step step, const std::atomic<bool>& stop, std::ostream& err,
    std::chrono::milliseconds pause = std::chrono::milliseconds(500))
    -> std::optional<decltype(step())> {
    bool waited = false;
    for (;;) {
        try {
            auto result = step();
            if (waited)
                err << "korvath-host: " << what << ": the database takes writes again" << std::endl;
            return result;
        } catch (const TDatabaseError& e) {
            if (!e.CannotWriteNow())
                throw;
            if (!waited)
                err << "korvath-host: " << what << ": waiting for the database (" << e.what()
                    << "); trying again until it takes writes" << std::endl;
            waited = true;
        }
        if (stop)
            return std::nullopt;
        std::this_thread::sleep_for(pause);
    }
}

} // namespace platform
