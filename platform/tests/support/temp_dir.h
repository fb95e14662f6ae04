/*
 * Makes a uniquely named directory under the system's temporary path on construction and deletes
 * it with its contents on destruction.
 */
#pragma once
// A scratch folder of one test, removed when the test ends.

#include <stdlib.h>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvik::testing {

class TempDir {
public:
    TempDir() {
        // mkdtemp() replaces the X's in place, so it needs a writable buffer, which then holds the
        // real name.
        std::string pattern = (std::filesystem::temp_directory_path() / "orvik-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder in " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        // With an error_code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

}  // namespace orvik::testing
