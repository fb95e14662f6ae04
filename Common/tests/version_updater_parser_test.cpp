// The suite-version reader against a local HTTP server: the dictionary of a sound document,
// and exactly one connection error for everything that is not one.

#include "QXVersionUpdaterXMLParser.h"

#include "platform/tests/support/local_servers.h"

#include <gtest/gtest.h>

namespace {

// One call from the reader: which of the four callbacks came, and its dictionary, left empty for
// the two errors.
struct Answer {
    enum Kind { manualDictionary, autoDictionary, manualError, autoError } kind;
    QMap<QString, QString> dictionary;
};

// Appends every callback in order of arrival, so a test can check that exactly one came as well as
// which.
class RecordingDelegate : public QXCheckForUpdateDelegate {
public:
    std::vector<Answer> answers;
    void xmlParserWithDicForManualCheckUpdate(const QMap<QString, QString>& d) override {
        answers.push_back(Answer{Answer::manualDictionary, d});
    }
    void xmlParserWithDicForAutoCheckUpdate(const QMap<QString, QString>& d) override {
        answers.push_back(Answer{Answer::autoDictionary, d});
    }
    void sendConnectionErrorForManualCheckUpdate() override { answers.push_back(Answer{Answer::manualError, {}}); }
    void sendConnectionErrorForAutoCheckUpdate() override { answers.push_back(Answer{Answer::autoError, {}}); }
};

// The misspelt pacakgeVersion is also the key the tests look up, so the two must change together.
// Both addresses contain &amp;amp;, which has to arrive as a plain ampersand.
const QByteArray kVersionDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<suiteVersion>
    <package>
        <packageName>Orvik Lumadesk</packageName>
        <pacakgeVersion>3.4.1</pacakgeVersion>
        <releaseNotesUrl>https://updates.example/notes?release=3.4.1&amp;lang=en</releaseNotesUrl>
        <downloadUrl>https://updates.example/get?package=lumadesk&amp;version=3.4.1</downloadUrl>
        <announceNewVersion>TRUE</announceNewVersion>
    </package>
    <components>
        <component>
            <componentName>SkypeBridge</componentName>
            <componentVersion>2.0.7</componentVersion>
        </component>
        <component>
            <componentName>BriaBridge</componentName>
            <componentVersion>1.9.0</componentVersion>
        </component>
    </components>
</suiteVersion>
)";

class QXVersionUpdaterXMLParserTest : public ::testing::Test {
protected:
    void SetUp() override { orvik::testing::ensureApplication(); }

    // Runs one check and waits for its answer, and a little longer for any second one.
    void check(const QString& url, bool manual) {
        // Delegate and kind are set before the start, since the kind decides which pair of
        // callbacks answers.
        reader.setParserDelegate(&delegate);
        reader.setIsRequestForManualCheckUpdate(manual);
        // Earlier answers stay in the list, so the wait is for growth: with one already there, it
        // ends at two.
        const std::size_t before = delegate.answers.size();
        reader.startParseForURL(url);
        // A failed assertion here leaves only this helper, not the calling test, so the tests
        // check the number of answers themselves before they index the list.
        ASSERT_TRUE(
            orvik::testing::waitUntil([&] { return delegate.answers.size() > before; }, std::chrono::seconds(15)));
        orvik::testing::settle();
    }

    // Declared before the reader, which is given its address, so the delegate is destroyed after
    // it.
    RecordingDelegate delegate;
    QXVersionUpdaterXMLParser reader;
};

TEST_F(QXVersionUpdaterXMLParserTest, readsPackageValuesAndComponentsArrivingInSmallBlocks) {
    // With blocks of 5, "Orvik Lumadesk", 14 characters long, cannot arrive in one piece: the
    // reader has to join the parts of a value.
    orvik::testing::HttpServer server(kVersionDocument, 5);
    check(server.url(QStringLiteral("/version.xml")), true);

    ASSERT_EQ(delegate.answers.size(), 1u);
    EXPECT_EQ(delegate.answers[0].kind, Answer::manualDictionary);
    const QMap<QString, QString>& d = delegate.answers[0].dictionary;
    EXPECT_EQ(d.value(QStringLiteral("packageName")), QStringLiteral("Orvik Lumadesk"));
    EXPECT_EQ(d.value(QStringLiteral("pacakgeVersion")), QStringLiteral("3.4.1"));
    EXPECT_EQ(d.value(QStringLiteral("releaseNotesUrl")),
              QStringLiteral("https://updates.example/notes?release=3.4.1&lang=en"));
    EXPECT_EQ(d.value(QStringLiteral("downloadUrl")),
              QStringLiteral("https://updates.example/get?package=lumadesk&version=3.4.1"));
    EXPECT_EQ(d.value(QStringLiteral("announceNewVersion")), QStringLiteral("TRUE"));
    // A component is stored under its own name with its version as the value, in the same map as
    // the package's values.
    EXPECT_EQ(d.value(QStringLiteral("SkypeBridge")), QStringLiteral("2.0.7"));
    EXPECT_EQ(d.value(QStringLiteral("BriaBridge")), QStringLiteral("1.9.0"));
    // Once the answer is delivered, the reader holds no dictionary any more.
    EXPECT_FALSE(reader.XMLDataDictionary().has_value());
}

