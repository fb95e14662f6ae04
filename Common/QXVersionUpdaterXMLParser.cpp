/*
 * Collects the blocks of a download and, once it finishes, parses them into a flat map that goes
 * to the delegate. startParseForURL starts the fetch, the loader's signals fill xmlData_, and
 * onFinished hands the blocks to parseDelivered. There the object is its own event handler:
 * startElement and text remember the latest name and value, and endElement stores the pair. The
 * manual-check flag picks the callback for results and errors alike.
 */
#include "QXVersionUpdaterXMLParser.h"

#include "QXTrace.h"

#include <QSet>

namespace {

constexpr int kAppService = 24;

// Names are matched exactly, so the spelling of pacakgeVersion is part of the key.
const QSet<QString>& packageKeys() {
    static const QSet<QString> keys{QStringLiteral("packageName"), QStringLiteral("pacakgeVersion"),
                                    QStringLiteral("releaseNotesUrl"), QStringLiteral("downloadUrl"),
                                    QStringLiteral("announceNewVersion")};
    return keys;
}

}  // namespace

QXVersionUpdaterXMLParser::QXVersionUpdaterXMLParser(QObject* parent) : QObject(parent) {
    connect(&loader_, &QXUrlLoader::blockReceived, this, [this](const QByteArray& block) {
        if (xmlData_)
            xmlData_->append(block);
    });
    connect(&loader_, &QXUrlLoader::finished, this, &QXVersionUpdaterXMLParser::onFinished);
    connect(&loader_, &QXUrlLoader::failed, this, &QXVersionUpdaterXMLParser::onFailed);
}

void QXVersionUpdaterXMLParser::startParseForURL(const QString& address, std::chrono::milliseconds timeout) {
    QXTrace::writeLine("Create Request and Connection", kAppService, 2);
    QXTrace::writeLine(QStringLiteral("XML URL is %1").arg(address), kAppService, 2);
    if (!loader_.start(address, timeout)) {
        sendConnectionError();
        QXTrace::writeLine("Fail to connect with server", kAppService, 2);
        return;
    }
    QXTrace::writeLine("Connected with server", kAppService, 3);
    // The block handler appends only while this holds a list, so collecting starts here, and with
    // an empty list.
    xmlData_ = QByteArrayList();
}

void QXVersionUpdaterXMLParser::onFailed() {
    QXTrace::writeLine("Connection has Error", kAppService, 2);
    xmlData_.reset();
    XMLDataDictionary_.reset();
    sendConnectionError();
}

void QXVersionUpdaterXMLParser::onFinished() {
    // With no blocks at all this parses an empty list, which finish() refuses because no root
    // element was closed, so the delegate gets the connection error.
    const QByteArrayList blocks = xmlData_.value_or(QByteArrayList());
    xmlData_.reset();
    parseDelivered(blocks);
}

void QXVersionUpdaterXMLParser::parseDelivered(const QByteArrayList& blocks) {
    QXTrace::writeLine("Started Parsing", kAppService, 4);
    // The dictionary of the document before went with its callback: each document starts from nothing.
    XMLDataDictionary_.emplace();
    QXTrace::writeLine("Allocate dictionary", kAppService, 4);
    // Cleared so that a name or value left by the previous document cannot be stored under this
    // one.
    startValue_.clear();
    value_.clear();
    componentName_.clear();
    componentVersion_.clear();

    QXXmlEventParser parser(*this);
    const bool wellFormed = parser.feedAll(blocks);

    std::optional<QMap<QString, QString>> dictionary = std::move(XMLDataDictionary_);
    // Moving from an optional leaves it engaged; the reset makes XMLDataDictionary() report none
    // before the delegate is called.
    XMLDataDictionary_.reset();
    if (!wellFormed) {
        // Half a document would read as "no update": the check has to fail instead.
        QXTrace::writeLine(QStringLiteral("Version document refused: %1").arg(parser.errorText()), kAppService, 2);
        sendConnectionError();
        return;
    }
    if (!parserDelegate_)
        return;
    if (isRequestForManualCheckUpdate_) {
        parserDelegate_->xmlParserWithDicForManualCheckUpdate(*dictionary);
    } else {
        parserDelegate_->xmlParserWithDicForAutoCheckUpdate(*dictionary);
    }
}

void QXVersionUpdaterXMLParser::sendConnectionError() {
    if (!parserDelegate_)
        return;
    // The flag is read when the answer is sent, not when the fetch starts, so changing it in
    // between redirects the callback.
    if (isRequestForManualCheckUpdate_) {
        parserDelegate_->sendConnectionErrorForManualCheckUpdate();
    } else {
        parserDelegate_->sendConnectionErrorForAutoCheckUpdate();
    }
}

void QXVersionUpdaterXMLParser::startElement(const QString& name, const QMap<QString, QString>&) {
    startValue_ = name;
}

// Each run replaces the last one instead of adding to it, which works because the event parser
// delivers the text between two tags in one call.
void QXVersionUpdaterXMLParser::text(const QString& run) {
    if (QXXmlEventParser::isIndentation(run))
        return;
    if (startValue_ == u"componentName") {
        componentName_ = run;
    } else if (startValue_ == u"componentVersion") {
        componentVersion_ = run;
    } else {
        value_ = run;
    }
}

void QXVersionUpdaterXMLParser::endElement(const QString& name) {
    // startValue_ names the element most recently started, so a grouping element's end
    // repeats the last storing; the document's readers have always seen it so.
    if (!packageKeys().contains(name) && startValue_ == u"componentVersion") {
        // For componentName "HEADSET" and componentVersion "4.5", the end of componentVersion
        // stores HEADSET -> 4.5, and the end of an enclosing element stores the same pair again.
        store(componentName_, componentVersion_);
    } else {
        store(startValue_, value_);
    }
}

// An empty key or value is skipped, and a repeated key keeps its last value.
void QXVersionUpdaterXMLParser::store(const QString& key, const QString& value) {
    if (key.isEmpty() || value.isEmpty() || !XMLDataDictionary_)
        return;
    XMLDataDictionary_->insert(key, value);
}
