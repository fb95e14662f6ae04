// Usage analytics, with the user's consent as read at start: the settings when the pane asks, the
// ready softphones and the listed devices as their lists change, and the dashboard's events. The
// monitor keeps them in a local file (platform/analytics); nothing is sent anywhere.

#include "DeviceHub.h"

#include "DeviceHubTrace.h"
#include "QXFwuConfiguration.h"
#include "QXPlistVariant.h"
#include "QXPreferenceFile.h"
#include "QXUtilities.h"

#include "platform/bundle/bundle.h"
#include "platform/plist/plist.h"

namespace {

// The dashboard's messages are free text from another program: each is one bounded field.
constexpr qsizetype kMaxMessageCharacters = 256;

// Turns the hub's state into usage events through one monitor, which startAnalytics creates when
// consent reads as TRUE. startAnalytics has to run first: until then the functions here find no
// monitor and record nothing. The softphone and device trackers compare the current list with a
// cache of what they have already seen, so an entry is recorded when it appears and again only
// after it has gone and come back. They keep those caches up to date even while there is no
// monitor.
std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

void DeviceHub::startAnalytics() {
    // The comparison is exact and case-sensitive, so an empty value or "true" reads as no consent.
    orvikDataCheck = QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("OrvikDataCheck")).toString() ==
                     QLatin1String("TRUE");
    hubTrace(kAppServiceCategory, 2, QStringLiteral("Init EQATEC Enabled =  %1").arg(orvikDataCheck ? 1 : 0));
    if (!orvikDataCheck)
        return;
    hubTrace(kAppServiceCategory, 6, "Create EQATECAnalyticsMonitor \n");
    // An id in the options wins over the one in the bundle; with neither, the monitor is started
    // with an empty id.
    QString productId;
    if (options_.analyticsProductId)
        productId = *options_.analyticsProductId;
    else if (const auto configured = orvik::Bundle::main().infoString("AnalyticsProductId"))
        productId = QString::fromStdString(*configured);
    analyticsMonitor_ = std::make_unique<orvik::analytics::Monitor>(utf8(productId), utf8(paneVersion_));
    analyticsMonitor_->start();
    // The handler captures this, so the subscription held in observers_ must not outlive the hub.
    observers_.push_back(orvik::ipc::observe(
        QStringLiteral("ORVIKEQATECNOTIFICATION"),
        [this](const orvik::ipc::Notification& notification) { handleEqatecNotification(notification.object); }));
}

void DeviceHub::logZQSSettingsToServer() {
    if (!analyticsMonitor_) {
        hubTrace(kAppServiceCategory, 3, "User does not want to send data to analytics server\n");
        return;
    }
    // A file that cannot be read, or whose root is not a dictionary, ends the call with nothing
    // recorded.
    const auto read = orvik::plist::readFile(QXPreferenceFile::userFile());
    if (!read || !read.value->is<orvik::plist::Dictionary>())
        return;
    const QVariantMap settings = qxplist::toVariant(*read.value).toMap();
    const std::pair<const char*, const char*> features[] = {{"AutoUpdate", "AutoUpdate-"},
                                                            {"pauseITune", "iTunesPause-"},
                                                            {"orvikStatusMenu", "ShowOrvikStatus-"},
                                                            {"ShowBatteryStatus", "ShowBattery-"},
                                                            {"PresenceUpdateSelected", "UpdatePresenceStatus-"}};
    // A setting that is off or absent leaves no event at all, rather than one with the value 0.
    for (const auto& [key, feature] : features)
        if (settings.value(QString::fromLatin1(key)).toString() == QLatin1String("TRUE"))
            analyticsMonitor_->trackFeatureValue(feature, 1);
    // Recorded even when no softphone is preferred; the feature is then just "PreferredSP." with
    // nothing after it.
    analyticsMonitor_->trackFeature(
        utf8(QStringLiteral("PreferredSP.") + settings.value(QStringLiteral("orvikpreferredSP")).toString()));
}

