#pragma once
// The user's copy of the shared preference file. An object holds the file's lock from its
// construction to its end, so that a read, a change and the atomic write back by one
// program cannot interleave with another program's.
// The lock is the process's: objects nested on one thread share it, other threads of the
// process queue for it. Its wait is bounded; an object that could not take it in time traces
// so and refuses to change the file (writes and seeding fail), while reads still work, as the
// file is only ever replaced whole.

#include "platform/plist/plist.h"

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
    bool write(const orvik::plist::Dictionary& dictionary) const;
    bool holdsLock() const { return locked_; }

    static std::filesystem::path userFile();
    static std::filesystem::path templateFile();

private:
    bool copyTemplate() const;

    bool locked_ = false;
};
