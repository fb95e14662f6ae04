#pragma once
// Reads one text the softphone sent: a reply to a request ("HTTP/1.1 200"), an error reply ("HTTP/1.1
// 4xx" or "5xx") or an event ("POST /statusChange"), its header lines and its XML body, and turns a
// status reply into a map of values or a list of calls.
//
// One parser per received text, on one thread. Nothing throws: a text it cannot read is type 0; a body
// that is not well-formed XML (or that carries a document type) gives status type 4 and no data.
//
//     QXBriaMsgParser parser(text);
//     parser.parseMessage();
//     if (parser.messageType() == QXBriaMessageReply && parser.statusType() == QXBriaStatusCall)
//         calls = std::get<QList<CallInfo>>(parser.data());

#include "CallInfo.h"
#include "QXBriaMsgWords.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <variant>

class QXBriaMsgParser {
public:
    using Data = std::variant<std::monostate, QMap<QString, QString>, QList<CallInfo>>;

    explicit QXBriaMsgParser(QString message);

    // Parses once; later calls do nothing.
    void parseMessage();

    int messageType() const { return messageType_; }
    int eventType() const { return eventType_; }
    int statusType() const { return statusType_; }
    const QString& transactionID() const { return transactionID_; }
    const QString& userAgent() const { return userAgent_; }
    const QString& contentType() const { return contentType_; }
    std::uint32_t contentLength() const { return contentLength_; }
    const QString& content() const { return content_; }
    int errorCode() const { return errorCode_; }
    const QString& errorText() const { return errorText_; }
    const Data& data() const { return data_; }
    // Hands the result over; data() is empty afterwards.
    Data takeData();

    static int callStateOf(const QString& word);
    static int holdStateOf(const QString& word);

private:
    void parseMessageType(const QString& firstLine);
    void extractNextHeader(const QString& line);
    void internalParseContent();

    QString message_;
    bool parsed_ = false;
    int messageType_ = 0;
    int eventType_ = 0;
    int statusType_ = 0;
    QString transactionID_;
    QString userAgent_;
    QString contentType_;
    std::uint32_t contentLength_ = 0;
    QString content_ = QStringLiteral("");
    int errorCode_ = 0;
    QString errorText_;
    Data data_;
};
