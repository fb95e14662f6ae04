/*
 * Drives libxml2's push parser and turns its SAX2 callbacks into handler calls. The parser and the
 * callbacks share one state object, passed as the user pointer: feed() pushes bytes in, the
 * callbacks track depth and gather text, and each tag first flushes the text before it. A failure
 * or a requested stop sets a flag that the element and text callbacks and later feeds check. The
 * verdict is complete only after finish(), since a document cut short can look fine until then.
 */
#include "QXXmlEventParser.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

#include <climits>

struct QXXmlEventParserState {
    QXXmlEventParser::Handler& handler;
    xmlSAXHandler sax{};
    xmlParserCtxtPtr context = nullptr;
    // Kept as bytes and decoded when the run is complete, so a character split between two
    // callbacks still decodes correctly.
    QByteArray pendingText;  // UTF-8 of the text run since the last tag
    // For <a><b/></a> the depth goes 1, 2, 1, 0, and the return to 0 sets rootClosed.
    int depth = 0;
    bool rootClosed = false;
    bool failed = false;
    bool stopped = false;
    bool finished = false;
    QString error;

    explicit QXXmlEventParserState(QXXmlEventParser::Handler& h) : handler(h) {}

    // The buffer is emptied before the handler runs, so the same text is not delivered twice.
    void flushText() {
        if (pendingText.isEmpty())
            return;
        const QString run = QString::fromUtf8(pendingText);
        pendingText.clear();
        handler.text(run);
    }

    // The first reason is kept: a specific libxml2 message is not replaced by the general
    // "malformed document" that feed() or finish() adds afterwards. The context is still null
    // while the constructor is creating it, hence the check.
    void fail(const QString& reason) {
        if (!failed && error.isEmpty())
            error = reason;
        failed = true;
        if (context)
            xmlStopParser(context);
    }

    bool halted() const { return failed || stopped; }
};

namespace {

using State = QXXmlEventParserState;

State& stateOf(void* user) {
    return *static_cast<State*>(user);
}

// Prefix "x" and local name "item" give "x:item"; a null prefix leaves "item". The namespace URI
// plays no part.
QString qualifiedName(const xmlChar* localName, const xmlChar* prefix) {
    QString name = QString::fromUtf8(reinterpret_cast<const char*>(localName));
    if (prefix)
        name.prepend(QString::fromUtf8(reinterpret_cast<const char*>(prefix)) + u':');
    return name;
}

void onStartElement(void* user, const xmlChar* localName, const xmlChar* prefix, const xmlChar*, int, const xmlChar**,
                    int attributeCount, int, const xmlChar** attributes) {
    State& state = stateOf(user);
    if (state.halted())
        return;
    state.flushText();
    ++state.depth;
    QMap<QString, QString> values;
    // Five pointers per attribute: local name, prefix, URI, value start, value end.
    for (int i = 0; i < attributeCount; ++i) {
        // The third attribute (i = 2) therefore starts at attributes[10].
        const xmlChar** attribute = attributes + 5 * i;
        const auto* begin = reinterpret_cast<const char*>(attribute[3]);
        const auto* end = reinterpret_cast<const char*>(attribute[4]);
        // The value points into the parser's buffer and is not null-terminated, so its length must
        // come from the end pointer.
        QString value = QString::fromUtf8(begin, end - begin);
        // Without entity substitution the parser keeps a literal ampersand as its reference.
        value.replace(QStringLiteral("&#38;"), QStringLiteral("&"));
        values.insert(qualifiedName(attribute[0], attribute[1]), value);
    }
    state.handler.startElement(qualifiedName(localName, prefix), values);
}

void onEndElement(void* user, const xmlChar* localName, const xmlChar* prefix, const xmlChar*) {
    State& state = stateOf(user);
    if (state.halted())
        return;
    state.flushText();
    if (--state.depth == 0)
        state.rootClosed = true;
    state.handler.endElement(qualifiedName(localName, prefix));
}

// Serves plain text, CDATA and ignorable whitespace alike, so a run that mixes them still arrives
// as one piece. The text is not null-terminated; length counts bytes.
void onCharacters(void* user, const xmlChar* text, int length) {
    State& state = stateOf(user);
    if (state.halted())
        return;
    state.pendingText.append(reinterpret_cast<const char*>(text), length);
}

void onDocumentType(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
    stateOf(user).fail(QStringLiteral("document type declarations are not accepted"));
}

void onEntityDeclaration(void* user, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    stateOf(user).fail(QStringLiteral("entity declarations are not accepted"));
}

xmlEntityPtr onEntityReference(void* user, const xmlChar* name) {
    // Only the predefined entities exist here; the parser resolves those itself.
    stateOf(user).fail(
        QStringLiteral("undefined entity &%1;").arg(QString::fromUtf8(reinterpret_cast<const char*>(name))));
    return nullptr;
}

// The error callback lost its const in older libxml2.
#if LIBXML_VERSION >= 21200
using ErrorArgument = const xmlError*;
#else
using ErrorArgument = xmlError*;
#endif

// Warnings fall below XML_ERR_ERROR and let the parse go on. libxml2 ends its messages with a line
// break, which trimmed() removes.
void onError(void* user, ErrorArgument error) {
    // The parser hands its errors to the user data it was made with: our state.
    if (!user || !error || error->level < XML_ERR_ERROR)
        return;
    stateOf(user).fail(QString::fromUtf8(error->message ? error->message : "malformed document").trimmed());
}

}  // namespace

QXXmlEventParser::QXXmlEventParser(Handler& handler) : state_(std::make_unique<QXXmlEventParserState>(handler)) {
    xmlSAXHandler& sax = state_->sax;
    // libxml2 uses the namespace-aware element callbacks and serror only when this magic value is
    // set.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = onStartElement;
    sax.endElementNs = onEndElement;
    sax.characters = onCharacters;
    sax.cdataBlock = onCharacters;
    sax.ignorableWhitespace = onCharacters;
    sax.internalSubset = onDocumentType;
    sax.externalSubset = onDocumentType;
    sax.entityDecl = onEntityDeclaration;
    sax.getEntity = onEntityReference;
    sax.getParameterEntity = onEntityReference;
    sax.serror = onError;
    state_->context = xmlCreatePushParserCtxt(&sax, state_.get(), nullptr, 0, nullptr);
    if (!state_->context) {
        // Marked as failed, so feed() and finish() return false without touching the null context.
        state_->failed = true;
        state_->error = QStringLiteral("no parser");
        return;
    }
    // XML_PARSE_NOENT is left out, which is why onStartElement has to turn &#38; back into an
    // ampersand.
    xmlCtxtUseOptions(state_->context, XML_PARSE_NONET);
}

QXXmlEventParser::~QXXmlEventParser() {
    if (state_->context)
        xmlFreeParserCtxt(state_->context);
}

bool QXXmlEventParser::feed(const QByteArray& block) {
    QXXmlEventParserState& state = *state_;
    if (state.halted() || state.finished)
        return false;
    const char* data = block.constData();
    qsizetype left = block.size();
    while (left > 0 && !state.halted()) {
        // xmlParseChunk takes an int, while a block's size may exceed one. A block of 3221225472
        // bytes goes in as three pieces of 1073741823 and one of 3.
        const int size = static_cast<int>(std::min<qsizetype>(left, INT_MAX / 2));
        // A parse halted by stop() can also return non-zero here; the check on stopped keeps that
        // from being recorded as an error.
        if (xmlParseChunk(state.context, data, size, 0) != 0 && !state.stopped)
            state.fail(QStringLiteral("malformed document"));
        data += size;
        left -= size;
    }
    return !state.halted();
}

bool QXXmlEventParser::finish() {
    QXXmlEventParserState& state = *state_;
    if (!state.halted() && !state.finished) {
        // Set before the final chunk, so a second finish() just repeats the verdict and a later
        // feed() is refused.
        state.finished = true;
        if (xmlParseChunk(state.context, nullptr, 0, 1) != 0 && !state.stopped)
            state.fail(QStringLiteral("malformed document"));
        if (!state.halted() && state.context->wellFormed == 0)
            state.fail(QStringLiteral("malformed document"));
        if (!state.halted() && !state.rootClosed)
            state.fail(QStringLiteral("the document ends before its root element"));
    }
    return !state.halted();
}

bool QXXmlEventParser::feedAll(const QByteArrayList& blocks) {
    for (const QByteArray& block : blocks) {
        if (!feed(block))
            return false;
    }
    return finish();
}

// Leaves an earlier failure as it is and sets no error text, so wasStopped() is how a caller tells
// a stop from a bad document.
void QXXmlEventParser::stop() {
    QXXmlEventParserState& state = *state_;
    if (state.halted())
        return;
    state.stopped = true;
    if (state.context)
        xmlStopParser(state.context);
}

bool QXXmlEventParser::wasStopped() const {
    return state_->stopped;
}

QString QXXmlEventParser::errorText() const {
    return state_->error;
}

// "\n  " counts as indentation, and so does "a \n b", where blanks stand on both sides of the
// break; "a\nb" does not. An empty run, or blanks without a break, returns false. A value such as
// "1.2\n" counts too, because it ends with a break.
bool QXXmlEventParser::isIndentation(const QString& run) {
    if (run.startsWith(u'\n') || run.endsWith(u'\n'))
        return true;
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // The bounds leave out the first and last characters, so both neighbours can be read; breaks
    // at the ends were handled above.
    for (qsizetype i = 1; i + 1 < run.size(); ++i) {
        if (run[i] == u'\n' && isBlank(run[i - 1]) && isBlank(run[i + 1]))
            return true;
    }
    return false;
}

bool QXXmlEventParser::parse(const QByteArray& document, Handler& handler, QString* errorText) {
    QXXmlEventParser parser(handler);
    const bool ok = parser.feedAll({document});
    // Left empty on success, since an error text is set only together with a failure or a missing
    // parser.
    if (errorText)
        *errorText = parser.errorText();
    return ok;
}
