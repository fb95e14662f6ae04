/*
 * Takes one message from the softphone apart: the first line decides whether it is a reply, an
 * error or an event, the header lines fill their fields, and the XML body is read into a small
 * tree from which the data for the status type is drawn. parseMessage() does this once per object,
 * in that order, because reading the body depends on the message type and the stated length found
 * before it. Bodies of replies yield data, bodies of events only the type of what changed.
 */
#include "QXBriaMsgParser.h"

#include "QXNumericText.h"
#include "QXTrace.h"
#include "QXXmlEventParser.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

constexpr int kCategory = 12;  // "BriaMsgParser"

void trace(const QString& text) {
    QXTrace::writeLine(text, kCategory, 6);
}

// The body as a tree: elements in document order, each with its children, and the text runs, so that an
// element's text value (all text inside it, in order) is one contiguous range of runs.
struct Document {
    // Children are held as indices into elements, because the vector grows while the tree is built
    // and pointers into it would become invalid.
    struct Element {
        QString name;
        QMap<QString, QString> attributes;
        std::vector<std::size_t> children;
        // The element's text is the half-open range from firstRun to endRun, so an element without
        // text has both equal.
        std::size_t firstRun = 0;
        std::size_t endRun = 0;
    };
    std::vector<Element> elements;  // elements[0] is the root
    std::vector<QString> runs;

    // Joins the element's own text and that of everything inside it. If a holds "x", then a child
    // b with "y", then "z", the runs are x, y, z; a covers 0 to 3 and gives "xyz", b covers 1 to 2
    // and gives "y".
    QString textOf(std::size_t element) const {
        QString text;
        for (std::size_t run = elements[element].firstRun; run < elements[element].endRun; ++run)
            text += runs[run];
        return text;
    }
    // The first child of that name, if any.
    const Element* child(const Element& parent, const char* name) const {
        for (const std::size_t index : parent.children) {
            if (elements[index].name == QLatin1String(name))
                return &elements[index];
        }
        return nullptr;
    }
    QString childText(const Element& parent, const char* name) const {
        const Element* found = child(parent, name);
        // The pointer's distance from the start of elements is the element's index. A missing
        // child gives a null text, which the state look-ups below turn into their unknown values.
        return found ? textOf(static_cast<std::size_t>(found - elements.data())) : QString();
    }
};

// Builds the tree while the parser reports events. The stack open_ holds the indices of the
// elements not yet closed, innermost last, so a new element belongs to the one on top. The
// Document must outlive the builder, which only refers to it.
class DocumentBuilder : public QXXmlEventParser::Handler {
public:
    explicit DocumentBuilder(Document& document) : document_(document) {}

    void startElement(const QString& name, const QMap<QString, QString>& attributes) override {
        // Taken before the push, when the size is still the new element's index. Its endRun stays
        // 0 until the element closes.
        const std::size_t index = document_.elements.size();
        document_.elements.push_back({name, attributes, {}, document_.runs.size(), 0});
        if (!open_.empty())
            document_.elements[open_.back()].children.push_back(index);
        open_.push_back(index);
    }
    void endElement(const QString&) override {
        if (open_.empty())
            return;
        document_.elements[open_.back()].endRun = document_.runs.size();
        open_.pop_back();
    }
    void text(const QString& run) override {
        // Text outside the root belongs to no element and is dropped.
        if (!open_.empty())
            document_.runs.push_back(run);
    }

private:
    Document& document_;
    std::vector<std::size_t> open_;
};

// The status (or event) element of a body, when the body is well-formed XML with such a root.
bool readDocument(const QString& body, Document& document) {
    DocumentBuilder builder(document);
    // A failed parse can leave a partly filled document behind, so callers must not use it after
    // false. True guarantees that elements[0] exists.
    return QXXmlEventParser::parse(body.toUtf8(), builder) && !document.elements.empty();
}