TEST_F(QXVersionUpdaterXMLParserTest, aComponentBeforeAnyPackageValueStoresNoStrayName) {
    // The wrapping elements are named differently from those in the full document, so the result
    // must depend on the inner names alone.
    orvik::testing::HttpServer server(
        "<v><c><componentName>SkypeBridge</componentName>"
        "<componentVersion>2.0.7</componentVersion></c></v>");
    check(server.url(), false);
    ASSERT_EQ(delegate.answers.size(), 1u);
    EXPECT_EQ(delegate.answers[0].kind, Answer::autoDictionary);
    // Comparing the whole map also catches an extra entry, such as one under componentName, which
    // a lookup of SkypeBridge would miss.
    EXPECT_EQ(delegate.answers[0].dictionary,
              (QMap<QString, QString>{{QStringLiteral("SkypeBridge"), QStringLiteral("2.0.7")}}));
}

TEST_F(QXVersionUpdaterXMLParserTest, everyFailureGivesExactlyOneConnectionErrorOfTheRightKind) {
    orvik::testing::HttpServer truncated(kVersionDocument.left(kVersionDocument.size() / 2));
    // Expanding the entity would yield version 99.0.0 from an otherwise complete document; the
    // reader must answer with an error instead.
    orvik::testing::HttpServer withEntity(
        "<!DOCTYPE v [<!ENTITY newer "
        "\"99.0.0\">]><v><packageName>Orvik</packageName><pacakgeVersion>&newer;</pacakgeVersion></v>");
    // The html element is never closed, so this fails as XML rather than passing as a document
    // without known values.
    orvik::testing::HttpServer notXml("<html><body>Service unavailable</body>");
    // Well-formed to its end, with 9 MiB of filler, so only its size can make it fail.
    orvik::testing::HttpServer oversized(
        "<v><packageName>Orvik</packageName><notes>" + QByteArray(9 * 1024 * 1024, 'x') + "</notes></v>", 256 * 1024);
    const struct {
        const char* what;
        QString url;
        bool manual;
    } cases[] = {
        {"nothing listening", orvik::testing::closedPortUrl(), false},
        {"nothing listening, manual", orvik::testing::closedPortUrl(), true},
        {"cut-off document", truncated.url(), true},
        {"document with entities", withEntity.url(), false},
        {"not XML", notXml.url(), true},
        {"document past the size limit", oversized.url(), false},
        {"not http", QStringLiteral("file:///etc/hosts"), false},
        {"not http, manual", QStringLiteral("ftp://127.0.0.1/version.xml"), true},
    };
    for (const auto& c : cases) {
        // The list is emptied for each case, so a count of one means this check alone answered,
        // and answered once.
        delegate.answers.clear();
        check(c.url, c.manual);
        // Stops the test on a wrong count, as the next line would read past the end of an empty
        // list.
        ASSERT_EQ(delegate.answers.size(), 1u) << c.what;
        EXPECT_EQ(delegate.answers[0].kind, c.manual ? Answer::manualError : Answer::autoError) << c.what;
    }
}

// Both checks use the same reader. The second document has only packageName, so a version, address
// or component left over from the first would show in the comparison.
TEST_F(QXVersionUpdaterXMLParserTest, aSecondDocumentStartsFromNothing) {
    orvik::testing::HttpServer first(kVersionDocument);
    orvik::testing::HttpServer second("<v><packageName>Orvik Lumadesk</packageName></v>");
    check(first.url(), false);
    check(second.url(), false);
    ASSERT_EQ(delegate.answers.size(), 2u);
    EXPECT_EQ(delegate.answers[1].dictionary,
              (QMap<QString, QString>{{QStringLiteral("packageName"), QStringLiteral("Orvik Lumadesk")}}));
}

}  // namespace
