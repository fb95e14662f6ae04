// Whether an installer record shows the Sametime plug-in feature installed.

#include "QXInstalledComponentXMLParser.h"

#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// The four records pin down what counts as installed: a feature element with action "install" that
// comes after the start of the Admin.added.requests element, in a document that is well formed to
// its end. The second record has the right feature too early, and the fourth lacks its closing
// tags, so both give false.
TEST(QXInstalledComponentXMLParser, needsTheRequestsAndThenTheInstalledFeature) {
    const struct {
        const char* what;
        QByteArray record;
        bool installed;
    } cases[] = {
        {"installed", R"(<installer><installfeature id="Admin.added.requests">
             <feature id="com.orvik.deskora.ibm.sametime.plugin.feature" action="install"/></installfeature></installer>)",
         true},
        {"feature before the requests", R"(<installer>
             <feature id="com.orvik.deskora.ibm.sametime.plugin.feature" action="install"/>
             <installfeature id="Admin.added.requests"/></installer>)",
         false},
        {"uninstalled", R"(<installer><installfeature id="Admin.added.requests"/>
             <feature id="com.orvik.deskora.ibm.sametime.plugin.feature" action="uninstall"/></installer>)",
         false},
        {"cut off", R"(<installer><installfeature id="Admin.added.requests">
             <feature id="com.orvik.deskora.ibm.sametime.plugin.feature" action="install"/>)",
         false},
    };
    orvik::testing::TempDir folder;
    const QString path = QString::fromStdString((folder / "install.xml").string());
    for (const auto& c : cases) {
        QFile file(path);
        // The records share one path, so each must replace the one before it whole. Closing the
        // file before the parser opens it gets the buffered bytes out.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.record);
        file.close();
        EXPECT_EQ(QXInstalledComponentXMLParser(path).featureInstalled(), c.installed) << c.what;
    }
    // A missing file means not installed.
    EXPECT_FALSE(
        QXInstalledComponentXMLParser(QString::fromStdString((folder / "none.xml").string())).featureInstalled());
}

}  // namespace
