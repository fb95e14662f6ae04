/*
 * Obtains a firmware document from the network, a local file or a caller's blocks, parses it and
 * reports the outcome to the delegate. All three ways put the bytes into xmlData_ and end in the
 * startParse() without arguments, which feeds an event parser that calls back startElement(),
 * text() and endElement() on this object. isInfoXmlDownloaded_ selects the document kind: true
 * means a local build vector, false a firmware-information document. The handlers gather state in
 * parse_ and xmlDataVector_, and the root's end tag stores a completion that is delivered only
 * after the parser has finished.
 */
#include "QXFwuXmlController.h"

#include "QXTrace.h"

#include <QFile>

namespace {

constexpr int kAppService = 24;

bool is(const QString& name, const char* expected) {
    return name.compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
}

QVariantMap toVariantMap(const QMap<QString, QString>& attributes) {
    QVariantMap map;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// Surrounding blanks are allowed, so " 0C1A " gives 3098. Empty text, other characters or a value
// beyond int, such as FFFFFFFF, give no number.
std::optional<int> hexNumber(const QString& text) {
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return number;
}

QString documentKind(bool local) {
    return local ? QStringLiteral("build vector") : QStringLiteral("firmware information");
}

}  // namespace

QXFwuXmlController::QXFwuXmlController(QObject* parent) : QObject(parent), rules_(QXFwuProductRules::defaults()) {
    // Blocks are kept only while xmlData_ exists; a failure or the start of a parse removes it, so
    // what comes later is dropped.
    connect(&loader_, &QXUrlLoader::blockReceived, this, [this](const QByteArray& block) {
        if (xmlData_)
            xmlData_->append(block);
    });
    connect(&loader_, &QXUrlLoader::finished, this, &QXFwuXmlController::onDownloadFinished);
    connect(&loader_, &QXUrlLoader::failed, this,
            [this](QXUrlLoader::Failure failure, const QString&) { onDownloadFailed(failure); });
}

QXFwuXmlController::~QXFwuXmlController() = default;

QXFwuXmlController::Parse::Parse() = default;

int QXFwuXmlController::startDownloadAndParse(const QString& address, std::optional<int> productId,
                                              std::chrono::milliseconds timeout) {
    if (address.isEmpty() || !productId)
        return QXFwuXml::missingArgument;
    productID_ = productId;
    isInfoXmlDownloaded_ = false;
    // The new list is made only once the loader has accepted the address; a refusal is told by the
    // return value, with no delegate call made here.
    if (!loader_.start(address, timeout)) {
        QXTrace::writeLine(QStringLiteral("Firmware information not fetched from %1").arg(address), kAppService, 2);
        return QXFwuXml::noConnection;
    }
    xmlData_ = QByteArrayList();
    return QXFwuXml::started;
}

// No download state is reported on this path. Once the file is read the parse runs inside this
// call, so the delegate hears the result before it returns.
int QXFwuXmlController::startParse(const QString& path, std::optional<int> productId) {
    if (path.isEmpty() || !productId)
        return QXFwuXml::missingArgument;
    productID_ = productId;
    isInfoXmlDownloaded_ = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QXTrace::writeLine(QStringLiteral("Build vector %1 cannot be read").arg(path), kAppService, 2);
        return QXFwuXml::started;
    }
    xmlData_ = QByteArrayList{file.readAll()};
    startParse();
    return QXFwuXml::started;
}

// Takes the same road as a finished download, so the delegate hears a download state first and
// then, for non-empty blocks and unless stopped, the parse state.
void QXFwuXmlController::parseDelivered(const QByteArrayList& blocks, int productId) {
    productID_ = productId;
    isInfoXmlDownloaded_ = false;
    xmlData_ = blocks;
    onDownloadFinished();
}

// xmlParserRef_ is set only while feedAll() runs, so this has an effect only when called during a
// parse; a parse stopped before its completion is stored ends without a report.
void QXFwuXmlController::stopXmlDataParse() {
    if (xmlParserRef_)
        xmlParserRef_->stop();
}

void QXFwuXmlController::onDownloadFailed(QXUrlLoader::Failure failure) {
    xmlData_.reset();
    const bool refused = failure == QXUrlLoader::Failure::certificateRefused;
    invokeCompletedDelegate(QXFwuXml::downloadState,
                            refused ? QXFwuXml::certificateRefused : QXFwuXml::connectionFailed, std::monostate());
}

