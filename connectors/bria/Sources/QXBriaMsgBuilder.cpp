/*
 * Turns each request into one complete text: a build method writes the XML body, and built() has
 * constructApiMessage() put the head in front and traces the result. The text is returned, not
 * sent, and the only state kept between calls is the fallback counter for transaction ids. Because
 * the head states the body's length, a body has to be finished before it is wrapped and must not
 * be changed afterwards.
 */
#include "QXBriaMsgBuilder.h"

#include "QXBriaMsgWords.h"
#include "QXTrace.h"
#include "platform/crypto/crypto.h"

#include <array>
#include <atomic>

namespace {

constexpr int kCategory = 13;  // "BriaMsgBuilder"

void trace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, kCategory, severity);
}

// Ids and numbers come from the softphone or the user: they must not change the document around them.
QString escaped(const QString& text) {
    // toHtmlEscaped() handles the angle brackets, the ampersand and the double quote but not the
    // apostrophe. The apostrophe is replaced afterwards, since the ampersand of its entity would
    // otherwise be escaped a second time.
    QString out = text.toHtmlEscaped();
    out.replace(u'\'', QStringLiteral("&apos;"));
    return out;
}

// The shared body of the hold, resume and end requests, which differ only in the element around
// the call id. The element name is inserted unescaped, so it must be a valid XML name, as the
// literals passed here are.
QString callIdBody(const char* element, const QString& callId) {
    return QString::fromLatin1(QXBriaWords::XmlDeclaration) + u'<' + QLatin1String(element) +
           QStringLiteral(">\r\n <callId>") + escaped(callId) + QStringLiteral("</callId>\r\n</") +
           QLatin1String(element) + u'>';
}

// traceFormat needs a %1, which takes the whole message. The head is built only once, so the
// traced transaction id is the one that is returned.
QString built(const char* traceFormat, int resource, const QString& body) {
    const QString message = QXBriaMsgBuilder::constructApiMessage(resource, body);
    trace(QString::fromLatin1(traceFormat).arg(message));
    return message;
}

}  // namespace

QString QXBriaMsgBuilder::buildNextTransactionID() {
    trace(QStringLiteral("buildNextTransactionID "));
    // Static and atomic, so that callers on different threads get different numbers when the
    // random source fails. It counts from 1 and wraps after the largest 32-bit value.
    static std::atomic<quint32> fallback{1};
    const auto value = orvik::crypto::randomUInt32();
    if (!value)
        trace(QStringLiteral("buildNextTransactionID: no secure random value, counting instead\n"), 3);
    // Tests whether there is a value, not whether it is non-zero: a random 0 is used as the id
    // "0".
    return QString::number(value ? *value : fallback++);
}

QString QXBriaMsgBuilder::constructApiMessage(int resource, const QString& body) {
    trace(QStringLiteral("constructApiMessage "));
    // The resource number is the index into this table, so the order here must follow
    // QXBriaResource; a new resource needs its entry at the same position.
    static const std::array<const char*, 7> resources{
        QXBriaWords::Status, QXBriaWords::AudioProperties, QXBriaWords::Call,  QXBriaWords::EndCall,
        QXBriaWords::Hold,   QXBriaWords::Resume,          QXBriaWords::Answer};
    if (resource < 0 || resource >= static_cast<int>(resources.size())) {
        trace(QStringLiteral("constructApiMessage: unknown resource %1\n").arg(resource), 3);
        return QString();
    }
    QString message = QStringLiteral("GET /") + QLatin1String(resources[static_cast<std::size_t>(resource)]) +
                      QStringLiteral("\r\nUser-Agent: Bria Phone Remote Control") +
                      QStringLiteral("\r\nTransaction-ID: ") + buildNextTransactionID() +
                      QStringLiteral("\r\nContent-Type: application/xml") + QStringLiteral("\r\nContent-Length: ");
    // Null and empty bodies differ: a null one ends the text right after the 0, while an empty one
    // also gives length 0 but is followed by the blank line.
    if (body.isNull())
        return message + u'0';
    // The length is counted in UTF-8 bytes, not in QString characters: one "é" in the body counts
    // as 2, and size() on the QString would state too little.
    return message + QString::number(body.toUtf8().size()) + QStringLiteral("\r\n\r\n") + body;
}