// Every element below the root, at any depth, by name with its text value; later names replace earlier.
QMap<QString, QString> genericKeyValuePairs(const Document& document) {
    QMap<QString, QString> map;
    // Starts at 1 to leave out the root. An element that contains others gets an entry too, with
    // all their texts joined.
    for (std::size_t i = 1; i < document.elements.size(); ++i)
        map.insert(document.elements[i].name, document.textOf(i));
    trace(QStringLiteral("internalParseGenericKeyValuePair data%1\n").arg(map.size()));
    return map;
}

QList<CallInfo> callStatus(const Document& document) {
    QList<CallInfo> calls;
    const Document::Element& status = document.elements[0];
    // Only direct children of the root count as calls; an element of that name deeper down is not
    // taken for another call.
    for (const std::size_t index : status.children) {
        const Document::Element& call = document.elements[index];
        if (call.name != QLatin1String(QXBriaWords::Call))
            continue;
        CallInfo info;
        info.callId = document.childText(call, QXBriaWords::Id);
        info.holdState = QXBriaMsgParser::holdStateOf(document.childText(call, QXBriaWords::HoldStatus));
        if (const Document::Element* participants = document.child(call, QXBriaWords::Participants)) {
            // Holds the last participant seen, so it can be used only when the count turns out to
            // be 1.
            const Document::Element* only = nullptr;
            int count = 0;
            for (const std::size_t p : participants->children) {
                if (document.elements[p].name == QLatin1String(QXBriaWords::Participant)) {
                    only = &document.elements[p];
                    ++count;
                }
            }
            // With no participant or several, participantInfo stays empty instead of describing an
            // arbitrary one of them.
            if (count == 1) {
                trace(QStringLiteral("There is one participant"));
                CallParticipant participant;
                participant.number = document.childText(*only, QXBriaWords::Number);
                participant.displayName = document.childText(*only, QXBriaWords::DisplayName);
                participant.callState = QXBriaMsgParser::callStateOf(document.childText(*only, QXBriaWords::State));
                participant.timeInitiated = qxLeadingInteger(document.childText(*only, QXBriaWords::TimeInitiated));
                info.participantInfo = participant;
            }
        }
        // The call is added even without an id or participant. Leaving out one that has an id
        // would make the link take it for finished, since the link ends tracked calls that are not
        // in the list.
        calls.append(info);
    }
    trace(QStringLiteral("internalParseCallStatusResponse data%1\n").arg(calls.size()));
    return calls;
}

QMap<QString, QString> audioProperties(const Document& document) {
    QMap<QString, QString> map;
    for (const std::size_t index : document.elements[0].children) {
        // Volume elements are left out. Unlike genericKeyValuePairs(), this takes only direct
        // children of the root.
        if (document.elements[index].name != QLatin1String(QXBriaWords::Volume))
            map.insert(document.elements[index].name, document.textOf(index));
    }
    return map;
}

}  // namespace

QXBriaMsgParser::QXBriaMsgParser(QString message) : message_(std::move(message)) {}

int QXBriaMsgParser::callStateOf(const QString& word) {
    static const std::pair<const char*, int> states[] = {{QXBriaWords::Ringing, QXBriaCallRinging},
                                                         {QXBriaWords::Connecting, QXBriaCallConnecting},
                                                         {QXBriaWords::Connected, QXBriaCallConnected},
                                                         {QXBriaWords::Failed, QXBriaCallFailed},
                                                         {QXBriaWords::Ended, QXBriaCallEnded}};
    for (const auto& [name, state] : states) {
        // The whole word must match, case included. Any other text, an empty one too, gives
        // QXBriaCallUnknown, for which the link raises no event.
        if (word == QLatin1String(name))
            return state;
    }
    return QXBriaCallUnknown;
}

int QXBriaMsgParser::holdStateOf(const QString& word) {
    if (word == QLatin1String(QXBriaWords::OffHold))
        return QXBriaHoldOff;
    if (word == QLatin1String(QXBriaWords::RemoteHold))
        return QXBriaHoldRemote;
    if (word == QLatin1String(QXBriaWords::LocalHold))
        return QXBriaHoldLocal;
    return QXBriaHoldUnknown;
}

