// The update check: the queues of the automatic and the manual run, one request at a time to the update
// server through Common's readers, the merge of each answer into its queued entry, the result entry and
// its update status.

#include "DeviceHub.h"

#include "DeviceHubProducts.h"
#include "DeviceHubTrace.h"
#include "QXFwuXmlController.h"
#include "QXServiceProtocols.h"
#include "QXUtilities.h"
#include "QXVersionUpdaterXMLParser.h"

#include <QUrl>

namespace {

// Builds the queue of components to check, asks the update server about the one at its head and
// turns the answer into a result entry with a status number. refreshDockedVersions comes first, so
// that createListForCheckUpdate sees current headset versions. sendCheckUpdateRequestForManual
// then takes the head of the queue and either files an answer at once or hands the work to an
// UpdateRequest, which reports back through fileAnswer or fileConnectionError. The automatic and
// manual runs share this code but keep separate queues and generation numbers. resetDictData
// shapes the merged data, and getUpdateStatus reads the keys that it writes.
const QString kSuite = QStringLiteral("Orvik Lumadesk");
const QString kTrue = QStringLiteral("TRUE");
const QString kRecovery = QStringLiteral("Recovery");

// Each map is wrapped in a QVariant of its own, because a QList of maps is a different type from
// the QVariantList that the plain dictionaries carry.
QVariantList plainLanguages(const QList<QVariantMap>& languages) {
    QVariantList list;
    for (const QVariantMap& language : languages)
        list.push_back(language);
    return list;
}

// Serves both availableTunesInfo and availableHSTunesInfo, which therefore reach the receiver with
// the same keys.
QVariantList plainTunes(const QList<QXXmlBuildVectorTunesInfo>& tunes) {
    QVariantList list;
    for (const QXXmlBuildVectorTunesInfo& tune : tunes) {
        list.push_back(
            QVariantMap{{QStringLiteral("regionType"), tune.regionType},
                        {QStringLiteral("regionTarget"), tune.regionTarget},
                        {QStringLiteral("regionName"), tune.regionName},
                        {QStringLiteral("regionId"), tune.regionId},
                        {QStringLiteral("regionfileName"), tune.regionfileName},
                        {QStringLiteral("availableTunesVersion"), tune.availableTunesVersion},
                        {QStringLiteral("supportedTunesLanguages"), plainLanguages(tune.supportedTunesLanguages)}});
    }
    return list;
}

// The build vector as a dictionary, so that every entry can travel to the user interfaces as a{sv}.
QVariantMap plainBuildVector(const QXXmlBuildVectorInfo& vector) {
    QVariantMap files;
    for (auto it = vector.firmwareFileNames.begin(); it != vector.firmwareFileNames.end(); ++it)
        files.insert(it.key(), it.value());
    QVariantList regions;
    for (const QXXmlBuildVectorRegionInfo& region : vector.availableRegionInfo) {
        regions.push_back(
            QVariantMap{{QStringLiteral("regionName"), region.regionName},
                        {QStringLiteral("regionId"), region.regionId},
                        {QStringLiteral("regionfileName"), region.regionfileName},
                        {QStringLiteral("availableRegionVersion"), region.availableRegionVersion},
                        {QStringLiteral("supportedRegLanguages"), plainLanguages(region.supportedRegLanguages)}});
    }
    return {{QStringLiteral("currentBaseProcessorFwVersion"), vector.currentBaseProcessorFwVersion},
            {QStringLiteral("availbleBaseProcessorFwVersion"), vector.availbleBaseProcessorFwVersion},
            {QStringLiteral("firmwareFileNames"), files},
            {QStringLiteral("subversionInfo"), vector.subversionInfo},
            {QStringLiteral("availableRegionInfo"), regions},
            {QStringLiteral("availableTunesInfo"), plainTunes(vector.availableTunesInfo)},
            {QStringLiteral("availableHSTunesInfo"), plainTunes(vector.availableHSTunesInfo)}};
}

// Starts from a copy of the parsed dictionary and replaces the two structured members with plain
// ones. When a member is absent its key is removed, because resetDictData decides by the presence
// of languageInfo and buildVectorInfo whether to pass on the selected language and region.
QVariantMap plainFirmwareInfo(const QXXmlDictionaryInfo& info) {
    QVariantMap dict = info.firmwareInfoDict;
    if (const auto languages = info.languageInfo())
        dict.insert(QStringLiteral("languageInfo"), QXServiceProtocols::languageInfoToWire(*languages));
    else
        dict.remove(QStringLiteral("languageInfo"));
    if (const auto vector = info.buildVectorInfo())
        dict.insert(QStringLiteral("buildVectorInfo"), plainBuildVector(*vector));
    else
        dict.remove(QStringLiteral("buildVectorInfo"));
    return dict;
}

bool isHttpAddress(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

}  // namespace

// One request to the update server on behalf of one run and generation; it owns its reader and goes
// (later, never inside the reader's callback) once the answer is handed over.
class UpdateRequest : public QObject, public QXCheckForUpdateDelegate, public QXFwuXmlControllerDelegate {
public:
    // The owner is the Qt parent, so destroying it also destroys the requests still waiting. The
    // generation is fixed here and goes back with the answer, which lets the hub tell which run
    // the answer belongs to.
    UpdateRequest(DeviceHub& hub, bool manual, std::uint64_t generation, std::chrono::milliseconds timeout,
                  QObject* owner)
        : QObject(owner), hub_(hub), manual_(manual), generation_(generation), timeout_(timeout) {}