QString QXBriaMsgBuilder::buildStatusMsg(int statusType) {
    static const std::array<const char*, 5> types{QXBriaWords::Phone, QXBriaWords::Call, QXBriaWords::AudioProperties,
                                                  QXBriaWords::SystemInformation, "unknown"};
    // The bound 4 is the number of real types before the "unknown" entry, so a new type means
    // changing the bound and the index 4 as well. Type 3 gives systemInformation; -1 and 7 both
    // give "unknown".
    const char* type = statusType >= 0 && statusType < 4 ? types[static_cast<std::size_t>(statusType)] : types[4];
    const QString body = QString::fromLatin1(QXBriaWords::XmlDeclaration) + QStringLiteral("<status>\r\n <type>") +
                         QLatin1String(type) + QStringLiteral("</type>\r\n</status>");
    return built("buildStatus msg :%1\n", QXBriaResourceStatus, body);
}

QString QXBriaMsgBuilder::buildPlaceCallMsg(const QString& number, int dialType) {
    const QString body = QString::fromLatin1(QXBriaWords::XmlDeclaration) + QStringLiteral("<dial type=\"") +
                         QString::number(dialType) + QStringLiteral("\">") + QStringLiteral("\r\n <number>") +
                         escaped(number) + QStringLiteral("</number>\r\n <displayName></displayName>\r\n</dial>");
    return built("placeCall msg :%1\n", QXBriaResourceCall, body);
}

QString QXBriaMsgBuilder::buildAnswerCallMsg(const QString& callId) {
    // The 0 in withVideo answers the call without video.
    const QString body = QString::fromLatin1(QXBriaWords::XmlDeclaration) +
                         QStringLiteral("<answerCall>\r\n <callId>") + escaped(callId) +
                         QStringLiteral("</callId>\r\n <withVideo>") + u'0' +
                         QStringLiteral("</withVideo>\r\n</answerCall>");
    return built("answerCall msg :%1\n", QXBriaResourceAnswer, body);
}

QString QXBriaMsgBuilder::buildHoldCallMsg(const QString& callId) {
    return built("holdCall msg :%1\n", QXBriaResourceHold, callIdBody("holdCall", callId));
}

QString QXBriaMsgBuilder::buildResumeCallMsg(const QString& callId) {
    return built("resumeCall msg :%1\n", QXBriaResourceResume, callIdBody("resumeCall", callId));
}

QString QXBriaMsgBuilder::buildEndCallMsg(const QString& callId) {
    return built("endCall msg :%1\n", QXBriaResourceEndCall, callIdBody("endCall", callId));
}

QString QXBriaMsgBuilder::buildAudioPropertiesMsg(const QString& microphoneMute, const QString& speakerMute,
                                                  const QString& unused1, const QString& unused2,
                                                  const QString& speakerVolume, const QString& unused3) {
    Q_UNUSED(unused1);
    Q_UNUSED(unused2);
    Q_UNUSED(unused3);
    trace(QStringLiteral("setAudioProperties"));
    QString body =
        QString::fromLatin1(QXBriaWords::XmlDeclaration) + QStringLiteral("<audioProperties>") + QStringLiteral("\r\n");
    // Null leaves a setting out of the request, while an empty text still writes its element. With
    // only microphoneMute given as "1", the body holds a single mute element.
    if (!microphoneMute.isNull())
        body += QStringLiteral(" <mute>") + escaped(microphoneMute) + QStringLiteral("</mute>\r\n");
    if (!speakerMute.isNull())
        body += QStringLiteral(" <speakerMute>") + escaped(speakerMute) + QStringLiteral("</speakerMute>\r\n");
    if (!speakerVolume.isNull())
        body += QStringLiteral(" <volume type=\"speaker\">") + escaped(speakerVolume) + QStringLiteral("</volume>\r\n");
    body += QStringLiteral("</audioProperties>");
    return built("setAudioProperties msg :%1\n", QXBriaResourceAudioProperties, body);
}
