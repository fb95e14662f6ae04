#pragma once
// The user's copy of the shared preference file. An object holds the file's lock from its
// construction to its end, so that a read, a change and the atomic write back by one
// program cannot interleave with another program's.
// The lock is the process's: objects nested on one thread share it, other threads of the
// process queue for it. Programs take turns for it ("<file>.lock-turn"), so one saving many values in a
// row cannot keep another out for the whole wait. Its wait is bounded; an object that could not take it in time traces
// so and refuses to change the file (writes and seeding fail), while reads still work, as the
// file is only ever replaced whole.
// Only a regular file of at most 1 MiB is read; another (a device, a FIFO, a huge file) is traced
// and read as none. The process keeps one parsed copy of each file and reads it again only when the
// file changed (another inode, size or time), so a lookup costs a stat, not a parse.
//
//     QXPreferenceFile file;
//     if (auto dictionary = file.synchronizedRead()) use(*dictionary);

#include "platform/plist/plist.h"

#include <cstdint>
#include <filesystem>
#include <optional>

class QXPreferenceFile {
public:
    QXPreferenceFile();
    ~QXPreferenceFile();
    QXPreferenceFile(const QXPreferenceFile&) = delete;
    QXPreferenceFile& operator=(const QXPreferenceFile&) = delete;

    // Seeds the user's copy from the system copy, or re-seeds it when their "pListVersion"s differ.
    bool synchronize();
    // The whole dictionary; none when the file is missing or is no dictionary.
    std::optional<orvik::plist::Dictionary> read() const;
    // synchronize(), then read(): none when either fails.
    std::optional<orvik::plist::Dictionary> synchronizedRead();
    bool write(const orvik::plist::Dictionary& dictionary) const;
    bool holdsLock() const { return locked_; }

    // How many times this process has parsed a preference file.
    static std::uint64_t parsesSoFar();

    static std::filesystem::path userFile();
    static std::filesystem::path templateFile();

private:
    bool copyTemplate() const;

    bool locked_ = false;
};