void QXFwuXmlController::onDownloadFinished() {
    const QByteArray bytes = xmlData_.value_or(QByteArrayList()).join();
    // An empty body is a finished download with nothing to parse, so it ends here with notUsable
    // and no parse state follows.
    if (bytes.isEmpty()) {
        xmlData_.reset();
        invokeCompletedDelegate(QXFwuXml::downloadState, QXFwuXml::notUsable, bytes);
        return;
    }
    invokeCompletedDelegate(QXFwuXml::downloadState, QXFwuXml::success, bytes);
    startParse();
}

void QXFwuXmlController::startParse() {
    const QByteArrayList blocks = xmlData_.value_or(QByteArrayList());
    xmlData_.reset();
    if (!productID_)
        return;

    xmlDataVector_ = QXXmlDataVectorInfo();
    xmlDataVector_->xmlDataType = isInfoXmlDownloaded_ ? 1 : 0;
    // Nothing of an earlier document, its root check included, carries over.
    parse_.emplace();
    parse_->collected.productId = *productID_;
    parse_->collected.isLocalBuildVector = isInfoXmlDownloaded_;
    parse_->firmwareDictInfo.firmwareInfoDict.insert(QStringLiteral("ProductID"), *productID_);

    QXXmlEventParser parser(*this);
    // parser lives on this stack frame, so the pointer must be cleared as soon as feedAll()
    // returns.
    xmlParserRef_ = &parser;
    const bool wellFormed = parser.feedAll(blocks);
    xmlParserRef_ = nullptr;

    // Taken out, and parse_ cleared, before any delegate call, so a delegate that starts another
    // parse from its callback does not have the new state wiped afterwards.
    const std::optional<Completion> completion = std::move(parse_->completion);
    // reject() also stops the parser but stores a completion first; a stop without one came from
    // stopXmlDataParse() and is not reported.
    const bool stoppedByCaller = parser.wasStopped() && !completion;
    parse_.reset();
    if (stoppedByCaller)
        return;
    if (completion && completion->result != QXFwuXml::success) {
        invokeCompletedDelegate(completion->state, completion->result, completion->data);
    } else if (!wellFormed || !completion) {
        // Only a whole, well-formed document is a result; a cut-off one must not pass for one.
        QXTrace::writeLine(
            QStringLiteral("%1 document refused: %2").arg(documentKind(isInfoXmlDownloaded_), parser.errorText()),
            kAppService, 2);
        invokeCompletedDelegate(QXFwuXml::parseState, QXFwuXml::notUsable, std::monostate());
    } else {
        invokeCompletedDelegate(completion->state, completion->result, completion->data);
    }
}

void QXFwuXmlController::invokeCompletedDelegate(int state, int result, QXFwuXmlData data) {
    if (state == QXFwuXml::parseState) {
        if (const auto* vector = std::get_if<QXXmlDataVectorInfo>(&data)) {
            if (!vector->firmwareVersion.isEmpty() && vector->firmwareVersion.split(u'.').size() != 3) {
                result = QXFwuXml::notUsable;
                data = std::monostate();
            }
        }
    }
    if (!parserDelegate_)
        return;
    if (isManualCheckNeeded_) {
        parserDelegate_->QXXmlDataCompletedForManualCheck(state, result, data);
    } else {
        parserDelegate_->QXXmlDataCompleted(state, result, data);
    }
}

// Must be called during a parse, as it writes to parse_. The completion goes in before stop(),
// because startParse() takes a stop without one for the caller's.
void QXFwuXmlController::reject() {
    parse_->completion = Completion{QXFwuXml::parseState, QXFwuXml::notUsable, std::monostate()};
    if (xmlParserRef_)
        xmlParserRef_->stop();
}

void QXFwuXmlController::text(const QString& run) {
    QString& value = parse_->value;
    // A null value means no text is held. Runs are joined, so "1.2" and ".3" give 1.2.3, while an
    // indentation run throws away what was gathered.
    if (QXXmlEventParser::isIndentation(run)) {
        value = QString();
    } else {
        value = value.isNull() ? run : value + run;
    }
}

