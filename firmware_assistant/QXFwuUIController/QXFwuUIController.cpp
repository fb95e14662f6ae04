/*
 * Builds the assistant window, keeps the chain of assistants in order and moves an index along it.
 * Assistants are prepared as they are added; run() then loads the window once, sizes it for the
 * largest page and starts the first assistant. A button press goes to the current assistant, whose
 * base class calls back to move the index and swap the page in the content box. Past the last
 * assistant the chain is emptied and the end is posted. Window parts may be null, as in
 * command-line mode, so the code tests them before use.
 */
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"

#include "firmware_assistant/QXFwuUIController/QXFwuFonts.h"
#include "firmware_assistant/QXFwuUIController/QXFwuInterfaceFiles.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUICtrlBGView.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIStepView.h"
#include "platform/logging/logging.h"
#include "status_menu/QXSheetResources.h"
#include "ui_FirmwareAssistant.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QDateTime>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <algorithm>

namespace {

constexpr const char* kLog = "FWUUI.Controller";

void log(orvik::logging::Level level, const QString& text) {
    orvik::logging::log(kLog, level, text.toStdString());
}

// The main window's form, made for its controller; the controller keeps the outlets.
QWidget* makeMainWindow(QObject*) {
    auto* window = new QDialog;
    // The form object only lays out the widgets. They belong to the dialog, so the form may go out
    // of scope here, and loadWindow finds them again by object name.
    Ui::FirmwareAssistant form;
    form.setupUi(window);
    return window;
}

}  // namespace

QXFwuUIController& QXFwuUIController::assistant() {
    // Lives as long as the process, as its callers expect.
    static auto* controller = new QXFwuUIController(
        [](QXFwuControllerDelegate* delegate) { return std::make_unique<QXFwuManager>(delegate); });
    return *controller;
}

// The interface is registered under one name for the whole process, so a second controller finds
// it there and leaves it alone.
QXFwuUIController::QXFwuUIController() {
    if (!QXFwuInterfaceFiles::isRegistered(nibName()))
        QXFwuInterfaceFiles::registerInterface(nibName(), makeMainWindow);
}

// The chain goes first, so each assistant released here deletes its own view while the window
// still stands. The window then takes whatever is left in its box.
QXFwuUIController::~QXFwuUIController() {
    assistants_.clear();
    delete window_.data();
}

// The index can lie outside the chain: it equals the size once the last assistant is done, and it
// keeps its old value when reset() empties the chain. The sign is tested before the cast, since -1
// would turn into a huge unsigned number.
bool QXFwuUIController::indexInChain() const {
    return currentAssistant_ >= 0 && std::size_t(currentAssistant_) < assistants_.size();
}

// Having a view is what counts as already prepared. Preparing comes before the insertion, so an
// assistant that fails never enters the chain; its own code goes back to the caller. The parent
// controller is set only afterwards, so prepareAssistant() cannot yet rely on
// getParentController().
std::int32_t QXFwuUIController::insertAssistant(Assistant assistant, std::size_t index) {
    if (assistant->view()) {
        log(orvik::logging::Level::warning, QString("%1 has already been prepared").arg(assistant->assistantName()));
        return kAlreadyPrepared;
    }
    if (const auto prepared = assistant->prepareAssistant(); prepared != 0) {
        log(orvik::logging::Level::error, QString("Error in inserting assistant: %1 ").arg(assistant->assistantName()));
        return prepared;
    }
    // An index past the end appends: 9 in a chain of 3 becomes 3.
    index = std::min(index, assistants_.size());
    assistant->setParentController(this);
    assistants_.insert(assistants_.begin() + std::ptrdiff_t(index), std::move(assistant));
    return 0;
}

std::int32_t QXFwuUIController::addAssistant(Assistant assistant) {
    return addAssistant(std::move(assistant), assistants_.size());
}

std::int32_t QXFwuUIController::addAssistant(Assistant assistant, std::size_t index) {
    if (!assistant) {
        log(orvik::logging::Level::error, "Assistant is having Nil value");
        return kNilAssistant;
    }
    return insertAssistant(std::move(assistant), index);
}

void QXFwuUIController::insertNextAssistant(Assistant assistant) {
    if (indexInChain())
        addAssistant(std::move(assistant), std::size_t(currentAssistant_) + 1);
}

