/*
 * Writes lines through QXTrace's static functions and reads the resulting file back, then checks
 * the escaping of bytes from a peer, the severity and category names, and the setup from
 * property-list values. QXTrace keeps its path, severity limit and switch from one call to the
 * next, so one test's settings would reach the following one. The fixture therefore sets all three
 * before a test, then switches tracing off and clears the path after it.
 */
#include "QXTrace.h"
#include "platform/tests/support/scoped_env.h"

#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Neither subfolder exists yet, so setting the path has to create both.
        file = dir / "logs" / "deeper" / "trace.log";
        QXTrace::setTraceFilePath(QString::fromStdString(file.string()));
        QXTrace::setLogSeverity(6);
        QXTrace::setTraceOn(true);
    }
    void TearDown() override {
        QXTrace::setTraceOn(false);
        QXTrace::setTraceFilePath(QString());
    }
    // Reads the file afresh at each call. A missing file gives an empty string, so a check that
    // some text is absent also passes when no file exists.
    std::string contents() const {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    orvik::testing::TempDir dir;
    fs::path file;
};

TEST_F(TraceTest, LineHasDateCategorySeverityAndTextUnchanged) {
    EXPECT_TRUE(fs::is_directory(file.parent_path()));  // folders made before the first line
    // The text holds a format placeholder, which must come out as it went in.
    QXTrace::writeLine(QStringLiteral("value %@ stays"), 18, 2);
    QXTrace::writeLine("second", 21, 0);
    const QString text = QString::fromStdString(contents());
    // The line break comes before a line, not after it, so the file begins with one.
    QRegularExpression pattern(
        QStringLiteral("^\\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  Pref Controller CRITICAL value %@ stays"
                       "\\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  Softphone QXPLOG second$"));
    EXPECT_TRUE(pattern.match(text).hasMatch()) << text.toStdString();
}

TEST_F(TraceTest, SeverityFilterAndSwitch) {
    QXTrace::setLogSeverity(2);
    // A lower number is more urgent: limit 2 lets 0, 1 and 2 through and stops 3 to 6.
    for (int severity = 0; severity <= 6; ++severity)
        QXTrace::writeLine("s" + std::to_string(severity), 0, severity);
    const std::string text = contents();
    for (int severity = 0; severity <= 6; ++severity) {
        EXPECT_EQ(text.find(" s" + std::to_string(severity)) != std::string::npos, severity <= 2) << severity;
    }
    QXTrace::setTraceOn(false);
    // Severity 0 passes the limit of 2, so only the switch can hold this line back.
    QXTrace::writeLine("while off", 0, 0);
    EXPECT_EQ(contents().find("while off"), std::string::npos);
}

TEST_F(TraceTest, FileIsEmptiedFromTenMebibytesOn) {
    // 10 * 1024 * 1024 is 10485760: one byte less is still appended to, the exact size already
    // empties the file.
    for (std::uintmax_t size : {std::uintmax_t{10485759}, std::uintmax_t{10485760}}) {
        std::ofstream(file).close();
        fs::resize_file(file, size);
        QXTrace::writeLine("after", 0, 6);
        const std::uintmax_t now = fs::file_size(file);
        if (size == 10485759) {
            EXPECT_GT(now, size);
        } else {
            EXPECT_LT(now, 100u);
            EXPECT_NE(contents().find("after"), std::string::npos);
        }
    }
}

TEST_F(TraceTest, DeletedFileIsRecreatedAndUnsetPathWritesNothing) {
    QXTrace::writeLine("one", 0, 6);
    // The next line must reach a new file at the same path, not a handle to the removed one.
    fs::remove(file);
    QXTrace::writeLine("two", 0, 6);
    EXPECT_NE(contents().find("two"), std::string::npos);
    QXTrace::setTraceFilePath(QString());
    QXTrace::writeLine("nowhere", 0, 6);  // must not crash or write anywhere
    EXPECT_EQ(contents().find("nowhere"), std::string::npos);
}