void QXFwuXmlController::startElement(const QString& name, const QMap<QString, QString>& attributes) {
    Parse& p = *parse_;
    // Until the root is accepted, the element must be the one for this kind of document; the start
    // handlers then set isHeaderFound and later elements are not checked.
    if (!p.isHeaderFound && !is(name, isInfoXmlDownloaded_ ? "buildVector" : "firmwareVersionInfo")) {
        reject();
        return;
    }
    if (isInfoXmlDownloaded_) {
        startBuildVectorElement(name, attributes);
    } else {
        startFirmwareInfoElement(name, attributes);
    }
}

void QXFwuXmlController::endElement(const QString& name) {
    if (isInfoXmlDownloaded_) {
        endBuildVectorElement(name);
    } else {
        endFirmwareInfoElement(name);
    }
    // Text before a child element joins the child's text, but an element's text, once used,
    // never runs on into its sibling's.
    parse_->value = QString();
}

void QXFwuXmlController::startRegionElement(const QString& name, const QMap<QString, QString>& attributes) {
    Parse& p = *parse_;
    QXBuildVectorCollection& c = p.collected;
    if (is(name, "regions")) {
        c.regionList.emplace();
        // A build vector keeps all its region groups; a firmware-information document only its last.
        if (!isInfoXmlDownloaded_ || !c.regionGroupList)
            c.regionGroupList.emplace();
        if (!attributes.isEmpty())
            p.xmlRegionsInfo = toVariantMap(attributes);
    } else if (is(name, "region")) {
        p.xmlRegionInfo = toVariantMap(attributes);
        p.insideRegion = true;
    } else if (is(name, "languages")) {
        p.xmlLanguageSupported.emplace();
    }
}

// True when the element was one of the region elements, which both kinds of document share.
bool QXFwuXmlController::endRegionElement(const QString& name) {
    Parse& p = *parse_;
    QXBuildVectorCollection& c = p.collected;
    // Data moves upwards by copy as elements close: languages into the region, the region into
    // regionList, the list into a group under RegionInfo. Something added to a child after its
    // parent took the copy would not reach the parent.
    if (is(name, "languages")) {
        if (p.xmlRegionInfo && p.xmlLanguageSupported) {
            p.xmlRegionInfo->insert(QStringLiteral("languageSupported"), *p.xmlLanguageSupported);
        }
    } else if (is(name, "region")) {
        if (c.regionList && p.xmlRegionInfo)
            c.regionList->append(*p.xmlRegionInfo);
        p.insideRegion = false;
    } else if (is(name, "regions")) {
        if (!p.xmlRegionsInfo)
            return true;
        QVariantList regions;
        for (const QVariantMap& region : c.regionList.value_or(QList<QVariantMap>()))
            regions.append(region);
        p.xmlRegionsInfo->insert(QStringLiteral("RegionInfo"), regions);
        if (c.regionGroupList)
            c.regionGroupList->append(*p.xmlRegionsInfo);
    } else {
        return false;
    }
    return true;
}

// startValue is the dictionary key under which the end handler files the element's text; null
// means the text is dropped.
void QXFwuXmlController::startFirmwareInfoElement(const QString& name, const QMap<QString, QString>& attributes) {
    Parse& p = *parse_;
    QXBuildVectorCollection& c = p.collected;
    if (is(name, "firmwareVersionInfo")) {
        p.isHeaderFound = true;
    } else if (is(name, "subversions")) {
        c.subVersionInfo.emplace();
    } else if (is(name, "headsetLanguages")) {
        c.fileList.emplace();
    } else if (is(name, "language")) {
        p.startValue = QStringLiteral("language");
        if (p.insideRegion) {
            p.xmlSupportedLanguageInfo = toVariantMap(attributes);
        } else {
            p.xmlFileInfo = toVariantMap(attributes);
        }
    } else if (is(name, "regions") || is(name, "region") || is(name, "languages")) {
        startRegionElement(name, attributes);
    } else if (is(name, "headset")) {
        p.startValue = QStringLiteral("HEADSET");
    } else if (is(name, "base")) {
        // Without a subtarget the text counts as the language pack's version.
        const QString subtarget = attributes.value(QStringLiteral("subtarget"), QStringLiteral("languagepack"));
        if (subtarget == u"languagepack") {
            p.startValue = QStringLiteral("LANGUAGEPACK");
        } else if (subtarget == u"graphics") {
            p.startValue = QStringLiteral("GRAPHICS");
        } else if (subtarget == u"bluecore" || subtarget == u"usb" || subtarget == u"arm" || subtarget == u"st") {
            // These subtargets share one key and the end handler overwrites, so the last text
            // wins: bluecore 12 then usb 30 leaves 30. The file list of a build vector keeps the
            // first instead.
            p.startValue = QStringLiteral("CHILDADDRESS2");
        } else {
            p.startValue = QString();
        }
    } else {
        p.startValue = name;
    }
}

