// Softphone discovery and versions, the suite's own paths, and starting programs.

#include "QXUtilities.h"

#include "QXNumericText.h"
#include "QXTrace.h"
#include "platform/apps/apps.h"
#include "platform/paths/paths.h"
#include "platform/paths/programs.h"
#include "platform/plist/plist.h"

#include <QStandardPaths>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr int kPrefCategory = 18;
constexpr int kUtilitiesCategory = 23;

constexpr char kSametimeId[] = "com.ibm.Sametime";
constexpr char kNotesId[] = "com.ibm.Notes";
constexpr char kBriaId[] = "com.CounterPath_Corporation.Bria-4";
constexpr char kNotesName[] = "IBM Notes";
constexpr char kBriaBetaId[] = "com.CounterPath_Corporation.Bria-4-Beta";

constexpr char kPrefPaneProgram[] = "Orvik Lumadesk";
constexpr char kPrefPaneId[] = "com.marbix.Orvik";
constexpr char kMenuBarProgram[] = "Orvik menu bar item";
constexpr char kCiscoPluginList[] = "Cisco/Jabber/Accessories/Orvik/com.cisco.jabber.accesories.orvik.plist";

void trace(const QString& text, int severity) {
    QXTrace::writeLine(text, kUtilitiesCategory, severity);
}

// The lines one look at a softphone would trace. Connectors look every few seconds: the lines reach the
// trace only when they differ from the last look's of the same softphone, so an idle program writes nothing.
class Look {
public:
    explicit Look(QString softphone) : softphone_(std::move(softphone)) {}
    // The lines are passed on when the look goes out of scope, so each return path of a function
    // reports without a call of its own.
    ~Look() {
        static std::mutex mutex;
        // The memory is shared by all looks in the process, hence the mutex.
        static std::map<QString, QString> lastSaid;
        QString said;
        // The severity is part of the comparison, so the same text at another severity counts as
        // new.
        for (const auto& [text, severity] : lines_)
            said += QString::number(severity) + text;
        {
            const std::lock_guard lock(mutex);
            QString& last = lastSaid[softphone_];
            // A first look finds an empty entry, so a look without lines stays silent. It still
            // replaces the memory of an earlier failure: offline, running, offline again traces
            // the second offline too.
            if (last == said)
                return;
            last = said;
        }
        // The lock is already released here, so slow tracing does not hold up other looks.
        for (const auto& [text, severity] : lines_)
            ::trace(text, severity);
    }
    Look(const Look&) = delete;
    Look& operator=(const Look&) = delete;

    void say(const QString& text, int severity) { lines_.emplace_back(text, severity); }

private:
    QString softphone_;
    std::vector<std::pair<QString, int>> lines_;
};

// Gives the path of the softphone's desktop entry, or that of its one substitute, or a null string
// when neither is installed. What it finds missing is told to the caller's look.
QString softphonePath(const QString& bundleId, Look& look) {
    auto entry = orvik::apps::desktopEntryFor(bundleId.toStdString());
    if (!entry) {
        // Sametime may come embedded in IBM Notes, and Bria 4 as its beta.
        const char* substitute = nullptr;
        if (bundleId == QLatin1String(kSametimeId)) {
            look.say("getSoftphoneStatus : Sametime is not Found in System " + bundleId + "\n", 3);
            substitute = kNotesId;
        } else if (bundleId == QLatin1String(kBriaId)) {
            look.say("getSoftphoneStatus : bria is not Found in System " + bundleId + "\n", 3);
            substitute = kBriaBetaId;
        }
        if (substitute)
            entry = orvik::apps::desktopEntryFor(substitute);
    }
    if (!entry) {
        look.say(QStringLiteral("getSoftphoneStatus : Sametime and ST Embeded is not Found in System \n"), 3);
        return {};
    }
    return QString::fromStdString(entry->string());
}

// A missing application and one without a version both give a null string.
QString versionOf(const std::optional<orvik::apps::Application>& application) {
    return application && application->version ? QString::fromStdString(*application->version) : QString();
}

// The dot-separated parts of a version as their leading integers; none for a missing version.
QList<long long> versionParts(const QString& version) {
    QList<long long> parts;
    if (version.isNull())
        return parts;
    // Empty parts are kept, so "1..2" has three parts. An empty but non-null version still has
    // one.
    for (const QString& part : version.split('.'))
        parts.append(qxLeadingInteger(part));
    return parts;
}

}  // namespace

QString QXUtilities::getUtilitySoftphonePath(const QString& bundleId, const QString& softPhoneName) {
    Q_UNUSED(softPhoneName);
    // The prefix keeps these lines apart from those of the status query, which would otherwise
    // replace them in the shared memory on alternate calls.
    Look look(QStringLiteral("path of ") + bundleId);
    return softphonePath(bundleId, look);
}

