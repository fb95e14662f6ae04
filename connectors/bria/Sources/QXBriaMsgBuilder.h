#pragma once
// The requests the connector sends to the softphone: an HTTP-like head ("GET /<resource>", User-Agent,
// Transaction-ID, Content-Type, Content-Length) and an XML body, as one text for one WebSocket text frame.
// Every text placed into a body is XML-escaped, and Content-Length counts the body's UTF-8 bytes.
//
// Class operations, any thread; nothing fails (a transaction id comes from the secure random source,
// or from a counter when that source fails).
//
//     socket.send(QXBriaMsgBuilder::buildAnswerCallMsg(callId));

#include <QString>

class QXBriaMsgBuilder {
public:
    QXBriaMsgBuilder() = delete;

    // Status type 0 phone, 1 call, 2 audioProperties, 3 systemInformation, anything else "unknown".
    static QString buildStatusMsg(int statusType);
    static QString buildPlaceCallMsg(const QString& number, int dialType);
    static QString buildAnswerCallMsg(const QString& callId);
    static QString buildHoldCallMsg(const QString& callId);
    static QString buildResumeCallMsg(const QString& callId);
    static QString buildEndCallMsg(const QString& callId);
    // Null texts are settings not given; the third, fourth and sixth are not sent.
    static QString buildAudioPropertiesMsg(const QString& microphoneMute, const QString& speakerMute,
                                           const QString& unused1, const QString& unused2, const QString& speakerVolume,
                                           const QString& unused3);

    // The head for the resource (QXBriaResource) and the body; a null body sends "Content-Length: 0" and
    // nothing after it. An unknown resource gives an empty text.
    static QString constructApiMessage(int resource, const QString& body);
    static QString buildNextTransactionID();
};