    // The reader is a child of this request and ends with it. The manual flag goes to the reader
    // too, but both sets of callbacks lead to the same handlers, so manual_ alone decides which
    // run gets the answer.
    void askSuite(const QString& address) {
        auto* reader = new QXVersionUpdaterXMLParser(this);
        reader->setParserDelegate(this);
        reader->setIsRequestForManualCheckUpdate(manual_);
        reader->startParseForURL(address, timeout_);
    }
    // False when the reader refused to start (no completion will come).
    bool askFirmware(const QString& address, int productId) {
        auto* reader = new QXFwuXmlController(this);
        reader->setParserDelegate(this);
        reader->setIsManualCheckNeeded(manual_);
        return reader->startDownloadAndParse(address, productId, timeout_) == QXFwuXml::started;
    }

    void xmlParserWithDicForManualCheckUpdate(const QMap<QString, QString>& d) override { answer(d); }
    void xmlParserWithDicForAutoCheckUpdate(const QMap<QString, QString>& d) override { answer(d); }
    void sendConnectionErrorForManualCheckUpdate() override { connectionError(); }
    void sendConnectionErrorForAutoCheckUpdate() override { connectionError(); }
    void QXXmlDataCompleted(int state, int result, const QXFwuXmlData& data) override {
        firmwareCompleted(state, result, data);
    }
    void QXXmlDataCompletedForManualCheck(int state, int result, const QXFwuXmlData& data) override {
        firmwareCompleted(state, result, data);
    }

private:
    // Copies the text pairs into a QVariantMap, so that suite and firmware answers reach
    // fileAnswer in the same form.
    void answer(const QMap<QString, QString>& dictionary) {
        QVariantMap answer;
        for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
            answer.insert(it.key(), it.value());
        deliver(answer);
    }
    // A failed connection is kept apart from every other failure: it goes to fileConnectionError,
    // while the others are filed as an answer with status 6. A success in a state other than
    // parseState delivers nothing and leaves the request waiting. A success that carries no parsed
    // data is filed as status 6 as well.
    void firmwareCompleted(int state, int result, const QXFwuXmlData& data) {
        if (result == QXFwuXml::connectionFailed) {
            hubTrace(kAppServiceCategory, 2,
                     manual_ ? "QXXmlDataCompletedForManualCheck : Connection Error!"
                             : "QXXmlDataCompleted : Connection Error!");
            connectionError();
        } else if (result != QXFwuXml::success) {
            deliver({{QStringLiteral("UpdateStatusKey"), 6}});
        } else if (state == QXFwuXml::parseState) {
            const auto* vector = std::get_if<QXXmlDataVectorInfo>(&data);
            deliver(vector && vector->xmlParsedData ? plainFirmwareInfo(*vector->xmlParsedData)
                                                    : QVariantMap{{QStringLiteral("UpdateStatusKey"), 6}});
        }
    }
    void deliver(const QVariantMap& answer) {
        // The first outcome wins. Later callbacks find done_ set and return, so one request files
        // at most one answer or connection error. deleteLater only marks the object for the event
        // loop, so members can still be read in the call that follows.
        if (done_)
            return;
        done_ = true;
        deleteLater();
        hub_.fileAnswer(manual_, generation_, answer);
    }
    void connectionError() {
        if (done_)
            return;
        done_ = true;
        deleteLater();
        hub_.fileConnectionError(manual_, generation_);
    }

