#pragma once
// Runs one fixed script with administrator rights: "/usr/bin/pkexec <absolute script path>", an
// argument vector, never a shell, and no further arguments, so nothing from outside reaches the command.
// The polkit action that names the script decides who may run it; pkexec asks for the password. Blocks
// the calling thread until the script ends (the user interface waits, as it must for the password).
// A backend can be put in place for tests: it receives the argument vector and answers an exit status.
//
//     std::string why;
//     switch (orvik::apps::runAsAdministrator(script, &why)) { case AdminResult::ran: ... }

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvik::apps {

enum class AdminResult {
    ran,      // the script ran and exited 0
    refused,  // the user dismissed the password dialog or is not allowed (pkexec 126, 127)
    failed,   // the script is missing, pkexec could not start, or the script failed
};

inline constexpr char kPkexec[] = "/usr/bin/pkexec";

AdminResult runAsAdministrator(const std::filesystem::path& script, std::string* error = nullptr);

// Replaces the real pkexec until reset with an empty function; the backend answers the exit status.
using AdministratorBackend = std::function<int(const std::vector<std::string>& argv)>;
void setAdministratorBackend(AdministratorBackend backend);

}  // namespace orvik::apps
