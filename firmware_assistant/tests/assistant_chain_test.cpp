#include "firmware_assistant/QXFwuUIController/QXFwuAlertPresenter.h"
#include "firmware_assistant/QXFwuUIController/QXFwuInterfaceFiles.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIStepView.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// An assistant with a view of a chosen size, made from its interface like any other.
class StepAssistant : public QXFwuUIBaseAssistant {
    Q_OBJECT
public:
    StepAssistant(QStringList steps = {}, QSize viewSize = {300, 200}, std::int32_t prepareResult = 0)
        : steps_(std::move(steps)), viewSize_(viewSize), prepareResult_(prepareResult) {}
    std::int32_t prepareAssistant() override {
        return prepareResult_ != 0 ? prepareResult_ : QXFwuUIBaseAssistant::prepareAssistant();
    }
    QStringList orderedSteps() const override { return steps_; }
    void start() override { calls << "start"; }
    void restart() override { calls << "restart"; }
    QSize viewSize() const { return viewSize_; }

    QStringList calls;

private:
    QStringList steps_;
    QSize viewSize_;
    std::int32_t prepareResult_;
};

class OtherAssistant : public StepAssistant {
    Q_OBJECT
public:
    using StepAssistant::StepAssistant;
    QString assistantNib() const override { return "StepAssistant"; }
};

struct Posted {
    QString name;
    QObject* object;
};

// Answers every alert with its first button and remembers what it was asked.
struct ChainScriptedAlerts : QXFwuAlertPresenter {
    long present(const QXFwuAlert& alert, QWidget*) override {
        shown.push_back(alert);
        return kFirstButton;
    }
    std::vector<QXFwuAlert> shown;
};

struct AssistantChainTest : ::testing::Test {
    AssistantChainTest() {
        QXFwuInterfaceFiles::registerInterface("StepAssistant", [](QObject* owner) {
            auto* view = new QWidget;
            view->resize(static_cast<StepAssistant*>(owner)->viewSize());
            return view;
        });
        QObject::connect(&controller, &QXFwuUIController::posted, [this](const QString& name, QObject* object) {
            posted.push_back({name, object});
        });
    }
    ~AssistantChainTest() override { QXFwuAlertPresenter::install(nullptr); }

    std::shared_ptr<StepAssistant> step(QStringList steps, QSize size = {300, 200}) {
        return std::make_shared<StepAssistant>(std::move(steps), size);
    }

    QXFwuUIController controller;
    std::vector<Posted> posted;
};

TEST_F(AssistantChainTest, InsertionRefusesNilPreparedAndFailingAssistantsAndKeepsTheIndexOnRemoval) {
    EXPECT_EQ(controller.addAssistant(nullptr), QXFwuUIController::kNilAssistant);
    const auto first = step({"One"});
    EXPECT_EQ(controller.addAssistant(first), 0);
    EXPECT_EQ(first->getParentController(), &controller);
    EXPECT_EQ(controller.addAssistant(first), QXFwuUIController::kAlreadyPrepared);
    EXPECT_EQ(controller.addAssistant(std::make_shared<StepAssistant>(QStringList{"X"}, QSize(1, 1), -7)), -7);
    EXPECT_EQ(controller.addAssistant(std::make_shared<OtherAssistant>()), 0);
    ASSERT_EQ(controller.assistants().size(), 2u);

    // Inserted right after the current one, and only while the index lies in the chain.
    controller.currAssistantIndex(0);
    const auto inserted = step({"Two"});
    controller.insertNextAssistant(inserted);
    EXPECT_EQ(controller.nextAssistant(), inserted.get());
    controller.currAssistantIndex(9);
    controller.insertNextAssistant(step({"Never"}));
    EXPECT_EQ(controller.assistants().size(), 3u);
    EXPECT_EQ(controller.currAssistant(), nullptr);

    // Exactly the class: the subclass counts only as itself.
    EXPECT_TRUE(controller.containsAssistantOfClass(OtherAssistant::staticMetaObject));
    EXPECT_TRUE(controller.containsAssistantOfClass(StepAssistant::staticMetaObject));
    EXPECT_FALSE(controller.containsAssistantOfClass(QXFwuUIBaseAssistant::staticMetaObject));

    // Removing one before the current leaves the index pointing at the next one in the shorter chain.
    controller.currAssistantIndex(1);
    controller.removeAssistantatIndex(0);
    EXPECT_EQ(controller.currAssistantIndex(), 1u);
    EXPECT_EQ(controller.prevAssistant(), inserted.get());
    EXPECT_EQ(controller.nextAssistant(), nullptr);
}