QXBriaMsgParser::Data QXBriaMsgParser::takeData() {
    // Moving out leaves a variant holding its old alternative with unspecified contents, so data_
    // is reset explicitly. A second call then returns the empty state and not a hollow list or
    // map.
    Data data = std::move(data_);
    data_ = std::monostate{};
    return data;
}

void QXBriaMsgParser::parseMessage() {
    trace(QStringLiteral("parseMessage "));
    // Makes repeated calls harmless: the fields keep their first result, and data already taken is
    // not produced again.
    if (parsed_)
        return;
    parsed_ = true;
    QString text = message_;
    // Lines may end in CRLF or a bare LF. The body is joined with LF later, so it can be shorter
    // than the stated Content-Length, which is therefore only tested for zero and never used to
    // cut the text.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(u'\n');
    if (lines.isEmpty()) {
        trace(QStringLiteral("Line is nil "));
        return;
    }
    parseMessageType(lines.first());

    // The body starts at the first line that begins with "<", not at the blank line. The blank
    // line passes through extractNextHeader() as an unknown header and changes nothing.
    qsizetype at = 1;
    for (; at < lines.size() && !lines[at].startsWith(u'<'); ++at)
        extractNextHeader(lines[at]);
    if (at < lines.size())
        content_ = lines.mid(at).join(u'\n');

    // A stated length of 0 leaves the body unread even when text follows the head.
    if (at < lines.size() && contentLength_ != 0) {
        trace(QStringLiteral("Has internal content "));
        internalParseContent();
    }
}

void QXBriaMsgParser::parseMessageType(const QString& firstLine) {
    if (firstLine.startsWith(QLatin1String("HTTP/1.1"))) {
        trace(QStringLiteral("parseMessageType:HTTP Message "));
        // Skips the eight characters of "HTTP/1.1". From "HTTP/1.1 404 Not Found" this leaves "
        // 404 Not Found", and without the space "404 Not Found": code 404, and the text from
        // position 4, "Not Found". Codes that start with neither 200, 4 nor 5 leave the message
        // type as it was.
        QString rest = firstLine.mid(8);
        if (rest.startsWith(u'\t'))
            rest.remove(0, 1);
        if (rest.startsWith(u' '))
            rest.remove(0, 1);
        if (rest.startsWith(QLatin1String("200"))) {
            trace(QStringLiteral("parseMessageType:HTTP response "));
            messageType_ = QXBriaMessageReply;
        } else if (rest.startsWith(u'4') || rest.startsWith(u'5')) {
            messageType_ = QXBriaMessageError;
            // A short line ("HTTP/1.1 5") has no code or text to give.
            errorCode_ = rest.size() >= 3 ? static_cast<int>(qxLeadingInteger(rest.left(3))) : 0;
            errorText_ = rest.size() > 4 ? rest.mid(4) : QStringLiteral("");
        }
    } else if (firstLine.startsWith(QLatin1String("POST"))) {
        trace(QStringLiteral("parseMessageType:Event Msg "));
        messageType_ = QXBriaMessageEvent;
        // Any POST is an event; the event type is set only when the path begins with
        // /statusChange.
        if (firstLine.mid(4).startsWith(QLatin1String(" /statusChange")))
            eventType_ = QXBriaEventStatusChange;
    }
}