// Answers 2 when the softphone is not installed, 7 when it is not running, 6 when it runs below
// minVersion and 8 otherwise. The checks are made in that order, so an old softphone that is
// stopped gives 7.
int QXUtilities::getUtilitySoftphoneStatusBundleId(const QString& bundleId, const QString& softPhoneName,
                                                   const QString& minVersion) {
    Look look(bundleId + ' ' + softPhoneName);
    const QString path = softphonePath(bundleId, look);
    if (path.isNull()) {
        look.say(QStringLiteral("getSoftphoneStatus : Sametime and ST Embeded is not Found in System \n"), 3);
        return 2;
    }
    const auto application = orvik::apps::load(path.toStdString());
    if (!application) {
        look.say("getSoftphoneStatus : " + path + " is not Found in System \n", 3);
        return 2;
    }

    QString version = versionOf(application);
    bool running = orvik::apps::isRunning(*application, softPhoneName.toStdString());
    // Sametime may be installed itself and yet be running inside IBM Notes, so Notes is tried even
    // when the path was found.
    if (!running && bundleId == QLatin1String(kSametimeId)) {
        if (const auto notes = orvik::apps::find(kNotesId); notes && orvik::apps::isRunning(*notes, kNotesName)) {
            running = true;
            // From here on minVersion is compared with the version of Notes, the program that is
            // actually running.
            version = versionOf(notes);
        }
    } else if (!running && bundleId == QLatin1String(kBriaId)) {
        const auto beta = orvik::apps::find(kBriaBetaId);
        // Unlike the Notes case, the version stays that of the application found at the path.
        running = beta && orvik::apps::isRunning(*beta);
    }
    if (!running) {
        look.say(QStringLiteral("QXSoftphoneoffline\n"), 3);
        return 7;
    }

    // A softphone that does not tell its version counts as new enough.
    if (!version.isEmpty() && !minVersion.isEmpty() && qxCompareNumericText(version, minVersion) < 0) {
        look.say("getSoftphoneStatus : " + softPhoneName + " version " + version + " is below " + minVersion + "\n", 2);
        return 6;
    }
    return 8;
}

// The first data folder with a readable list decides: if that list has no version the result is
// null and later folders are not tried. "1.0.0" is the answer when no folder has a list.
QString QXUtilities::getCiscoPluginVersion() {
    // The plug-in is installed as data of its own, as softphones install their desktop entries.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const auto list = orvik::plist::readFile(std::filesystem::path(folder.toStdString()) / kCiscoPluginList);
        if (!list)
            continue;
        const auto version = list.value->string("pluginversion");
        return version ? QString::fromStdString(*version) : QString();
    }
    return QStringLiteral("1.0.0");
}

QString QXUtilities::getBriaSPVersion() {
    // The path may be that of the beta when Bria 4 itself is missing; the version is then the
    // beta's.
    const QString path = getUtilitySoftphonePath(QString::fromLatin1(kBriaId), QStringLiteral("Bria 4"));
    if (path.isNull())
        return {};
    return versionOf(orvik::apps::load(path.toStdString()));
}

// Compares part by part as numbers and returns -1, 0 or 1: "1.10" is above "1.9" because 10
// exceeds 9.
int QXUtilities::compareVersion(const QString& version, const QString& toVersion) {
    const QList<long long> left = versionParts(version);
    const QList<long long> right = versionParts(toVersion);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A part that is missing counts as -1, below a real 0, so "1.2" is older than "1.2.0". Two
        // null versions have no parts and are equal.
        const long long a = i < left.size() ? left[i] : -1;
        const long long b = i < right.size() ? right[i] : -1;
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

QString QXUtilities::getZQSHomeDirectory() {
    return QStringLiteral("/");
}

std::optional<orvik::Bundle> QXUtilities::getQXPrefsPane() {
    static std::mutex mutex;
    static std::optional<orvik::Bundle> cached;
    std::lock_guard lock(mutex);
    // Once found, the pane is kept for the life of the process, so a later change of the installed
    // program is not noticed here.
    if (cached)
        return cached;
    orvik::Bundle pane = orvik::Bundle::forProgram(kPrefPaneProgram);
    const auto id = pane.infoString("CFBundleIdentifier");
    // The pane is accepted only if its identifier matches, whatever the case. A failure is not
    // remembered, so the next call looks again.
    if (id && QString::fromStdString(*id).compare(QLatin1String(kPrefPaneId), Qt::CaseInsensitive) == 0) {
        cached = pane;
    }
    return cached;
}

QString QXUtilities::getBundleVersion(const QVariant& unused) {
    Q_UNUSED(unused);
    // This reads the program's bundle afresh, without the cache and the identifier check of
    // getQXPrefsPane.
    const auto version = orvik::Bundle::forProgram(kPrefPaneProgram).infoString("CFBundleShortVersionString");
    return version ? QString::fromStdString(*version) : QString();
}

// Returns true when the launch reports status 0. The error pointer may be null; otherwise it is
// cleared first, so it holds text only after a failure.
bool QXUtilities::launchApplicationAtPath(const QString& path, const QStringList& arguments, QString* error) {
    if (error)
        error->clear();
    std::vector<std::string> argv;
    for (const QString& argument : arguments)
        argv.push_back(argument.toStdString());
    std::string reason;
    // An empty path is not passed to launch but fails as a missing file. No reason is set then, so
    // the error text holds just the number in brackets.
    const int status = path.isEmpty() ? ENOENT : orvik::apps::launch(path.toStdString(), argv, &reason);
    if (status == 0)
        return true;
    QXTrace::writeLine(QStringLiteral("Error in launchApplicationAtPath : %1 ").arg(status), kPrefCategory, 2);
    if (error)
        *error = QStringLiteral("%1 (%2)").arg(QString::fromStdString(reason)).arg(status);
    return false;
}

bool QXUtilities::launchOrvikMenu() {
    // The menu bar item is installed beside the other programs of the suite.
    const auto program = orvik::paths::programs() / orvik::paths::commandOf(kMenuBarProgram);
    // The result tells whether the launch succeeded; the outcome of the login item call does not
    // affect it.
    const bool started = launchApplicationAtPath(QString::fromStdString(program.string()), {});
    addApplicationToLoginItems(QString::fromStdString(program.string()));
    return started;
}

bool QXUtilities::addApplicationToLoginItems(const QString& applicationPath) {
    Q_UNUSED(applicationPath);
    return true;
}

bool QXUtilities::deleteApplicationFromLoginItem(const QString& applicationPath) {
    Q_UNUSED(applicationPath);
    return true;
}