void QXFwuUIController::removeAssistantatIndex(std::size_t index) {
    if (index < assistants_.size())
        assistants_.erase(assistants_.begin() + std::ptrdiff_t(index));
}

bool QXFwuUIController::containsAssistantOfClass(const QMetaObject& type) const {
    return std::any_of(assistants_.begin(), assistants_.end(),
                       [&](const Assistant& assistant) { return assistant->metaObject() == &type; });
}

// The pointer is borrowed from the chain. It may dangle once the assistant is removed or reset()
// has run, unless somebody else shares ownership.
QXFwuUIBaseAssistant* QXFwuUIController::currAssistant() const {
    return indexInChain() ? assistants_[std::size_t(currentAssistant_)].get() : nullptr;
}

QXFwuUIBaseAssistant* QXFwuUIController::prevAssistant() const {
    if (!indexInChain() || currentAssistant_ == 0)
        return nullptr;
    return assistants_[std::size_t(currentAssistant_) - 1].get();
}

QXFwuUIBaseAssistant* QXFwuUIController::nextAssistant() const {
    if (!indexInChain() || std::size_t(currentAssistant_) + 1 >= assistants_.size())
        return nullptr;
    return assistants_[std::size_t(currentAssistant_) + 1].get();
}

bool QXFwuUIController::loadWindow() {
    auto* view = QXFwuInterfaceFiles::loadNibNamedOrQuit(nibName(), this);
    // An interface that is not a dialog is of no use here; it is deleted at once because nothing
    // else has taken it over, and run() then answers false.
    window_ = qobject_cast<QDialog*>(view);
    if (!window_) {
        delete view;
        return false;
    }
    // Parts are looked up by object name, so renaming one in the form leaves its pointer null here
    // without a compile error.
    nextButton_ = window_->findChild<QPushButton*>("nextButton");
    prevButton_ = window_->findChild<QPushButton*>("prevButton");
    helpButton_ = window_->findChild<QAbstractButton*>("helpButton");
    installStepView_ = window_->findChild<QXFwuUIStepView*>("installStepView");
    assistantBox_ = window_->findChild<QFrame*>("assistantBox");
    stepTitle_ = window_->findChild<QLabel*>("stepTitle");
    specialView_ = window_->findChild<QWidget*>("specialView");
    specialView2_ = window_->findChild<QWidget*>("specialView2");
    background_ = window_->findChild<QXFwuUICtrlBGView*>("background");
    awakeFromNib();
    return true;
}

void QXFwuUIController::awakeFromNib() {
    if (background_)
        background_->awakeFromNib();
    if (stepTitle_)
        stepTitle_->setFont(qxFwuTitleFont());
    if (nextButton_) {
        connect(nextButton_, &QPushButton::clicked, this, [this] {
            // A double click is one press: the second click would skip an assistant.
            const auto now = QDateTime::currentMSecsSinceEpoch();
            // A press that is ignored does not move lastNextPress_. With an interval of 400 ms and
            // a press taken at 1000, one at 1200 is dropped and one at 1450 counts. The starting
            // value -1 lets the first press through.
            if (lastNextPress_ >= 0 && now - lastNextPress_ < QApplication::doubleClickInterval())
                return;
            lastNextPress_ = now;
            nextPressed(nextButton_);
        });
    }
    if (prevButton_)
        connect(prevButton_, &QPushButton::clicked, this, [this] { prevPressed(prevButton_); });
    if (helpButton_) {
        connect(helpButton_, &QAbstractButton::clicked, this, [this] { showHelp(helpButton_); });
        // "?" is what it shows; a screen reader says what it does.
        helpButton_->setAccessibleName(helpButton_->toolTip());
    }
    // Escape answers as Cancel does. The dialog's own Escape would only hide the window and leave the
    // program running; where the step offers no Cancel (going back, or an update under way) it does nothing.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window_);
    connect(escape, &QShortcut::activated, this, [this] {
        // The label is compared with the same localized string that runAssistant sets, so the two
        // have to change together.
        if (prevButton_ && prevButton_->isVisible() && prevButton_->isEnabled() &&
            prevButton_->text() == fwuLocalized("Cancel"))
            prevButton_->click();
    });
}