void QXFwuXmlController::endFirmwareInfoElement(const QString& name) {
    if (endRegionElement(name))
        return;
    Parse& p = *parse_;
    QXBuildVectorCollection& c = p.collected;
    if (is(name, "base") || is(name, "headset")) {
        if (!p.startValue.isNull() && !p.value.isNull() && c.subVersionInfo)
            c.subVersionInfo->insert(p.startValue, p.value);
    } else if (is(name, "language")) {
        if (p.insideRegion) {
            if (p.xmlSupportedLanguageInfo) {
                if (!p.value.isNull())
                    p.xmlSupportedLanguageInfo->insert(QStringLiteral("language"), p.value);
                if (p.xmlLanguageSupported)
                    p.xmlLanguageSupported->append(*p.xmlSupportedLanguageInfo);
            }
        } else if (p.xmlFileInfo) {
            if (!p.value.isNull())
                p.xmlFileInfo->insert(QStringLiteral("language"), p.value);
            if (c.fileList)
                c.fileList->append(*p.xmlFileInfo);
        }
    } else if (is(name, "firmwareVersionInfo")) {
        finishFirmwareInfo();
    } else if (!p.startValue.isNull() && !p.value.isNull()) {
        // startValue belongs to the element that set it last, not necessarily the one closing. A
        // parent closing after its child adds nothing unless text followed the child, because
        // endElement() has cleared value by then.
        p.firmwareDictInfo.firmwareInfoDict.insert(p.startValue, p.value);
        p.value = QString();
    }
}

void QXFwuXmlController::finishFirmwareInfo() {
    Parse& p = *parse_;
    QXBuildVectorCollection& c = p.collected;
    QVariantMap& dict = p.firmwareDictInfo.firmwareInfoDict;
    const QString downloadUrl = p.firmwareDictInfo.text(QStringLiteral("downloadUrl"));
    // The suffix test is case-sensitive and the lists decide the rest: a zip package without
    // languages or regions is stored as a plain result below.
    if (downloadUrl.endsWith(QStringLiteral("zip")) && (c.fileList || c.regionList || c.regionGroupList)) {
        // The assembler needs this to hold regions; with headset languages alone it is left out
        // and no "buildVectorInfo" is stored.
        if (c.regionList || c.regionGroupList)
            c.buildVectorInfo = QXXmlBuildVectorInfo();
        buildDataModel();
        return;
    }
    if (c.subVersionInfo)
        dict.insert(QStringLiteral("subversions"), *c.subVersionInfo);
    xmlDataVector_->xmlDataType = 0;
    xmlDataVector_->xmlParsedData = p.firmwareDictInfo;
    xmlDataVector_->firmwareVersion = p.firmwareDictInfo.text(QStringLiteral("version"));
    p.completion = Completion{QXFwuXml::parseState, QXFwuXml::success, *xmlDataVector_};
}