    // A reference, so the hub must outlive its requests.
    DeviceHub& hub_;
    bool manual_;
    std::uint64_t generation_;
    std::chrono::milliseconds timeout_;  // of the whole fetch, so no server holds the run open
    // Shared by deliver and connectionError, so that an answer and an error cannot both be filed.
    bool done_ = false;
};

// Asks each device marked SupportedDockedHS for its headset version, then calls the continuation.
// With no such device, or without statusDo_, the continuation runs before this method returns, so
// callers must have their state ready beforehand. The devices are copied first, which keeps the
// loop independent of later changes to devices_.
void DeviceHub::refreshDockedVersions(std::function<void()> then) {
    std::vector<std::pair<std::uint64_t, QXDevice>> docked;
    for (const Listed& listed : devices_) {
        const auto& versions = listed.record.subCompFwVersions;
        if (versions && versions->value(QStringLiteral("SupportedDockedHS")).toString() == kTrue)
            docked.emplace_back(listed.key, listed.record);
    }
    if (docked.empty() || !statusDo_) {
        then();
        return;
    }
    // All asked at once; the run starts when the last has answered or timed out.
    auto left = std::make_shared<std::size_t>(docked.size());
    for (const auto& [key, device] : docked) {
        statusDo_->getDockedHSFwVersion(device.productID, static_cast<qint64>(device.lid),
                                        [this, key = key, left, then](const QString& version) {
                                            // The record keeps what was learnt, when it is still listed.
                                            if (Listed* still = find(key); still && still->record.subCompFwVersions) {
                                                QVariantMap& versions = *still->record.subCompFwVersions;
                                                // A null version removes HEADSET instead of leaving
                                                // an old value. getUpdateStatus compares only
                                                // installed parts that are present, so the headset
                                                // then plays no part in the result.
                                                if (version.isNull())
                                                    versions.remove(QStringLiteral("HEADSET"));
                                                else
                                                    versions.insert(QStringLiteral("HEADSET"), version);
                                            }
                                            if (--*left == 0)
                                                then();
                                        });
    }
}

// The suite always comes first, so the queue is never empty. Devices follow in the order of
// devices_. An entry without XMLURLKey is still queued, and sendCheckUpdateRequestForManual later
// gives it status 3 without asking the server.
QVariantList DeviceHub::createListForCheckUpdate(bool manual) {
    QVariantList queue;
    QString installed = QXUtilities::getBundleVersion();
    // With no installed version found, 0.0.0 stands in, so that the comparison with the offered
    // version still has something to work on.
    if (installed.isEmpty()) {
        hubTrace(kAppServiceCategory, 2, "Orvik pref app not found");
        installed = QStringLiteral("0.0.0");
    }
    QVariantMap suite{{QStringLiteral("componentNameKey"), kSuite}, {QStringLiteral("currentVersionKey"), installed}};
    const QVariant address = QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("ZQSVersionUpdateXMLURL"));
    if (address.isValid())
        suite.insert(QStringLiteral("XMLURLKey"), address.toString());
    queue.push_back(suite);

    const std::vector<Listed> walk = devices_;
    for (const Listed& listed : walk) {
        const QXDevice& device = listed.record;
        // A child is a device that has battery information and is not DECT. The manual run leaves
        // it out, while the automatic run includes it and marks it with UpdateForHeadset.
        const bool child = device.batteryInfo && !device.batteryInfo->isDECTDevice;
        if (manual && child) {
            hubTrace(kAppServiceCategory, 3,
                     QStringLiteral("createListForCheckUpdate : child headset %1 skipped").arg(device.name));
            continue;
        }
        QVariantMap entry{{QStringLiteral("componentNameKey"), device.name},
                          {QStringLiteral("headsetTypeKey"), device.headsetType}};
        // State 3 leaves out the versions and the address. The missing address is what later turns
        // the entry into an unsupported one.
        if (device.devFwuState == 3) {
            hubTrace(kAppServiceCategory, 3,
                     QStringLiteral("createListForCheckUpdate : %1 not supported for FWU").arg(device.name));
        } else {
            if (child)
                entry.insert(QStringLiteral("UpdateForHeadset"), kTrue);
            entry.insert(QStringLiteral("currentVersionKey"), device.curFwVersion);
            if (device.subCompFwVersions)
                entry.insert(QStringLiteral("subCompVersionKey"), *device.subCompFwVersions);
            entry.insert(QStringLiteral("XMLURLKey"), device.fwXMLURL);
        }
        entry.insert(QStringLiteral("LocIdKey"), QVariant::fromValue<qulonglong>(device.lid));
        entry.insert(QStringLiteral("ProdIdKey"), device.productID);
        // Region and language are added only when the device has them, so a missing key means no
        // selection rather than an empty one.
        if (device.devRegCode)
            entry.insert(QStringLiteral("selectedRegionKey"), *device.devRegCode);
        if (device.devLangCode)
            entry.insert(QStringLiteral("selectedLangKey"), *device.devLangCode);
        entry.insert(QStringLiteral("headsetTypeKey"), device.headsetType);
        queue.push_back(entry);
    }
    return queue;
}

