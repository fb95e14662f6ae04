/*
 * Runs a script through pkexec, waits for it, and sorts the exit status into ran, refused or
 * failed. A backend set beforehand takes pkexec's place: it receives the same argument list, and
 * its return value is sorted the same way.
 */
#include "platform/apps/administrator.h"

#include <QProcess>
#include <mutex>
#include <system_error>

namespace orvik::apps {
namespace {

std::mutex backendMutex;
AdministratorBackend& backend() {
    static AdministratorBackend current;
    return current;
}

// Returns the result it is given, so a caller can record the reason and leave in one statement.
AdminResult fail(std::string* error, std::string reason, AdminResult result = AdminResult::failed) {
    if (error)
        *error = std::move(reason);
    return result;
}

// Gives the exit code, or -1 when the process did not start or did not end normally. argv must
// hold at least the program.
int runPkexec(const std::vector<std::string>& argv, std::string* error) {
    QProcess process;
    process.setProgram(QString::fromStdString(argv.front()));
    QStringList rest;
    for (std::size_t i = 1; i < argv.size(); ++i)
        rest.append(QString::fromStdString(argv[i]));
    process.setArguments(rest);
    // The child gets an empty standard input instead of sharing this program's.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted()) {
        if (error)
            *error = process.errorString().toStdString();
        return -1;
    }
    process.waitForFinished(-1);  // the password dialog takes as long as the user takes
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

}  // namespace

void setAdministratorBackend(AdministratorBackend replacement) {
    std::lock_guard lock(backendMutex);
    backend() = std::move(replacement);
}

AdminResult runAsAdministrator(const std::filesystem::path& script, std::string* error) {
    if (!script.is_absolute())
        return fail(error, "the administrator script path is not absolute: " + script.string());
    const std::vector<std::string> argv{kPkexec, script.string()};
    AdministratorBackend simulated;
    {
        // The backend is copied out and called without the lock, so a slow one does not block
        // setAdministratorBackend, and one that calls it does not deadlock.
        std::lock_guard lock(backendMutex);
        simulated = backend();
    }
    int status = -1;
    std::string reason;
    if (simulated) {
        status = simulated(argv);
    } else {
        std::error_code ec;
        // Checked only for a real run, so a simulated one needs no file. The error_code form
        // reports a failed lookup as false instead of throwing.
        if (!std::filesystem::is_regular_file(script, ec))
            return fail(error, "no script at " + script.string());
        status = runPkexec(argv, &reason);
    }
    if (status == 0)
        return AdminResult::ran;
    // pkexec: 126 the dialog was dismissed or authorisation refused, 127 not authorised or pkexec's own error.
    if (status == 126 || status == 127)
        return fail(error, "administrator rights refused for " + script.string(), AdminResult::refused);
    if (status < 0)
        return fail(error, "could not run " + std::string(kPkexec) + ": " + reason);
    // Any other status, such as 3, came from a run that ended normally, so it is reported as a
    // number.
    return fail(error, script.string() + " failed with status " + std::to_string(status));
}

}  // namespace orvik::apps
