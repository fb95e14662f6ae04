#include "platform/apps/apps.h"

#include "platform/paths/paths.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>

namespace orvik::apps {

namespace fs = std::filesystem;

namespace {

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string trim(std::string s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// The escapes of a desktop entry's string values.
std::string unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += value[i];
                break;
        }
    }
    return out;
}

// Splits an Exec value into arguments by its quoting rules and drops the field codes
// (%f, %u, %i and the like) that only a file manager would fill in.
std::vector<std::string> splitExec(const std::string& exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool hadQuotes = false;  // "" is an empty argument, a lone field code is none
    bool quoted = false;
    auto finish = [&] {
        if (inArgument && (!current.empty() || hadQuotes))
            arguments.push_back(current);
        current.clear();
        inArgument = false;
        hadQuotes = false;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            finish();
        } else if (c == '"') {
            quoted = true;
            hadQuotes = true;
            inArgument = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            inArgument = true;
            if (exec[++i] == '%')
                current += '%';
        } else {
            current += c;
            inArgument = true;
        }
    }
    finish();
    return arguments;
}

struct Entry {
    std::map<std::string, std::string> keys;  // of the [Desktop Entry] group
    bool hasGroup = false;
};

std::optional<Entry> readEntry(const fs::path& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    Entry entry;
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            entry.hasGroup = entry.hasGroup || inGroup;
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string::npos)
            continue;
        entry.keys.emplace(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
    if (!entry.hasGroup)
        return std::nullopt;
    return entry;
}

// The first release listed in the metainfo, which AppStream lists newest first.
std::optional<std::string> metainfoVersion(std::string_view id) {
    for (const char* pattern : {"metainfo/%1.metainfo.xml", "metainfo/%1.appdata.xml", "appdata/%1.appdata.xml"}) {
        const QString file =
            QStandardPaths::locate(QStandardPaths::GenericDataLocation, QString::fromLatin1(pattern).arg(q(id)));
        if (file.isEmpty())
            continue;
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        QXmlStreamReader xml(&in);
        while (!xml.atEnd() && !xml.hasError()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("release")) {
                const auto version = xml.attributes().value(QLatin1String("version"));
                if (!version.isEmpty())
                    return version.toString().toStdString();
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool isHidden(const Entry& entry) {
    auto it = entry.keys.find("Hidden");
    return it != entry.keys.end() && it->second == "true";
}

// What /proc/<pid>/comm holds at most: longer command names are cut.
constexpr std::size_t kCommandNameLength = 15;

// The first bytes of a file, at most `limit`; empty when it cannot be read or is not a regular file. Each
// process is looked at through a few small reads: a scan of every process of a loaded machine must not
// hold up the caller's loop.
std::string readPrefix(const fs::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    std::string bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes.resize(limit);
        std::size_t filled = 0;
        while (filled < limit) {
            const ssize_t n = ::read(fd, bytes.data() + filled, limit - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            filled += static_cast<std::size_t>(n);
        }
        bytes.resize(filled);
    }
    ::close(fd);
    return bytes;
}

// A process's state letter from /proc/<pid>/stat: after the command name in parentheses, which may itself
// hold ") ".
bool hasEnded(const fs::path& process) {
    const std::string stat = readPrefix(process / "stat", 128);
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && (stat[end + 2] == 'Z' || stat[end + 2] == 'X');
}

// The variable that names a desktop session: its programs all talk on the session's bus.
constexpr char kSessionBusVariable[] = "DBUS_SESSION_BUS_ADDRESS";

// The session bus a process was started with, from its start-up environment; "" for none. False when the
// environment cannot be read (the process has gone, or is not ours to read).
bool sessionBusOf(const fs::path& process, std::string& address) {
    std::ifstream in(process / "environ", std::ios::binary);
    if (!in)
        return false;
    address.clear();
    const std::string prefix = std::string(kSessionBusVariable) + '=';
    for (std::string variable; std::getline(in, variable, '\0');) {
        if (variable.starts_with(prefix)) {
            address = variable.substr(prefix.size());
            break;
        }
    }
    return true;
}

}  // namespace

std::optional<fs::path> desktopEntryFor(std::string_view id) {
    const std::string file = std::string(id) + ".desktop";
    if (id.empty() || !paths::isSafeComponent(file))
        return std::nullopt;
    // The first folder that has the entry decides, also when it hides the application.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        const fs::path candidate = fs::path(folder.toStdString()) / file;
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec))
            continue;
        const auto entry = readEntry(candidate);
        if (entry && isHidden(*entry))
            return std::nullopt;
        return candidate;
    }
    return std::nullopt;
}

std::optional<Application> load(const fs::path& desktopEntry) {
    const auto entry = readEntry(desktopEntry);
    if (!entry || isHidden(*entry))
        return std::nullopt;
    Application application;
    application.desktopEntry = desktopEntry;
    application.id = desktopEntry.stem().string();
    if (auto it = entry->keys.find("Name"); it != entry->keys.end())
        application.name = unescape(it->second);
    if (auto it = entry->keys.find("Exec"); it != entry->keys.end())
        application.command = splitExec(unescape(it->second));
    application.version = metainfoVersion(application.id);
    return application;
}

std::optional<Application> find(std::string_view id) {
    const auto entry = desktopEntryFor(id);
    return entry ? load(*entry) : std::nullopt;
}

std::optional<fs::path> program(const Application& application) {
    if (application.command.empty())
        return std::nullopt;
    const fs::path first = application.command.front();
    if (first.is_absolute())
        return first;
    const QString found = QStandardPaths::findExecutable(QString::fromStdString(first.string()));
    if (found.isEmpty())
        return std::nullopt;
    return fs::path(found.toStdString());
}

