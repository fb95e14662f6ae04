#pragma once
// The user's copy of the shared preference file. An object holds the file's lock from its
// construction to its end, so that a read, a change and the atomic write back by one
// program cannot interleave with another program's.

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

    static std::filesystem::path userFile();
    static std::filesystem::path templateFile();

private:
    bool copyTemplate() const;

    int lockFd_ = -1;
};