TEST_F(AssistantChainTest, AnEmptyChainDoesNotRun) {
    EXPECT_FALSE(controller.run());
    ASSERT_NE(controller.window(), nullptr);
    EXPECT_FALSE(controller.window()->isVisible());
    controller.dismissAssistant(nullptr);
    EXPECT_TRUE(posted.empty());
}

TEST_F(AssistantChainTest, ContinueAndCancelWalkTheChainAndTheLastContinueFinishesIt) {
    const auto first = step({"Select", "Check"});
    const auto second = step({"Update"}, {500, 150});
    controller.addAssistant(first);
    controller.addAssistant(second);
    ASSERT_TRUE(controller.run());

    auto* window = controller.window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(controller.stepView()->steps(), (QStringList{"Select", "Check", "Update"}));
    EXPECT_EQ(controller.stepTitleLabel()->text(), "Select");
    EXPECT_EQ(first->calls, QStringList{"start"});
    // The window is as large as the largest view (width and height taken apart) plus its frame around the box.
    window->layout()->activate();
    EXPECT_EQ(controller.assistantBox()->size(), QSize(500, 200));
    // The framed default button is Continue, the one Return presses; Cancel carries no frame.
    EXPECT_FALSE(controller.prevButton()->isDefault());
    EXPECT_TRUE(controller.nextButton()->isDefault());

    // Previous at the first assistant starts it again; at the second it restarts the first. Escape is Cancel
    // and leaves the window open.
    QTest::mouseClick(controller.prevButton(), Qt::LeftButton);
    EXPECT_EQ(first->calls, (QStringList{"start", "start"}));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(first->calls, (QStringList{"start", "start", "start"}));
    EXPECT_TRUE(window->isVisible());
    controller.runNextAssistant();
    EXPECT_EQ(second->calls, QStringList{"start"});
    EXPECT_EQ(controller.stepView()->currentStep(), "Update");
    controller.runPreviousAssistant();
    EXPECT_EQ(first->calls, (QStringList{"start", "start", "start", "restart"}));

    posted.clear();
    controller.runNextAssistant();
    controller.runNextAssistant();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].name, QXFwuUIController::kDidFinishNotification);
    EXPECT_EQ(posted[0].object, first.get());
    EXPECT_EQ(posted[1].object, second.get());
    EXPECT_EQ(posted[2].name, QXFwuUIController::kFinishedNotification);
    EXPECT_EQ(posted[2].object, &controller);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(controller.assistants().empty());
    EXPECT_TRUE(controller.stepView()->steps().isEmpty());

    // Past the end nothing moves.
    controller.runNextAssistant();
    EXPECT_EQ(posted.size(), 3u);
}

// A window as narrow as its layout allows still shows each step name whole, and the logo keeps its room.
TEST_F(AssistantChainTest, TheStepListKeepsItsNamesWholeInTheNarrowestWindow) {
    controller.addAssistant(step({"Select the device", "Choose the language and region of the firmware"}));
    ASSERT_TRUE(controller.run());
    auto* window = controller.window();
    window->resize(1, 1);
    window->layout()->activate();
    const auto* steps = controller.stepView();
    EXPECT_GE(steps->width(), steps->minimumSizeHint().width());
    EXPECT_GE(window->findChild<QWidget*>("background")->width(), 200);
}

// A page that lacks height (the manual update-mode instructions) grows the window by it, down only and no
// further than the screen lets the window's frame reach.
TEST_F(AssistantChainTest, GrowingTheWindowAddsHeightOnlyUpToTheScreen) {
    controller.addAssistant(step({"A"}, {420, 200}));
    controller.growWindowHeight(40);  // no window yet
    ASSERT_TRUE(controller.run());
    auto* window = controller.window();
    const QSize first = window->size();
    controller.growWindowHeight(0);
    controller.growWindowHeight(-30);
    EXPECT_EQ(window->size(), first);
    controller.growWindowHeight(1);
    controller.growWindowHeight(39);
    EXPECT_EQ(window->size(), QSize(first.width(), first.height() + 40));
    controller.growWindowHeight(100000);
    const int frame = window->frameGeometry().height() - window->height();
    EXPECT_EQ(window->size(), QSize(first.width(), window->screen()->availableGeometry().height() - frame));
}

TEST_F(AssistantChainTest, ADoubleClickOnContinueMovesOnce) {
    const auto first = step({"A"});
    const auto second = step({"B"});
    const auto third = step({"C"});
    for (const auto& assistant : {first, second, third})
        controller.addAssistant(assistant);
    ASSERT_TRUE(controller.run());
    QTest::mouseClick(controller.nextButton(), Qt::LeftButton);
    QTest::mouseClick(controller.nextButton(), Qt::LeftButton);
    EXPECT_EQ(controller.currAssistantIndex(), 1u);
}

