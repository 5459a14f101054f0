// An SQLite file system for tests whose disk can be made "full": while it is,
// every write to a database, journal or WAL file fails with SQLITE_FULL, as
// on a file system without space; reads go on. Installed as the process's
// default, so every database opened afterwards uses it.
#pragma once

namespace fulldisk {

// Installs the file system once; later calls do nothing.
void Install();
void SetFull(bool full);

// Full for as long as the object lives.
class TFullDisk {
public:
    TFullDisk() { SetFull(true); }
    ~TFullDisk() { SetFull(false); }
    TFullDisk(const TFullDisk&) = delete;
    TFullDisk& operator=(const TFullDisk&) = delete;
};

} // namespace fulldisk
