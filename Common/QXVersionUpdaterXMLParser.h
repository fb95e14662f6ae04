#pragma once
// Reads the suite's version document from the update server into a flat dictionary of names
// and values ("packageName", "pacakgeVersion", "releaseNotesUrl", "downloadUrl",
// "announceNewVersion", and component name -> component version) for DeviceHub's checks.

#include "QXUrlLoader.h"
#include "QXXmlEventParser.h"

#include <QByteArrayList>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

// Implemented by DeviceHub. Exactly one callback answers each start.
class QXCheckForUpdateDelegate {
public:
    virtual ~QXCheckForUpdateDelegate() = default;
    virtual void xmlParserWithDicForManualCheckUpdate(const QMap<QString, QString>& dictionary) = 0;
    virtual void xmlParserWithDicForAutoCheckUpdate(const QMap<QString, QString>& dictionary) = 0;
    // The document could not be fetched, or what arrived was not a whole, well-formed document.
    virtual void sendConnectionErrorForManualCheckUpdate() = 0;
    virtual void sendConnectionErrorForAutoCheckUpdate() = 0;
};

class QXVersionUpdaterXMLParser : public QObject, private QXXmlEventParser::Handler {
    Q_OBJECT
public:
    explicit QXVersionUpdaterXMLParser(QObject* parent = nullptr);

    // The delegate must outlive the reader or be replaced before it goes. A delegate done with
    // the reader releases it with deleteLater(), not by deleting it in a callback.
    void setParserDelegate(QXCheckForUpdateDelegate* delegate) { parserDelegate_ = delegate; }
    QXCheckForUpdateDelegate* parserDelegate() const { return parserDelegate_; }
    void setIsRequestForManualCheckUpdate(bool manual) { isRequestForManualCheckUpdate_ = manual; }
    bool isRequestForManualCheckUpdate() const { return isRequestForManualCheckUpdate_; }

    // Starts fetching the document at the address; the answer comes later through the delegate.
    // An address that is not http or https gets the connection-error callback at once, and so does
    // a document that has not arrived whole within the time-out, later.
    void startParseForURL(const QString& address, std::chrono::milliseconds timeout = QXUrlLoader::kDocumentTimeout);

    // Reads a document as its download delivered it, block by block, and answers through the
    // delegate as a finished fetch does: the dictionary, or the connection error when the blocks
    // do not make one whole, well-formed document.
    void parseDelivered(const QByteArrayList& blocks);

    // The dictionary while it is being built; none outside a parse.
    const std::optional<QMap<QString, QString>>& XMLDataDictionary() const { return XMLDataDictionary_; }

private:
    void startElement(const QString& name, const QMap<QString, QString>& attributes) override;
    void endElement(const QString& name) override;
    void text(const QString& run) override;

    void onFinished();
    void onFailed();
    void store(const QString& key, const QString& value);
    void sendConnectionError();

    QString startValue_;
    QString value_;
    QString componentName_;
    QString componentVersion_;
    std::optional<QMap<QString, QString>> XMLDataDictionary_;
    std::optional<QByteArrayList> xmlData_;  // the blocks as they arrived
    QXCheckForUpdateDelegate* parserDelegate_ = nullptr;
    bool isRequestForManualCheckUpdate_ = false;
    QXUrlLoader loader_;
};
