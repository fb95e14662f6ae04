#include "Common/QXUtilities.h"
#include "pane_test_support.h"
#include "platform/apps/administrator.h"
#include "preference_pane/Orvik.h"
#include "status_menu/QXSheetResources.h"
#include "ui_OrvikMainView.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>

using namespace panetest;

namespace {

// Records what would run as administrator and answers with the given exit status.
class SimulatedAdministrator {
public:
    explicit SimulatedAdministrator(int status) {
        orvik::apps::setAdministratorBackend([this, status](const std::vector<std::string>& argv) {
            runs.push_back(argv);
            return status;
        });
    }
    ~SimulatedAdministrator() { orvik::apps::setAdministratorBackend({}); }
    std::vector<std::vector<std::string>> runs;
};

// The pane as the user opens it on About, laid out.
void showAbout(Orvik& pane) {
    pane.awakeFromNib();
    pane.mainViewDidLoad();
    pane.selectTab(2);
    pane.mainView()->show();
    QApplication::processEvents();
}

}  // namespace

TEST(PaneAbout, ButtonsFollowTheirPreferenceKeys) {
    struct Case {
        std::optional<std::string> value;
        bool enabled;
    };
    const std::vector<Case> cases{{std::nullopt, true}, {"", true}, {"TRUE", true}, {"FALSE", false}, {"true", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<no key>"));
        ScratchPreferences preferences;
        orvik::plist::Dictionary values;
        if (c.value) {
            values["uninstallButton"] = *c.value;
            values["checkUpdateButton"] = *c.value;
        }
        preferences.write(values);
        Orvik pane;
        pane.setupAboutTab();
        EXPECT_EQ(pane.ui().uninstallButton->isEnabled(), c.enabled);
        EXPECT_EQ(pane.ui().checkUpdate->isEnabled(), c.enabled);
    }
}

TEST(PaneAbout, UninstallRunsOnlyTheFixedScriptAfterYesAndTheHostQuits) {
    ScratchPreferences preferences;
    for (const int status : {0, 126}) {  // run, and a refused password
        SCOPED_TRACE(status);
        SimulatedAdministrator administrator(status);
        RecordingHost host;
        Orvik pane;
        pane.setHost(&host);
        pane.selectTab(2);

        pane.unInstallOrvik();
        ASSERT_TRUE(pane.openAlert);
        EXPECT_EQ(pane.openAlert->defaultButton()->text(), "No");
        pane.openAlert->defaultButton()->click();  // Return picks "No"
        settle();
        EXPECT_TRUE(administrator.runs.empty());
        EXPECT_EQ(host.terminated, 0);

        pane.unInstallOrvik();
        ASSERT_TRUE(pane.openAlert);
        pane.openAlert->findChild<QPushButton*>("yesButton")->click();
        settle();
        ASSERT_EQ(administrator.runs.size(), 1u);
        EXPECT_EQ(administrator.runs[0],
                  (std::vector<std::string>{"/usr/bin/pkexec", Orvik::uninstallScript().string()}));
        EXPECT_TRUE(Orvik::uninstallScript().is_absolute());
        EXPECT_EQ(Orvik::uninstallScript().filename(), "ZQSUninstall.sh");
        EXPECT_EQ(pane.currentTab(), 0);
        EXPECT_EQ(host.terminated, 1);
    }
}

TEST(PaneAbout, VersionLinesReadAsWords) {
    ScratchPreferences preferences;
    Orvik pane;
    pane.setupAboutTab();
    EXPECT_EQ(pane.ui().aboutVersionString->text(), "Version " + QXUtilities::getBundleVersion());
    for (const QLabel* line : pane.ui().aboutTab->findChildren<QLabel*>())
        EXPECT_FALSE(line->text().contains("  -") || line->text().contains("Version  ") || line->text().contains("•  "))
            << line->text().toStdString();
}

TEST(PaneAbout, ShowsTheSuitesPictureWholeAndNamed) {
    ScratchPreferences preferences;
    Orvik pane;
    showAbout(pane);
    const QLabel* picture = pane.ui().orvikImageView;
    ASSERT_FALSE(picture->pixmap().isNull());
    EXPECT_EQ(picture->pixmap().toImage(), QXSheetResources::png("orvik_youre_on").toImage());
    // Whole: its place is not smaller than the picture.
    EXPECT_LE(picture->pixmap().width(), picture->contentsRect().width());
    EXPECT_LE(picture->pixmap().height(), picture->contentsRect().height());
    EXPECT_TRUE(picture->isVisible());
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(const_cast<QLabel*>(picture));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->text(QAccessible::Name), "Orvik Lumadesk");
}

TEST(PaneAbout, ItsLinesFollowOneAnotherWithoutAnEmptyBand) {
    ScratchPreferences preferences;
    Orvik pane;
    showAbout(pane);
    const int spacing = pane.ui().aboutLayout->spacing();
    const QWidget* uninstall = pane.ui().uninstallButton;
    const QLabel* trademark = pane.ui().tradeMarkHeading;
    ASSERT_FALSE(trademark->text().isEmpty());
    // The window is as high as the Overview needs; the room About does not need stays under its last line,
    // neither between Uninstall and the trademark line nor between the components and the support link.
    EXPECT_LE(trademark->y() - uninstall->geometry().bottom(), 2 * spacing + 1);
    const QLabel* lastComponent = pane.ui().installedComponent7;
    const QLabel* support = pane.ui().orvikSupport;
    ASSERT_TRUE(lastComponent->isVisible() && !lastComponent->text().isEmpty());
    EXPECT_LE(support->mapTo(pane.ui().aboutTab, QPoint(0, 0)).y() -
                  lastComponent->mapTo(pane.ui().aboutTab, QPoint(0, lastComponent->height())).y(),
              spacing + 1);
}

// A keyboard and screen reader user reaches the support address as a sighted user does: a link named by its
// text, one Tab stop on the way to Uninstall, which a screen reader can follow.
TEST(PaneAbout, TheSupportLineIsALinkReachedByTab) {
    ScratchPreferences preferences;
    Orvik pane;
    showAbout(pane);
    QLabel* support = pane.ui().orvikSupport;
    ASSERT_TRUE(support->isVisible());
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(support);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::Link);
    EXPECT_EQ(read->text(QAccessible::Name), "Orvik support on the web");
    ASSERT_NE(read->actionInterface(), nullptr);
    EXPECT_TRUE(read->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_TRUE(support->focusPolicy() & Qt::TabFocus);
    // The next stop after the link is Uninstall, below it.
    QWidget* next = support->nextInFocusChain();
    while (next != support && !(next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus)))
        next = next->nextInFocusChain();
    EXPECT_EQ(next, pane.ui().uninstallButton);
}