void QXFwuUIController::addPageButton(QWidget* button) {
    auto* row = window_ ? window_->findChild<QBoxLayout*>(QStringLiteral("buttonsLayout")) : nullptr;
    if (!row || !button)
        return;
    button->setParent(window_);
    row->insertWidget(row->indexOf(helpButton_) + 1, button);
    // Tab follows the row as it is drawn: a button given to a window comes last in its chain otherwise.
    if (helpButton_)
        QWidget::setTabOrder(helpButton_, button);
}

// A window from an earlier run is used again. The steps are gathered before the first assistant
// runs, because selecting its step needs them in the indicator, and that assistant's start() has
// already been called when the window shows.
bool QXFwuUIController::run() {
    if (!window_ && !isRunningFromCmd && !loadWindow())
        return false;
    if (assistants_.empty()) {
        log(orvik::logging::Level::warning, "No assitant is added in the array (array is nil)");
        return false;
    }
    runOrderedSteps();
    sizeWindowToAssistants();
    currentAssistant_ = 0;
    runAssistant(assistants_.front().get(), false);
    if (window_) {
        if (const auto* screen = QGuiApplication::primaryScreen()) {
            auto frame = window_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window_->move(frame.topLeft());
        }
        window_->show();
        window_->raise();
        window_->activateWindow();
        // run() does not return from here until the dialog ends, which reset() brings about with
        // done(0).
        if (modal)
            window_->exec();
    }
    return true;
}

// Everything around the content box keeps its size and the box gets the largest width and the
// largest height, each taken on its own. With a window of 700 by 500 and a box of 500 by 400 the
// extra is 200 by 100; pages of 520 by 300 and 450 by 430 then give 720 by 530. The layout is
// activated first so that the box size read here is current.
void QXFwuUIController::sizeWindowToAssistants() {
    if (!window_)
        return;
    if (window_->layout())
        window_->layout()->activate();
    const QSize windowSize = window_->size();
    const QSize boxSize = assistantBox_ ? assistantBox_->size() : QSize(0, 0);
    const int extraWidth = windowSize.width() - boxSize.width();
    const int extraHeight = windowSize.height() - boxSize.height();
    int width = 0, height = 0;
    for (const auto& assistant : assistants_) {
        if (const auto* view = assistant->view()) {
            // The page's own size, or what its layout needs where that is more.
            const QSize wanted = view->size().expandedTo(view->sizeHint());
            width = std::max(width, wanted.width());
            height = std::max(height, wanted.height());
        }
    }
    window_->resize(width + extraWidth, height + extraHeight);
}

void QXFwuUIController::growWindowHeight(int more) {
    if (!window_ || more <= 0)
        return;
    int height = window_->height() + more;
    if (const auto* screen = window_->screen()) {
        // The title bar and borders take room too. With 800 pixels available, a frame of 30 and a
        // window of 600, asking for 300 more gives 770, not 900.
        const int frame = window_->frameGeometry().height() - window_->height();
        height = std::min(height, screen->availableGeometry().height() - frame);
    }
    // A window already taller than the limit is left as it is, never shrunk.
    if (height > window_->height())
        window_->resize(window_->width(), height);
}

// The steps follow chain order, and one assistant may add several or none: {A}, {} and {B, C} show
// as A, B, C.
void QXFwuUIController::runOrderedSteps() {
    QStringList steps;
    for (const auto& assistant : assistants_)
        steps += assistant->orderedSteps();
    if (installStepView_)
        installStepView_->setSteps(steps);
}

std::int32_t QXFwuUIController::selectStep(const QString& name) {
    // Only a null name is refused; an empty one that is not null goes on. Without an indicator the
    // title alone is set and the answer is 0.
    if (name.isNull()) {
        log(orvik::logging::Level::error, "Invalid Step Name");
        return kBadStep;
    }
    if (stepTitle_)
        stepTitle_->setText(name);
    if (!installStepView_)
        return 0;
    const auto result = installStepView_->selectStep(name);
    installStepView_->update();
    return result;
}

