// Preloaded into the soak's korvath-host (LD_PRELOAD): installs the tests'
// full-disk SQLite file system and makes the disk "full" for as long as the
// file named by SOAK_FULL_DISK_FLAG exists, so that the soak can fill and
// free the journal's disk of a running host from outside.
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
    std::thread([path = std::string(flag)] {
        for (;;) {
            struct stat st;
            fulldisk::SetFull(::stat(path.c_str(), &st) == 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }).detach();
}

} // namespace
