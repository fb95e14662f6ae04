// The event-driven XML reader: whole text runs whatever the block boundaries, and refusal of
// malformed, cut-off and entity-bearing documents.

#include "QXXmlEventParser.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Each callback becomes one string, so two parses can be compared as plain lists, order included.
// When stopAt is set, the recorder also ends the parse from inside a callback.
class Recorder : public QXXmlEventParser::Handler {
public:
    QStringList events;
    QXXmlEventParser* stopAt = nullptr;
    QString stopElement;

    void startElement(const QString& name, const QMap<QString, QString>& attributes) override {
        QStringList parts{QStringLiteral("<") + name};
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
            parts << it.key() + u'=' + it.value();
        events << parts.join(u' ');
        // The event is recorded before the stop, so the stopping element is still the last entry.
        if (stopAt && name == stopElement)
            stopAt->stop();
    }
    void endElement(const QString& name) override { events << QStringLiteral("</") + name; }
    void text(const QString& run) override { events << QStringLiteral("text:") + run; }
};

// Packs in what a block boundary could split: named and numeric references, both quote styles, a
// comment and a CDATA section inside one text run, and a two-byte UTF-8 character. The literal is
// broken after \xA7 because the "a" of "ais" is a hex digit and would join the escape.
const QByteArray kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<firmwareVersionInfo>\n"
    "  <downloadUrl>https://updates.example/get?product=0A1F&amp;region=3&#38;x=&lt;1&gt;</downloadUrl>\n"
    "  <file name=\"fw &amp; tools.bin\" content='firmware'/>\n"
    "  <notes>first<!-- between -->second<![CDATA[ <raw> ]]>third</notes>\n"
    "  <language id=\"0409\">Fran\xC3\xA7"
    "ais</language>\n"
    "</firmwareVersionInfo>\n";

QStringList eventsOf(const QByteArray& document, qsizetype blockSize, bool* ok = nullptr) {
    Recorder recorder;
    QXXmlEventParser parser(recorder);
    // blockSize must be positive or the loop never advances. mid() shortens the last block, and an
    // empty document feeds nothing before finish().
    for (qsizetype at = 0; at < document.size(); at += blockSize)
        parser.feed(document.mid(at, blockSize));
    const bool finished = parser.finish();
    if (ok)
        *ok = finished;
    return recorder.events;
}

TEST(QXXmlEventParser, blockBoundariesDoNotChangeTheEvents) {
    bool ok = false;
    const QStringList whole = eventsOf(kDocument, kDocument.size(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(whole.contains(QStringLiteral("text:https://updates.example/get?product=0A1F&region=3&x=<1>")));
    EXPECT_TRUE(whole.contains(QStringLiteral("<file content=firmware name=fw & tools.bin")));
    EXPECT_TRUE(whole.contains(QStringLiteral("text:firstsecond <raw> third")));
    EXPECT_TRUE(
        whole.contains(QString::fromUtf8("text:Fran\xC3\xA7"
                                         "ais")));
    // Blocks of 1 put a boundary inside every reference, the ç and the CDATA markers; the other
    // sizes shift where the cuts fall.
    for (qsizetype blockSize : {1, 2, 3, 5, 13}) {
        EXPECT_EQ(eventsOf(kDocument, blockSize, &ok), whole) << "blocks of " << blockSize;
        EXPECT_TRUE(ok);
    }
}

TEST(QXXmlEventParser, refusesDocumentsThatAreNotWholeAndPlain) {
    const struct {
        const char* what;
        QByteArray document;
    } cases[] = {
        {"cut off inside an element", "<firmwareVersionInfo><version>1.2"},
        {"cut off after a child", "<firmwareVersionInfo><version>1.2.3</version>"},
        {"mismatched end tag", "<firmwareVersionInfo><version>1.2.3</versio></firmwareVersionInfo>"},
        {"empty", ""},
        {"not XML", "HTTP/1.1 404 Not Found"},
        {"content after the root", "<a>1</a><b>2</b>"},
        {"internal entity", "<!DOCTYPE a [<!ENTITY v \"9.9.9\">]><a>&v;</a>"},
        {"external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>"},
        {"entity expansion bomb",
         "<!DOCTYPE a [<!ENTITY l \"ha\"><!ENTITY l2 \"&l;&l;&l;&l;\"><!ENTITY l3 \"&l2;&l2;&l2;\">]><a>&l3;</a>"},
        {"external document type", "<!DOCTYPE a SYSTEM \"http://updates.example/a.dtd\"><a>1</a>"},
        {"plain document type", "<!DOCTYPE a><a>1</a>"},
        {"undeclared entity", "<a>&nbsp;</a>"},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        QString error;
        EXPECT_FALSE(QXXmlEventParser::parse(c.document, recorder, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        // Joined first, so the word is found anywhere within an event, while the next check
        // matches only a complete text event.
        EXPECT_FALSE(recorder.events.join(u'|').contains(QStringLiteral("passwd"))) << c.what;
        EXPECT_FALSE(recorder.events.contains(QStringLiteral("text:9.9.9"))) << c.what;
    }
}

TEST(QXXmlEventParser, stopEndsTheParseWithoutFurtherEvents) {
    Recorder recorder;
    QXXmlEventParser parser(recorder);
    // The parser needs its handler at construction, so the recorder can be given the parser only
    // afterwards.
    recorder.stopAt = &parser;
    recorder.stopElement = QStringLiteral("file");
    parser.feed(kDocument);
    // The document is well formed, yet a stopped parse does not finish as true; wasStopped() tells
    // this from a refusal.
    EXPECT_FALSE(parser.finish());
    EXPECT_TRUE(parser.wasStopped());
    EXPECT_TRUE(recorder.events.last().startsWith(QStringLiteral("<file")));
}

TEST(QXXmlEventParser, indentationIsTellingLayoutFromText) {
    const struct {
        const char* run;
        bool indentation;
    } cases[] = {
        {"\n    ", true}, {"\n", true},     {"1.2.3\n", true},    {"\n1.2.3", true}, {"  \n  ", true},
        {"\t\n ", true},  {"1.2.3", false}, {"two words", false}, {"a\nb", false},   {"   ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QXXmlEventParser::isIndentation(QString::fromLatin1(c.run)), c.indentation) << c.run;
    }
}

}  // namespace
