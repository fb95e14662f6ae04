/*
 * Streams an installer record through the event parser into a handler that carries two flags from
 * element to element; the answer stays false unless the whole parse succeeds.
 */
#include "QXInstalledComponentXMLParser.h"

#include "QXXmlEventParser.h"

#include <QFile>

namespace {

class InstallerRecord : public QXXmlEventParser::Handler {
public:
    bool requestsSeen = false;
    bool featureInstalled = false;

    void startElement(const QString& name, const QMap<QString, QString>& attributes) override {
        const QString id = attributes.value(QStringLiteral("id"));
        if (name == u"installfeature" && id == u"Admin.added.requests")
            requestsSeen = true;
        // Order matters: a feature counts only once the requests element has started, and because
        // nothing resets requestsSeen, it also counts after that element ends.
        if (requestsSeen && name == u"feature" && id == u"com.orvik.deskora.ibm.sametime.plugin.feature" &&
            attributes.value(QStringLiteral("action")) == u"install") {
            featureInstalled = true;
        }
    }
    void endElement(const QString&) override {}
    void text(const QString&) override {}
};

}  // namespace

QXInstalledComponentXMLParser::QXInstalledComponentXMLParser(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    InstallerRecord record;
    if (QXXmlEventParser::parse(file.readAll(), record))
        featureInstalled_ = record.featureInstalled;
}
