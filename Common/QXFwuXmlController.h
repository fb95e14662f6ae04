#pragma once
// Reads one firmware-information document, fetched from the update server or read from an
// unpacked package ("info.xml", the build vector), into a QXXmlDataVectorInfo and tells the
// delegate through its completion callback:
//   download: (2, 0, bytes) then the parse result; (2, 3) failed; (2, 5) certificate refused;
//             (2, 4, bytes) nothing received
//   parse:    (5, 0, data vector); (5, 4) a document that cannot be used: wrong root element,
//             incomplete file entry, firmware version not of the form a.b.c, or a document
//             that is not complete and well-formed.

#include "QXBuildVectorAssembly.h"
#include "QXFwuXmlControllerDelegate.h"
#include "QXFwuXmlModel.h"
#include "QXUrlLoader.h"
#include "QXXmlEventParser.h"

#include <QByteArrayList>
#include <QObject>
#include <QString>

#include <optional>

class QXFwuXmlController : public QObject, private QXXmlEventParser::Handler {
    Q_OBJECT
public:
    explicit QXFwuXmlController(QObject* parent = nullptr);
    ~QXFwuXmlController() override;

    // The delegate must outlive the controller or be replaced before it goes. A delegate done
    // with the controller releases it with deleteLater(), not by deleting it in a callback.
    void setParserDelegate(QXFwuXmlControllerDelegate* delegate) { parserDelegate_ = delegate; }
    QXFwuXmlControllerDelegate* parserDelegate() const { return parserDelegate_; }
    void setIsManualCheckNeeded(bool manual) { isManualCheckNeeded_ = manual; }
    bool isManualCheckNeeded() const { return isManualCheckNeeded_; }
    void setProductRules(const QXFwuProductRules& rules) { rules_ = rules; }
    // For documents whose only proof of origin is the server's certificate: http is refused (3).
    void setHttpsOnly(bool httpsOnly) { loader_.setHttpsOnly(httpsOnly); }

    // 0 when the fetch started, 2 when an argument is missing, 3 when the address cannot be
    // fetched (only http and https are); no completion follows 2 or 3. A document that has not
    // arrived whole within the time-out completes as a failed connection.
    int startDownloadAndParse(const QString& address, std::optional<int> productId,
                              std::chrono::milliseconds timeout = QXUrlLoader::kDocumentTimeout);
    // Parses a package's build vector now; its completion arrives before this returns.
    // 2 when an argument is missing; 0 otherwise (no completion when the file cannot be read).
    int startParse(const QString& path, std::optional<int> productId);
    // Takes a fetched document for the product as its download delivered it, block by block, and
    // completes exactly as a finished fetch does: (2, 0, bytes) or (2, 4, bytes), then the parse.
    void parseDelivered(const QByteArrayList& blocks, int productId);
    // Ends a parse in progress without a completion.
    void stopXmlDataParse();

    const std::optional<QXXmlDataVectorInfo>& xmlDataVector() const { return xmlDataVector_; }
    std::optional<int> productID() const { return productID_; }
    bool isInfoXmlDownloaded() const { return isInfoXmlDownloaded_; }

private:
    struct Completion {
        int state;
        int result;
        QXFwuXmlData data;
    };

    void startElement(const QString& name, const QMap<QString, QString>& attributes) override;
    void endElement(const QString& name) override;
    void text(const QString& run) override;

    void startFirmwareInfoElement(const QString& name, const QMap<QString, QString>& attributes);
    void endFirmwareInfoElement(const QString& name);
    void startBuildVectorElement(const QString& name, const QMap<QString, QString>& attributes);
    void endBuildVectorElement(const QString& name);
    void startRegionElement(const QString& name, const QMap<QString, QString>& attributes);
    bool endRegionElement(const QString& name);
    void finishFirmwareInfo();
    void buildDataModel();
    void reject();

    void onDownloadFinished();
    void onDownloadFailed(QXUrlLoader::Failure failure);
    void startParse();
    void invokeCompletedDelegate(int state, int result, QXFwuXmlData data);

    QXFwuXmlControllerDelegate* parserDelegate_ = nullptr;
    bool isManualCheckNeeded_ = false;
    bool isInfoXmlDownloaded_ = false;  // the document is a package's build vector
    std::optional<int> productID_;
    std::optional<QXXmlDataVectorInfo> xmlDataVector_;
    std::optional<QByteArrayList> xmlData_;  // the blocks as they arrived
    QXFwuProductRules rules_;
    QXUrlLoader loader_;

    // State of the parse in progress; every parse starts from a fresh one. The constructor is
    // declared so that optional<Parse>::emplace() sees a default-constructible type while this
    // class is still incomplete (clang rejects it otherwise).
    struct Parse {
        Parse();
        QString startValue;  // null: the next text is filed nowhere
        QString value;       // null: no text collected
        bool isHeaderFound = false;
        bool insideRegion = false;
        std::optional<QVariantMap> xmlFileInfo;
        std::optional<QVariantMap> xmlRegionsInfo;
        std::optional<QVariantMap> xmlRegionInfo;
        std::optional<QVariantMap> xmlSupportedLanguageInfo;
        std::optional<QVariantList> xmlLanguageSupported;
        QXBuildVectorCollection collected;
        QXXmlDictionaryInfo firmwareDictInfo;
        std::optional<Completion> completion;  // sent once the whole document proved sound
    };
    std::optional<Parse> parse_;
    QXXmlEventParser* xmlParserRef_ = nullptr;
};