void QXFwuUIController::emptyBox() {
    if (!assistantBox_)
        return;
    // Views stay their assistants'; the box only lends them a place.
    for (auto* child : assistantBox_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        assistantBox_->layout()->removeWidget(child);
        child->hide();
        // Without a parent the view no longer dies with the window; its assistant deletes it.
        child->setParent(nullptr);
    }
}

// The buttons get their defaults first and start() or restart() comes last, so an assistant can
// change labels or disable a button there and have it last. Painting is off during the swap, so no
// half-changed page shows. An assistant without a view leaves the box as it was.
void QXFwuUIController::runAssistant(QXFwuUIBaseAssistant* assistant, bool lastStep) {
    if (window_)
        window_->setUpdatesEnabled(false);
    if (prevButton_) {
        prevButton_->setText(fwuLocalized("Cancel"));
        prevButton_->setEnabled(true);
        prevButton_->setDefault(false);
    }
    if (nextButton_) {
        nextButton_->setText(fwuLocalized("Continue"));
        nextButton_->setEnabled(true);
        // Return goes on, as the framed button says; Escape answers Cancel.
        nextButton_->setDefault(true);
    }
    if (assistantBox_ && assistant->view()) {
        emptyBox();
        assistantBox_->layout()->addWidget(assistant->view());
        assistant->view()->show();
        assistant->view()->setFocus();
        if (nextButton_)
            QWidget::setTabOrder(nextButton_, assistant->view());
    }
    const auto steps = assistant->orderedSteps();
    // Only the first step is selected here; an assistant with more has to call selectStep for the
    // others. One with none passes a null name, which leaves the title and the indicator
    // unchanged.
    selectStep(steps.isEmpty() ? QString() : steps.first());
    if (window_)
        window_->setUpdatesEnabled(true);
    if (lastStep)
        assistant->restart();
    else
        assistant->start();
}

void QXFwuUIController::runNextAssistant() {
    if (!indexInChain()) {
        log(orvik::logging::Level::error, "Current assistant value exceeds the count value of the array");
        return;
    }
    // The assistant being left stays alive until the notification about it has been handled.
    const auto leaving = assistants_[std::size_t(currentAssistant_)];
    // Posted before the index moves, so a directly connected listener still finds the leaving
    // assistant as current and can insert another right after it.
    emit posted(kDidFinishNotification, leaving.get());
    ++currentAssistant_;
    if (std::size_t(currentAssistant_) == assistants_.size()) {
        // The chain is already empty when the finished notification arrives, unlike a dismissal,
        // which is posted before the reset.
        reset();
        emit posted(kFinishedNotification, this);
    } else if (indexInChain()) {
        runAssistant(assistants_[std::size_t(currentAssistant_)].get(), false);
    }
}

// From index 2 this goes to 1 and calls restart(). At index 0 there is nothing before, so the same
// assistant runs again through start().
void QXFwuUIController::runPreviousAssistant() {
    bool lastStep = false;
    if (currentAssistant_ >= 1) {
        --currentAssistant_;
        lastStep = true;
    }
    if (indexInChain())
        runAssistant(assistants_[std::size_t(currentAssistant_)].get(), lastStep);
}

void QXFwuUIController::nextPressed(QObject* sender) {
    if (auto* assistant = currAssistant())
        assistant->nextPressed(sender);
}

void QXFwuUIController::prevPressed(QObject* sender) {
    if (auto* assistant = currAssistant())
        assistant->prevPressed(sender);
}

void QXFwuUIController::reset() {
    if (window_) {
        window_->hide();
        if (modal)
            window_->done(0);
    }
    // Views leave the box before the chain is cleared, so an assistant that somebody else still
    // holds keeps its view.
    emptyBox();
    assistants_.clear();
    if (installStepView_)
        installStepView_->clearSteps();
}

// With no visible window and an empty chain nothing is posted, so a second dismissal stays silent.
void QXFwuUIController::dismissAssistant(QObject*) {
    if ((window_ && window_->isVisible()) || !assistants_.empty()) {
        emit posted(kWasDismissedNotification, this);
        reset();
    }
}

void QXFwuUIController::showHelp(QObject*) {
    // The suite's one help book, shared with the menu bar item and the pane; it traces its own failures.
    QXSheetResources::openHelpAnchor(kHelpAnchor);
}