void QXBriaMsgParser::extractNextHeader(const QString& line) {
    trace(QStringLiteral("extractNextHeader  "));
    // Takes the rest of the line unchanged, so a space after the colon stays part of the value:
    // "Transaction-ID: 42" gives " 42".
    auto valueAfter = [&line](const char* name) { return line.mid(static_cast<qsizetype>(qstrlen(name))); };
    if (line.startsWith(QLatin1String("Transaction-ID:"))) {
        transactionID_ = valueAfter("Transaction-ID:");
        trace(QStringLiteral("Transaction ID %1\n").arg(transactionID_));
    } else if (line.startsWith(QLatin1String("User-Agent:"))) {
        userAgent_ = valueAfter("User-Agent:");
        trace(QStringLiteral("User-Agent "));
    } else if (line.startsWith(QLatin1String("Content-Type:"))) {
        contentType_ = valueAfter("Content-Type:");
        trace(QStringLiteral("Content-Type "));
    } else if (line.startsWith(QLatin1String("Content-Length:"))) {
        const long long length = qxLeadingInteger(valueAfter("Content-Length:"));
        // Clamped before the cast, which would otherwise wrap: 4294967296 would become 0 and the
        // body would be skipped. So -5 gives 0, and anything too large gives 4294967295.
        contentLength_ =
            static_cast<std::uint32_t>(std::clamp<long long>(length, 0, std::numeric_limits<std::uint32_t>::max()));
        trace(QStringLiteral("Content-Length "));
    } else {
        trace(QStringLiteral("Unknown Msg "));
    }
}

void QXBriaMsgParser::internalParseContent() {
    // Only replies and events have their body read; for an error the code and text of the first
    // line are all there is.
    if (messageType_ == QXBriaMessageReply) {
        trace(QStringLiteral("ResponseType "));
        // Set first, so that each early return below, for malformed XML or a foreign root, leaves
        // the type unknown and data_ untouched.
        statusType_ = QXBriaStatusUnknown;
        Document document;
        if (!readDocument(content_, document))
            return;
        const Document::Element& root = document.elements[0];
        if (root.name != QLatin1String(QXBriaWords::Status))
            return;
        const QString type = root.attributes.value(QLatin1String(QXBriaWords::Type));
        if (type == QLatin1String(QXBriaWords::Phone)) {
            trace(QStringLiteral("internalParsePhoneStatusResponse"));
            statusType_ = QXBriaStatusPhone;
            // The values are copied out of the document, which is local and gone when this method
            // returns.
            data_ = genericKeyValuePairs(document);
        } else if (type == QLatin1String(QXBriaWords::Call)) {
            trace(QStringLiteral("internalParseCallStatusResponse"));
            statusType_ = QXBriaStatusCall;
            data_ = callStatus(document);
        } else if (type == QLatin1String(QXBriaWords::AudioProperties)) {
            trace(QStringLiteral("internalParseAudioPropertiesStatusResponse"));
            statusType_ = QXBriaStatusAudioProperties;
            data_ = audioProperties(document);
        } else if (type == QLatin1String(QXBriaWords::SystemInformation)) {
            trace(QStringLiteral("internalParseSystemInformationResponse"));
            statusType_ = QXBriaStatusSystemInformation;
            data_ = genericKeyValuePairs(document);
        }
    } else if (messageType_ == QXBriaMessageEvent) {
        trace(QStringLiteral("EventType "));
        statusType_ = QXBriaStatusUnknown;
        Document document;
        // The order of the two tests matters: after a failed read there may be no elements[0] to
        // look at.
        if (!readDocument(content_, document) || document.elements[0].name != QLatin1String(QXBriaWords::Event))
            return;
        const QString type = document.elements[0].attributes.value(QLatin1String(QXBriaWords::Type));
        if (type == QLatin1String(QXBriaWords::Phone)) {
            trace(QStringLiteral("PhoneStatus "));
            // Only the type is recorded for an event and data_ is not filled, so the new state
            // itself has to come from a status reply. A system information event is not recognised
            // and stays unknown.
            statusType_ = QXBriaStatusPhone;
        } else if (type == QLatin1String(QXBriaWords::Call)) {
            trace(QStringLiteral("CallStatus "));
            statusType_ = QXBriaStatusCall;
        } else if (type == QLatin1String(QXBriaWords::AudioProperties)) {
            trace(QStringLiteral("AudioPropertiesStatus "));
            statusType_ = QXBriaStatusAudioProperties;
        }
    }
}