namespace {

// The processes of this user that run the application's program (see isRunning); stops at the first
// when only one is wanted.
std::vector<pid_t> processesOf(const Application& application, std::string_view name, bool firstOnly) {
    std::vector<pid_t> found;
    const auto path = program(application);
    if (!path)
        return found;
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(*path, ec);
    const auto matches = [&](std::string_view candidate) {
        return !candidate.empty() && (candidate == path->string() || candidate == canonical.string());
    };
    std::vector<std::string> names{path->filename().string()};
    if (!name.empty())
        names.emplace_back(name);
    const auto named = [&](std::string_view processName, bool truncated) {
        for (const std::string& wanted : names) {
            // The kernel keeps only the first bytes of a command name.
            const std::string_view compared = truncated && wanted.size() > processName.size()
                                                  ? std::string_view(wanted).substr(0, processName.size())
                                                  : std::string_view(wanted);
            if (!processName.empty() && q(processName).compare(q(compared), Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    const uid_t me = ::getuid();
    // Another person's programs, or this user's in another login or a test's scratch session, are not this
    // session's: one person's softphone must not count as running for another.
    const char* ownBus = std::getenv(kSessionBusVariable);
    const std::string_view mySession = ownBus ? ownBus : "";
    // This process is in this session whatever bus it was started with: a program may change its bus
    // after start-up (the tests' private bus), and its start-up environment keeps the old one.
    const std::string self = std::to_string(::getpid());
    const auto inThisSession = [&](const fs::path& process) {
        std::string address;
        return process.filename() == self || (sessionBusOf(process, address) && address == mySession);
    };
    // Only a script runs under an interpreter that names it among its arguments: for a program that is no
    // script no process's arguments are read.
    const std::string head = readPrefix(*path, 2);
    const bool mayRunAsScript = head.size() < 2 || head == "#!";
    // Processes come and go while the folder is read: every step takes an error code, none throws.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& process = *it;
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat info {};
        if (::stat(process.path().c_str(), &info) != 0 || info.st_uid != me)
            continue;
        // A process that has ended but not been reaped runs nothing any more.
        const auto take = [&] {
            if (hasEnded(process.path()) || !inThisSession(process.path()))
                return false;
            found.push_back(static_cast<pid_t>(std::stol(pid)));
            return firstOnly;
        };
        std::error_code linkError;
        std::string exe = fs::read_symlink(process.path() / "exe", linkError).string();
        if (const auto deleted = exe.rfind(" (deleted)"); deleted != std::string::npos)
            exe.erase(deleted);
        if (matches(exe) || named(fs::path(exe).filename().string(), false)) {
            if (take())
                return found;
            continue;
        }
        std::string comm = readPrefix(process.path() / "comm", kCommandNameLength + 1);
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (named(comm, comm.size() == kCommandNameLength)) {
            if (take())
                return found;
            continue;
        }
        if (!mayRunAsScript)
            continue;
        // A script runs under its interpreter: its path is the first or second argument.
        const std::string cmdline = readPrefix(process.path() / "cmdline", 2 * (PATH_MAX + 1));
        std::string_view rest = cmdline;
        for (int argument = 0; argument < 2 && !rest.empty(); ++argument) {
            const auto end = rest.find('\0');
            if (matches(rest.substr(0, end))) {
                if (take())
                    return found;
                break;
            }
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    return found;
}

}  // namespace

bool isRunning(const Application& application, std::string_view name) {
    return !processesOf(application, name, true).empty();
}

int stop(const Application& application, std::string_view name) {
    int stopped = 0;
    for (const pid_t pid : processesOf(application, name, false)) {
        if (pid != ::getpid() && ::kill(pid, SIGKILL) == 0)
            ++stopped;
    }
    return stopped;
}

std::vector<int> otherInstances() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    Application application;
    application.command = {self.string()};
    std::vector<int> others;
    for (const pid_t pid : processesOf(application, {}, false)) {
        if (pid != ::getpid())
            others.push_back(pid);
    }
    return others;
}

int launch(const fs::path& path, const std::vector<std::string>& arguments, std::string* error) {
    const auto fail = [&](int status, const std::string& reason) {
        if (error)
            *error = reason;
        return status;
    };
    std::vector<std::string> command;
    std::error_code ec;
    if (path.extension() == ".desktop") {
        if (!fs::is_regular_file(path, ec))
            return fail(ENOENT, "no such desktop entry: " + path.string());
        const auto application = load(path);
        const auto resolved = application ? program(*application) : std::nullopt;
        if (!resolved)
            return fail(ENOENT, "no program to start in " + path.string());
        command = application->command;
        command.front() = resolved->string();
    } else {
        command.push_back(path.string());
    }
    command.insert(command.end(), arguments.begin(), arguments.end());

    if (!fs::is_regular_file(command.front(), ec))
        return fail(ENOENT, "no such program: " + command.front());
    if (::access(command.front().c_str(), X_OK) != 0)
        return fail(EACCES, "not an executable program: " + command.front());
    QProcess process;
    process.setProgram(QString::fromStdString(command.front()));
    QStringList rest;
    for (std::size_t i = 1; i < command.size(); ++i)
        rest.append(QString::fromStdString(command[i]));
    process.setArguments(rest);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        return fail(ENOEXEC, process.errorString().toStdString());
    return 0;
}

int openPreferencePane(const fs::path& paneFolder, std::string* error) {
    const fs::path host = orvik::paths::programs() / "orvik-settings";
    std::error_code ec;
    if (!fs::is_regular_file(host, ec)) {
        if (error)
            *error = "no pane host at " + host.string();
        return ENOENT;
    }
    return launch(host, {paneFolder.string()}, error);
}

}  // namespace orvik::apps