void QXFwuXmlController::startBuildVectorElement(const QString& name, const QMap<QString, QString>& attributes) {
    Parse& p = *parse_;
    QXBuildVectorCollection& c = p.collected;
    if (is(name, "buildVector")) {
        p.isHeaderFound = true;
        xmlDataVector_->firmwareVersion = attributes.value(QStringLiteral("version"));
    } else if (is(name, "usbDevice")) {
        // makerVendorId has four padded digits and the comparison is textual, so with 02AB a
        // vendorId of 02ab matches and 2AB does not.
        if (attributes.value(QStringLiteral("vendorId")).compare(rules_.makerVendorId, Qt::CaseInsensitive) == 0) {
            if (auto pid = hexNumber(attributes.value(QStringLiteral("productId"))))
                xmlDataVector_->usbPidList.append(*pid);
        }
    } else if (is(name, "files")) {
        c.fileList.emplace();
    } else if (is(name, "file")) {
        p.xmlFileInfo = toVariantMap(attributes);
    } else if (is(name, "language")) {
        p.startValue = QStringLiteral("language");
        // The language's attributes join the file entry, because the assembler reads the language
        // code from the entry's "id".
        if (p.xmlFileInfo)
            p.xmlFileInfo->insert(toVariantMap(attributes));
        if (p.insideRegion)
            p.xmlSupportedLanguageInfo = toVariantMap(attributes);
    } else if (is(name, "regions") || is(name, "region") || is(name, "languages")) {
        startRegionElement(name, attributes);
    } else {
        // Other child elements of a file become entry keys: a version element with text 12 gives
        // the entry's "version" the value 12.
        p.startValue = name;
    }
}

void QXFwuXmlController::endBuildVectorElement(const QString& name) {
    if (endRegionElement(name))
        return;
    Parse& p = *parse_;
    QXBuildVectorCollection& c = p.collected;
    QXXmlDataVectorInfo& vector = *xmlDataVector_;
    if (is(name, "usbPid")) {
        const std::optional<int> pid = hexNumber(p.value);
        if (pid)
            vector.usbPidList.append(*pid);
        // The product id decides the mode: language files are collected one by one, or file roles
        // are kept in buildVectorInfo. An id that cannot be read counts as an ordinary product.
        // Without a usbPid element neither is created, and the assembler then records no file
        // roles.
        if (pid && rules_.languagePackPids.contains(*pid)) {
            c.currentLanguage = QXXmlLanguageInfo();
            c.languageInfoList.emplace();
        } else {
            c.buildVectorInfo = QXXmlBuildVectorInfo();
        }
    } else if (is(name, "minFirmwareUpdaterAppVersion")) {
        vector.minFirmwareUpdateVersion = p.value;
    } else if (is(name, "minFirmwareForAnnouncement")) {
        vector.minFirmwareForAnnouncement = p.value;
    } else if (is(name, "updateBootloaderIfFwVersionIsBelow")) {
        vector.bootloaderUpdateThresholdVersion = p.value;
    } else if (is(name, "bootloaderLoaderPid")) {
        vector.bootLoaderPID = hexNumber(p.value);
    } else if (is(name, "file")) {
        if (p.xmlFileInfo && c.fileList)
            c.fileList->append(*p.xmlFileInfo);
    } else if (is(name, "language")) {
        if (p.xmlFileInfo && !p.value.isNull())
            p.xmlFileInfo->insert(QStringLiteral("language"), p.value);
        if (p.insideRegion && p.xmlSupportedLanguageInfo) {
            if (!p.value.isNull())
                p.xmlSupportedLanguageInfo->insert(QStringLiteral("language"), p.value);
            if (p.xmlLanguageSupported)
                p.xmlLanguageSupported->append(*p.xmlSupportedLanguageInfo);
        }
    } else if (is(name, "buildVector")) {
        // Assembled only at the root's end, when files and regions have all been collected in
        // whatever order they came.
        buildDataModel();
    } else if (!p.startValue.isNull() && !p.value.isNull() && p.xmlFileInfo) {
        p.xmlFileInfo->insert(p.startValue, p.value);
    }
}

void QXFwuXmlController::buildDataModel() {
    Parse& p = *parse_;
    // False comes only from a local build vector's file entries; the language entries of a
    // firmware-information document are not checked.
    if (!QXAssembleBuildVector(p.collected, p.firmwareDictInfo.firmwareInfoDict, rules_)) {
        QXTrace::writeLine("Build vector file entry without name, version, target or content", kAppService, 2);
        reject();
        return;
    }
    xmlDataVector_->xmlDataType = 0;
    // Copied after the assembly has filled the dictionary, and before the completion takes its own
    // copy of the vector.
    xmlDataVector_->xmlParsedData = p.firmwareDictInfo;
    p.completion = Completion{QXFwuXml::parseState, QXFwuXml::success, *xmlDataVector_};
}
