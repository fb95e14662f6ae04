/*
 * Puts real files and a real bus service behind the pane's tests. ScratchPreferences points two
 * environment variables at a temporary folder, so it must exist before the tested code looks for
 * its preferences. The scripted hub answers the pane's calls from a table and records them, while
 * push calls the service the pane itself offers.
 */
#include "pane_test_support.h"
#include "platform/tests/support/private_bus.h"
#include "preference_pane/Orvik.h"

#include <QElapsedTimer>

namespace panetest {

// The seed goes into the system copy under "etc", so read(), which looks under "config", stays
// empty until a user's file is written. folder_ is declared first because both variables take
// their paths from it.
ScratchPreferences::ScratchPreferences(const orvik::plist::Dictionary& seed)
    : config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
      sysconf_("ORVIK_SYSCONF_DIR", (folder_.path() / "etc").string()) {
    orvik::plist::Dictionary system = seed;
    // Set after the seed is copied, so it replaces a "pListVersion" the seed may hold.
    system["pListVersion"] = std::string("1");
    std::filesystem::create_directories(folder_.path() / "etc");
    orvik::plist::writeFile(folder_.path() / "etc" / "com.orvik.prefsettings.plist", orvik::plist::Value(system));
}

// A file that cannot be read and one whose top value is no dictionary both come back empty.
orvik::plist::Dictionary ScratchPreferences::read() const {
    const auto file = orvik::plist::readFile(folder_.path() / "config" / "orvik" / "com.orvik.prefsettings.plist");
    return file && file.value->get<orvik::plist::Dictionary>() ? *file.value->get<orvik::plist::Dictionary>()
                                                               : orvik::plist::Dictionary{};
}

// Stores the given values as the whole user's file and does not merge them with what read() would
// return.
void ScratchPreferences::write(const orvik::plist::Dictionary& values) const {
    std::filesystem::create_directories(folder_.path() / "config" / "orvik");
    auto all = values;
    all["pListVersion"] = std::string("1");
    orvik::plist::writeFile(folder_.path() / "config" / "orvik" / "com.orvik.prefsettings.plist",
                            orvik::plist::Value(all));
}

ScriptedDeviceHub::ScriptedDeviceHub(std::map<QString, QVariant> answers)
    : answers_(std::move(answers)),
      service_(std::make_unique<orvik::ipc::Service>(QString::fromLatin1(QXServiceProtocols::kDeviceServiceName))) {
    // Each protocol method gets a handler, so a selector missing from the table is still answered,
    // with an invalid QVariant.
    for (const auto& method : QXServiceProtocols::applicationDelegate().methods) {
        // The handler keeps `this`, so the hub must stay at its address while service_ lives.
        // service_ is declared last and therefore goes first.
        service_->handle(QXServiceProtocols::kApplicationDelegate, method.selector,
                         [this, selector = method.selector](const QVariantList& arguments) {
                             calls.push_back({selector, arguments});
                             const auto found = answers_.find(selector);
                             return found == answers_.end() ? QVariant() : found->second;
                         });
    }
    // Registered last, when the handlers are in place for the first caller.
    service_->registerName();
}

std::vector<QVariantList> ScriptedDeviceHub::callsOf(const QString& selector) const {
    std::vector<QVariantList> found;
    for (const Call& call : calls)
        if (call.selector == selector)
            found.push_back(call.arguments);
    return found;
}

// False also means that the selector is unknown or the arguments do not conform; then no call is
// made.
bool push(const QString& selector, const QVariantList& arguments) {
    const auto* method = QXServiceProtocols::applicationServiceDelegate().find(selector);
    const auto conformed = method ? QXServiceProtocols::conformArguments(*method, arguments) : std::nullopt;
    if (!conformed)
        return false;
    return static_cast<bool>(orvik::ipc::Peer(QString::fromLatin1(QXServiceProtocols::kPrefPaneServerName),
                                              QString::fromLatin1(QXServiceProtocols::kApplicationServiceDelegate))
                                 .call(selector, *conformed, std::chrono::seconds(10)));
}

bool answered(const Orvik& pane) {
    return orvik::testing::waitUntil([&] { return !pane.awaitingDeviceHub(); });
}

// With 0 the loop body does not run, so nothing is processed.
void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // as the event loop would
    }
}

QVariantMap deviceRecord(const QString& name, const QString& productId, quint64 lid, const QString& version) {
    QXDevice device(name, productId, lid);
    device.curFwVersion = version;
    return device.toVariantMap();
}

}  // namespace panetest