// A peer's line break becomes visible text, so the date sent after it cannot start a trace line of
// its own. Backslashes are doubled, which keeps a sent "\r" apart from an escaped carriage return.
// Whole UTF-8 characters pass unchanged; in a broken sequence only the bad bytes are escaped, so
// C3 before "(" becomes \xC3 and the bracket stays.
TEST(TraceOfPeerBytes, ControlCharactersBackslashesAndBrokenUtf8AreEscaped) {
    const struct {
        // A NUL inside the bytes needs the explicit length, as a plain literal would end there.
        QByteArray sent;
        QString traced;
    } rows[] = {
        {"LoginEvent 0 alice", "LoginEvent 0 alice"},
        {QByteArray("a\0b", 3), "a\\x00b"},
        {"one\r\n2001-01-01 00:00:00  Softphone CRITICAL forged",
         "one\\r\\n2001-01-01 00:00:00  Softphone CRITICAL forged"},
        {"tab\there\x1B[2J\x7F", "tab\\there\\x1B[2J\\x7F"},
        {"C:\\path", "C:\\\\path"},
        {"Fran\xC3\xA7ois \xE2\x82\xAC \xF0\x9F\x93\x9E",
         QString::fromUtf8("Fran\xC3\xA7ois \xE2\x82\xAC \xF0\x9F\x93\x9E")},
        {"cut \xC3", "cut \\xC3"},
        {"bad \xC3( \xFF \xC0\x80", "bad \\xC3( \\xFF \\xC0\\x80"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(QXTrace::peerText(row.sent), row.traced) << row.sent.toStdString();
}

TEST(TraceNames, SeveritiesAndCategories) {
    struct Case {
        const char* name;
        int number;
    };
    for (const Case& c : {Case{"QXPLOG", 0},
                          {"FATAL", 1},
                          {"CRITICAL", 2},
                          {"HIGH", 3},
                          {"MEDIUM", 4},
                          {"LOW", 5},
                          {"INFO", 6},
                          {"info", 6},
                          {"", 6}}) {
        EXPECT_EQ(QXTrace::stringToSeverity(QString::fromLatin1(c.name)), c.number) << c.name;
    }
    EXPECT_EQ(QXTrace::stringToSeverity(QString()), 6);
    EXPECT_EQ(QXTrace::SeverityToString(4), "MEDIUM");
    EXPECT_EQ(QXTrace::SeverityToString(7), "Log");
    EXPECT_EQ(QXTrace::SeverityToString(-1), "Log");
    // 17 is a gap just below the named 18, and 27 is one past the last name checked here, 26.
    for (int category : {17, 27, -1})
        EXPECT_EQ(QXTrace::categoryToString(category), "Log") << category;
    // Numbers 2 and 21 share a name, so a name does not lead back to one number.
    EXPECT_EQ(QXTrace::categoryToString(2), "Softphone");
    EXPECT_EQ(QXTrace::categoryToString(21), "Softphone");
    EXPECT_EQ(QXTrace::categoryToString(6), "HedSetProvider");
    EXPECT_EQ(QXTrace::categoryToString(26), "Trace");
}

TEST(TraceConfiguration, FromInfoPlist) {
    orvik::testing::TempDir home;
    // The configured location starts with a slash yet is resolved below HOME, so the log lands in
    // the temporary folder. Declared after the folder, the variable is destroyed before it.
    orvik::testing::ScopedEnv homeVariable("HOME", home.path().string());
    orvik::plist::Dictionary info{{"Trace Enable Status", true},
                                  {"Trace File Location", "/Library/Logs/Orvik/app.log"}};
    QXTrace::configureFromInfo(orvik::plist::Value(info));
    EXPECT_TRUE(QXTrace::isTraceOn());
    EXPECT_EQ(QXTrace::logSeverity(), 6);  // no "Log Severity": everything is written
    EXPECT_EQ(QXTrace::traceFilePath().toStdString(), (home / "Library/Logs/Orvik/app.log").string());
    EXPECT_TRUE(fs::is_directory(home / "Library/Logs/Orvik"));

    // Enabled but no location: no path, so nothing is written anywhere.
    QXTrace::setTraceFilePath(QString());
    QXTrace::configureFromInfo(
        orvik::plist::Value(orvik::plist::Dictionary{{"Trace Enable Status", true}, {"Log Severity", "HIGH"}}));
    EXPECT_EQ(QXTrace::logSeverity(), 3);
    EXPECT_TRUE(QXTrace::traceFilePath().isEmpty());
    // No fixture cleans up after this test, so it switches tracing off itself.
    QXTrace::setTraceOn(false);
}

}  // namespace