TEST_F(AssistantChainTest, DismissingPostsAndEmptiesTheChain) {
    controller.addAssistant(step({"A"}));
    ASSERT_TRUE(controller.run());
    controller.dismissAssistant(nullptr);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, QXFwuUIController::kWasDismissedNotification);
    EXPECT_TRUE(controller.assistants().empty());
    EXPECT_FALSE(controller.window()->isVisible());
}

TEST_F(AssistantChainTest, TheHelpButtonOpensTheUpdatersHelpPageBesideThePagesOwnButton) {
    // A recording xdg-open first in PATH: what the desktop would have been asked to open.
    orvik::testing::TempDir bin;
    const auto record = bin.path() / "opened";
    std::ofstream(bin.path() / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << record.string() << "'\n";
    std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
    orvik::testing::ScopedEnv path("PATH", bin.path().string() + ":" + qEnvironmentVariable("PATH").toStdString());

    controller.addAssistant(step({"A"}));
    ASSERT_TRUE(controller.run());
    auto* page = new QPushButton("Page");
    controller.addPageButton(page);
    page->show();
    ASSERT_NE(controller.helpButton(), nullptr);
    // Left to right: help, the page's own button, then Cancel and Continue on the right.
    controller.window()->layout()->activate();
    EXPECT_LT(controller.helpButton()->x(), page->x());
    EXPECT_LT(page->x(), controller.prevButton()->x());
    EXPECT_LT(controller.prevButton()->x(), controller.nextButton()->x());

    QTest::mouseClick(controller.helpButton(), Qt::LeftButton);
    std::string opened;
    for (int i = 0; i < 100 && opened.empty(); ++i) {
        QTest::qWait(50);
        std::ifstream in(record);
        std::getline(in, opened);
    }
    EXPECT_NE(opened.find("#FirmwareUpdater"), std::string::npos) << opened;
    delete page;
}

TEST_F(AssistantChainTest, AMissingWindowInterfaceEndsTheApplicationAfterItsAlert) {
    ChainScriptedAlerts alerts;
    QXFwuAlertPresenter::install(&alerts);
    QXFwuInterfaceFiles::unregisterInterface(QXFwuUIController::nibName());
    controller.addAssistant(step({"A"}));

    // Both timers belong to this test: neither may fire inside a later test's loop.
    QObject thisTest;
    int exitCode = -1;
    QTimer::singleShot(0, &thisTest, [&] { EXPECT_FALSE(controller.run()); });
    QTimer::singleShot(2000, &thisTest, [] { QCoreApplication::exit(99); });
    exitCode = QApplication::exec();
    // A missing interface also queues an exit for a loop not yet running; left posted, it would end every
    // event loop of the tests that follow.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);

    EXPECT_EQ(exitCode, 1);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].style, QXFwuAlert::Style::critical);
    EXPECT_EQ(alerts.shown[0].message, "Missing Resource");
    EXPECT_TRUE(alerts.shown[0].informative.startsWith("Couldn't load the window FirmwareAssistant."));
    EXPECT_EQ(controller.window(), nullptr);
}

}  // namespace

#include "assistant_chain_test.moc"

// The title stays as far above the text at a larger desktop font: five thirds of the desktop's size (15 points
// over the 9 of a desktop without a font of its own), bold, the same on every page.
TEST_F(AssistantChainTest, EveryStepsTitleKeepsItsRatioToTheDesktopFont) {
    const QFont desktop = QApplication::font();
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{desktop};
    for (const double scale : {1.0, 1.25, 1.5}) {
        SCOPED_TRACE(testing::Message() << "font x" << scale);
        QFont font = desktop;
        font.setPointSizeF(desktop.pointSizeF() * scale);
        QApplication::setFont(font);
        QXFwuUIController fresh;
        fresh.addAssistant(step({"Select"}));
        fresh.addAssistant(step({"Update"}));
        ASSERT_TRUE(fresh.run());
        for (const char* page : {"Select", "Update"}) {
            const QLabel* title = fresh.stepTitleLabel();
            ASSERT_EQ(title->text(), page);
            EXPECT_DOUBLE_EQ(title->font().pointSizeF(), font.pointSizeF() * 5 / 3);
            EXPECT_TRUE(title->font().bold());
            fresh.nextButton()->click();
        }
    }
}