void DeviceHub::changeTrackFeatureForSoftPhone() {
    constexpr int ready = 9;
    std::vector<QXSoftphone> readyOnes;
    for (const QXSoftphone& softphone : softPhoneList_)
        if (softphone.state == ready)
            readyOnes.push_back(softphone);
    const auto named = [](const std::vector<QXSoftphone>& list, const QString& name) {
        return std::any_of(list.begin(), list.end(), [&](const QXSoftphone& s) { return s.name == name; });
    };
    // The count is compared before the cache changes below. With A cached and A and B ready, 2
    // differs from 1, so "Softphones" 2 is recorded and then "Softphone.B". If B replaces A the
    // sizes are equal and only "Softphone.B" is recorded. A count of zero is not recorded.
    if (!readyOnes.empty() && readyOnes.size() != connectedSoftphonesCache.size() && analyticsMonitor_)
        analyticsMonitor_->trackFeatureValue("Softphones", static_cast<std::int64_t>(readyOnes.size()));
    for (const QXSoftphone& softphone : readyOnes) {
        if (named(connectedSoftphonesCache, softphone.name))
            continue;
        // The cache grows inside the loop, so two ready entries with one name give one event.
        connectedSoftphonesCache.push_back(softphone);
        if (analyticsMonitor_)
            analyticsMonitor_->trackFeature(utf8(QStringLiteral("Softphone.") + softphone.name));
    }
    // Dropping what is no longer ready is what lets a softphone be recorded again when it returns.
    std::erase_if(connectedSoftphonesCache, [&](const QXSoftphone& s) { return !named(readyOnes, s.name); });
}

void DeviceHub::changeTrackFeatureForDevice() {
    const std::vector<QXDevice> listed = orvikDeviceList();
    // Location and serial number play no part, so moving a device to another port does not count
    // as a new device.
    const auto same = [](const QXDevice& a, const QXDevice& b) {
        return a.name == b.name && a.productID == b.productID;
    };
    const auto in = [&](const std::vector<QXDevice>& list, const QXDevice& device) {
        return std::any_of(list.begin(), list.end(), [&](const QXDevice& d) { return same(d, device); });
    };
    // Going from two devices to one records "Devices" 1; removing the last one records no count.
    if (!listed.empty() && listed.size() != attachedDevicesCache.size() && analyticsMonitor_)
        analyticsMonitor_->trackFeatureValue("Devices", static_cast<std::int64_t>(listed.size()));
    for (const QXDevice& device : listed) {
        if (in(attachedDevicesCache, device))
            continue;
        attachedDevicesCache.push_back(device);
        if (analyticsMonitor_) {
            analyticsMonitor_->trackFeature(utf8(QStringLiteral("Device.") + device.name));
            analyticsMonitor_->trackFeature(utf8(QStringLiteral("PID.") + device.productID));
        }
    }
    std::erase_if(attachedDevicesCache, [&](const QXDevice& d) { return !in(listed, d); });
}

void DeviceHub::handleEqatecNotification(const QString& message) {
    const QString version = QStringLiteral("Version  ") + paneVersion_;
    // The known texts only decide what is traced; any message is recorded below once there is a
    // monitor.
    for (const char* known :
         {"Settings launched by dashboard", "Yosemite dashboard launched by user", "Yosemite preference pane used"})
        if (message == QLatin1String(known))
            hubTrace(kAppServiceCategory, 3, message);
    if (!analyticsMonitor_)
        return;
    // The dashboard's text goes last, so a semicolon inside it does not shift the three fields
    // before it.
    const QString text = QStringList{QString::fromStdString(QXFwuConfiguration::getMachineModel()),
                                     QString::fromStdString(QXFwuConfiguration::getProcessorName()), version,
                                     message.left(kMaxMessageCharacters)}
                             .join(QLatin1Char(';'));
    analyticsMonitor_->trackFeature(utf8(QStringLiteral("YosemiteSettings.") + text));
}
