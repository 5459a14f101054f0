// Preloaded into the soak's korvath-host (LD_PRELOAD): installs the tests'
// full-disk SQLite file system and makes the disk "full" for as long as the
// file named by SOAK_FULL_DISK_FLAG exists, so that the soak can fill and
// free the journal's disk of a running host from outside.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "FullDiskVfs.h"

namespace {

__attribute__((constructor)) void StartFullDiskSwitch() {
    const char* flag = std::getenv("SOAK_FULL_DISK_FLAG");
    if (!flag || !*flag)
        return;
    fulldisk::Install();
    // The switch's thread takes no signals. It starts before main, where the
    // host holds its stop signals until its handlers exist; a thread with
    // them open would take a SIGTERM meant for the host and end the process
    // by the signal's default action.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread([path = std::string(flag)] {
        for (;;) {
            struct stat st;
            fulldisk::SetFull(::stat(path.c_str(), &st) == 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace
