#pragma once
// An event-driven reader of XML fed in blocks as they arrive. It never reaches the network,
// never loads or honours a document type, and refuses a document that carries one (and
// with it every entity declaration), so a download cannot make it read files, call out or
// expand entities.
//
// Text is delivered as whole runs: everything between two tags in one call, however the
// blocks and the parser's own buffers split it.

#include <QByteArray>
#include <QByteArrayList>
#include <QMap>
#include <QString>

#include <memory>

struct QXXmlEventParserState;

class QXXmlEventParser {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void startElement(const QString& name, const QMap<QString, QString>& attributes) = 0;
        virtual void endElement(const QString& name) = 0;
        virtual void text(const QString& run) = 0;
    };

    explicit QXXmlEventParser(Handler& handler);
    ~QXXmlEventParser();
    QXXmlEventParser(const QXXmlEventParser&) = delete;
    QXXmlEventParser& operator=(const QXXmlEventParser&) = delete;

    // False once the document has failed or the parse was stopped; later blocks are ignored.
    bool feed(const QByteArray& block);
    // Ends the document. True only when it was complete and well-formed and not stopped.
    bool finish();
    // Feeds the blocks in order and ends the document: the answer of finish().
    bool feedAll(const QByteArrayList& blocks);
    // Stops the parse from inside a handler call (or between blocks): no further events.
    void stop();

    bool wasStopped() const;
    QString errorText() const;

    // Layout rather than content: a run that begins or ends with a line break, or holds a
    // line break standing alone between blanks. The update documents are indented so.
    static bool isIndentation(const QString& run);

    // The whole document in one go.
    static bool parse(const QByteArray& document, Handler& handler, QString* errorText = nullptr);

private:
    std::unique_ptr<QXXmlEventParserState> state_;
};
