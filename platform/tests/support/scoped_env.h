#pragma once
// Sets an environment variable for the life of the object and puts back what was there before
// (or removes it). Environment changes are process-wide: use it from the test's own thread only.
//
//     orvik::testing::ScopedEnv home("HOME", scratch.path().string());

#include <stdlib.h>
#include <cstdlib>
#include <optional>
#include <string>

namespace orvik::testing {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace orvik::testing
