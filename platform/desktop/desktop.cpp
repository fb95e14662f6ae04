/*
 * Checks what is to be opened, hands it to xdg-open as a separate process, and asks the session
 * bus about the tray. openUrl() and openHelpPage() each apply their own test and then share
 * openWithXdgOpen(), which does not check the URL itself, so a new caller must do so first.
 * Failures to open go through refuse(), which logs and reports them alike.
 */
#include "platform/desktop/desktop.h"

#include "platform/apps/apps.h"
#include "platform/ipc/session_bus.h"
#include "platform/logging/logging.h"

#include <QDBusConnectionInterface>
#include <QStandardPaths>

namespace orvik::desktop {
namespace {

// Returns false so that a caller can fail in one statement. The reason is logged before it is
// moved into *error, which may be null.
bool refuse(std::string reason, std::string* error) {
    logging::log("desktop", logging::Level::warning, reason);
    if (error)
        *error = std::move(reason);
    return false;
}

bool openWithXdgOpen(const QUrl& url, std::string* error) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return refuse("cannot open " + url.toDisplayString().toStdString() + ": no xdg-open in PATH", error);
    std::string why;
    // xdg-open gets the fully encoded URL, while the messages use the display form, which leaves
    // out a password.
    if (apps::launch(opener.toStdString(), {url.toString(QUrl::FullyEncoded).toStdString()}, &why) != 0)
        return refuse("cannot open " + url.toDisplayString().toStdString() + ": " + why, error);
    return true;
}

}  // namespace

bool openUrl(const QUrl& url, std::string* error) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return refuse("refused to open a URL that is not http or https: " + url.toDisplayString().toStdString(), error);
    return openWithXdgOpen(url, error);
}

bool openHelpPage(const std::filesystem::path& page, std::string_view anchor, std::string* error) {
    std::error_code ec;
    if (!page.is_absolute() || !std::filesystem::is_regular_file(page, ec))
        return refuse("no help page at " + page.string(), error);
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(page.string()));
    // The anchor is set after the path is converted, because a '#' inside the path belongs to the
    // file name and must not start a fragment.
    if (!anchor.empty())
        url.setFragment(QString::fromUtf8(anchor.data(), static_cast<qsizetype>(anchor.size())));
    return openWithXdgOpen(url, error);
}

bool trayExportsMenus() {
    auto bus = ipc::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // A call that fails on the bus counts as no watcher, the same as a name nobody owns.
    auto reply = bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
    return reply.isValid() && reply.value();
}

}  // namespace orvik::desktop