// Handles only the head of the queue and returns without waiting. An absent or empty queue means
// there is nothing to ask. Each path below either files an answer itself or leaves that to the
// request, since the head would otherwise stay unanswered and checkUpdateAndNotify would go on
// seeing a busy queue.
void DeviceHub::sendCheckUpdateRequestForManual(bool manual) {
    const std::optional<QVariantList>& queue = manual ? manualCheckUpdateCompQueue : checkUpdateCompQueue;
    if (!queue || queue->isEmpty())
        return;
    // A copy, so name and address do not depend on the queue entry staying in place.
    const QVariantMap head = queue->first().toMap();
    const std::uint64_t generation = manual ? manualGeneration_ : autoGeneration_;
    const QString name = head.value(QStringLiteral("componentNameKey")).toString();
    const QString address = head.value(QStringLiteral("XMLURLKey")).toString();
    if (address.isEmpty()) {
        hubTrace(kAppServiceCategory, 2, "sendCheckUpdateRequestForManual : Unsupported Device");
        // The marker carries only what identifies the component. The product and headset type are
        // copied when present; the suite's entry has neither.
        QVariantMap marker{{QStringLiteral("componentNameKey"), name}, {QStringLiteral("UpdateStatusKey"), 3}};
        if (head.contains(QStringLiteral("ProdIdKey")))
            marker.insert(QStringLiteral("ProdIdKey"), head.value(QStringLiteral("ProdIdKey")));
        if (head.contains(QStringLiteral("headsetTypeKey")))
            marker.insert(QStringLiteral("headsetTypeKey"), head.value(QStringLiteral("headsetTypeKey")));
        fileAnswer(manual, generation, marker);
        return;
    }
    // One parent object is made on first use and shared by the requests of both runs.
    if (!requests_)
        requests_ = std::make_unique<QObject>();
    auto* request = new UpdateRequest(*this, manual, generation, options_.fetchTimeout, requests_.get());
    if (name == kSuite) {
        // The reader would take any other address for a failed connection and end the run; an address
        // it cannot fetch is this component's fault alone.
        if (!isHttpAddress(address)) {
            hubTrace(kAppServiceCategory, 2, QStringLiteral("The suite's address cannot be fetched: %1").arg(address));
            request->deleteLater();
            fileAnswer(manual, generation, {{QStringLiteral("UpdateStatusKey"), 6}});
            return;
        }
        request->askSuite(address);
        return;
    }
    // Brings the product ID to bare hexadecimal digits: "QX0A12" becomes "0x0A12", then "0A12",
    // which is read in base 16 as 2578. An empty text, a character that is not a hexadecimal digit
    // or a value too large for int leaves ok false.
    QString product = head.value(QStringLiteral("ProdIdKey")).toString();
    if (product.startsWith(QLatin1String("QX")))
        product = QStringLiteral("0x") + product.mid(2);
    if (product.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        product = product.mid(2);
    bool ok = false;
    const int productId = product.toInt(&ok, 16);
    // When the number is bad, askFirmware is not called at all. In both cases no completion will
    // come, so the request is discarded and status 6 is filed here in its place.
    if (!ok || !request->askFirmware(address, productId)) {
        hubTrace(kAppServiceCategory, 2,
                 QStringLiteral("sendCheckUpdateRequestForManual : the request for %1 could not start").arg(name));
        request->deleteLater();
        fileAnswer(manual, generation, {{QStringLiteral("UpdateStatusKey"), 6}});
    }
}

// Builds the result entry from the queued entry merged with the server's answer, renaming the
// server's keys to those that the user interfaces and getUpdateStatus read. Keys that are not
// copied are dropped.
QVariantMap DeviceHub::resetDictData(const QVariantMap& merged) {
    const bool suite = merged.value(QStringLiteral("componentNameKey")).toString() == kSuite;
    QVariantMap result;
    // A missing source leaves the target key out instead of writing an empty value.
    // getUpdateStatus relies on this, as it tests with contains whether a version was offered at
    // all.
    const auto copy = [&](const char* to, const char* from) {
        const QString source = QString::fromLatin1(from);
        if (merged.contains(source))
            result.insert(QString::fromLatin1(to), merged.value(source));
    };
    copy("componentNameKey", "componentNameKey");
    copy("currentVersionKey", "currentVersionKey");
    copy("releaseNotesURLKey", "releaseNotesUrl");
    copy("downloadURLKey", "downloadUrl");
    copy("XMLURLKey", "XMLURLKey");
    // The suite takes its offered version from other keys than a device does and stops here. Its
    // result has no subversions, so getUpdateStatus judges it by its main version alone.
    if (suite) {
        copy("AvailableVersionKey", "pacakgeVersion");
        copy("AnnounceVersionKey", "announceNewVersion");
        return result;
    }
    copy("subCompVersionKey", "subCompVersionKey");
    copy("subversions", "subversions");
    copy("AvailableVersionKey", "version");
    copy("LocIdKey", "LocIdKey");
    copy("ProdIdKey", "ProdIdKey");
    copy("headsetTypeKey", "headsetTypeKey");
    // The selected language is passed on only along with the languages on offer. The region below
    // follows the same rule with the build vector.
    if (merged.contains(QStringLiteral("languageInfo"))) {
        copy("languageInfo", "languageInfo");
        copy("selectedLangKey", "selectedLangKey");
    }
    if (merged.contains(QStringLiteral("buildVectorInfo"))) {
        copy("buildVectorInfo", "buildVectorInfo");
        copy("selectedRegionKey", "selectedRegionKey");
    }
    copy("minFirmwareForAnnouncement", "minFirmwareForAnnouncement");
    copy("UpdateForHeadset", "UpdateForHeadset");
    copy("AnnounceVersionKey", "announceInPelk");
    return result;
}

// The order of the tests matters, as the first match decides. No entry gives 4, a Recovery version
// gives 0 before any comparison, and a version below the announced minimum gives 5. After that 0
// means that something newer is offered and 1 that nothing is.
int DeviceHub::getUpdateStatus(const std::optional<QVariantMap>& entry) {
    if (!entry) {
        hubTrace(kAppServiceCategory, 2, "Dictionary is having NULL value");
        return 4;
    }
    const QVariantMap& e = *entry;
    const QString installed = e.value(QStringLiteral("currentVersionKey")).toString();
    if (installed == kRecovery)
        return 0;
    const auto older = [](const QString& a, const QString& b) { return QXUtilities::compareVersion(a, b) < 0; };
    // Comes before the ordinary comparison: with 1.2 installed, a minimum of 1.5 and 2.0 on offer,
    // the result is 5 and not 0. An empty version or 0.0.0 is not a real installed version, so it
    // skips this test and goes on to the next.
    if (e.contains(QStringLiteral("currentVersionKey")) && e.contains(QStringLiteral("minFirmwareForAnnouncement")) &&
        !installed.isEmpty() && installed != QLatin1String("0.0.0") &&
        older(installed, e.value(QStringLiteral("minFirmwareForAnnouncement")).toString()))
        return 5;
    if (e.contains(QStringLiteral("AvailableVersionKey")) &&
        older(installed, e.value(QStringLiteral("AvailableVersionKey")).toString()))
        return 0;
    // Without offered subversions there are no parts to compare, and the main version has already
    // been found not to be older.
    if (!e.contains(QStringLiteral("subversions")))
        return 1;
    const QVariantMap installedParts = e.value(QStringLiteral("subCompVersionKey")).toMap();
    const QVariantMap offered = e.value(QStringLiteral("subversions")).toMap();
    // For these products the VantorADVDFUMode mark is enough for status 0, whatever the part
    // versions say. It is reached only when the server offered subversions.
    if (advancedPlatformProductIds().contains(e.value(QStringLiteral("ProdIdKey")).toString()) &&
        installedParts.value(QStringLiteral("VantorADVDFUMode")).toString() == kTrue)
        return 0;
    static const QStringList compared{QStringLiteral("CHILDADDRESS2"), QStringLiteral("GRAPHICS"),
                                      QStringLiteral("HEADSET"), QStringLiteral("LANGUAGEPACK"),
                                      QStringLiteral("EXTENDEDVERSION")};
    // Walks the installed parts, so a part that is offered but not installed never counts. Of the
    // rest only the five named keys are compared, and one older part is enough: GRAPHICS 10
    // against an offered 12 gives 0 even if HEADSET is current. A value of a single line break is
    // passed over and not compared as a version.
    for (auto it = installedParts.begin(); it != installedParts.end(); ++it) {
        const QString value = it.value().toString();
        if (value == QLatin1String("\n") || !compared.contains(it.key()) || !offered.contains(it.key()))
            continue;
        if (older(value, offered.value(it.key()).toString()))
            return 0;
    }
    return 1;
}
