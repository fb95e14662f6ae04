/*
 * Shows the device's firmware versions and turns the picks in the language and region pop-ups into
 * entries of the controller's selection. prepareAssistant() finds the page's widgets, then start()
 * checks the lists that configType needs, arranges the choice box and fills the pop-ups with a
 * preset. A pop-up row and the controller's list entry share one index, which is how a pick finds
 * its entry. nextPressed() checks the docked headset and a manual package before the step is left;
 * prevPressed() drops the selection and takes the step out of the chain.
 */
#include "firmware_assistant/UIAssistants/QXFwuUIConfigureFirmware.h"

#include "Common/QXNumericText.h"
#include "Common/QXUtilities.h"
#include "firmware_assistant/QXFwuUIController/QXFwuFonts.h"
#include "firmware_assistant/QXFwuUIController/QXFwuInterfaceFiles.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuComponentSet.h"
#include "hid_device_library/Sources/QXProductTable.h"
#include "platform/logging/logging.h"
#include "platform/paths/paths.h"
#include "ui_QXFwuUIConfigureFirmware.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <iterator>

namespace {

constexpr const char* kInterface = "QXFwuUIConfigureFirmware";
constexpr const char* kLog = "FWUUI.ConfigureFirmware";
// The answer of showErrorMessage() on which nextPressed() keeps the step; another answer goes on.
constexpr long kOkButton = 1000;
constexpr std::int64_t kInvalidFirmwareAlert = 104;
constexpr std::int64_t kHeadsetNotDockedAlert = 401;

void log(orvik::logging::Level level, const QString& text) {
    orvik::logging::log(kLog, level, text.toStdString());
}

// The static is initialised on the first call, so the factory is registered once however many
// steps are made.
void registerInterfaceOnce() {
    static const bool registered = [] {
        QXFwuInterfaceFiles::registerInterface(kInterface, [](QObject*) {
            auto* view = new QWidget;
            // The form object may go when the factory returns: setupUi makes the widgets children
            // of the view, where prepareAssistant() finds them by object name.
            Ui::QXFwuUIConfigureFirmware form;
            form.setupUi(view);
            return static_cast<QWidget*>(view);
        });
        return true;
    }();
    (void)registered;
}

// The pop-ups keep the width of their longest usual entry, so a short list does not make a narrow menu.
constexpr int kPopUpMinimumWidth = 145;

// Decides which region populateRegionData() presets when the device tells none.
bool isTunePackProduct(int productID) {
    const auto& ids = QXProductTable::k_tunePackProductIds;
    return std::find(std::begin(ids), std::end(ids), productID) != std::end(ids);
}

// The language a device in the version-coded language mode tells through the last part of its version.
int versionCodedLanguage(const QString& version) {
    // For "3.10.7" the part read is "7". The number is checked against the int range before the
    // cast, and zero, a negative or a larger one gives 0, which populateLanguageData() takes as no
    // language told.
    const auto parts = version.split('.');
    const long long index = parts.isEmpty() ? 0 : qxLeadingInteger(parts.last());
    return index > 0 && index <= 0x7FFFFFFF ? QXUtilities::mapFirmwareVersionToLanguageCode(int(index)) : 0;
}

}  // namespace

// The pop-ups are made here and not in the page's form. They have no parent until layOut() puts
// them into the grid of the choice box, and the destructor goes by that.
QXFwuUIConfigureFirmware::QXFwuUIConfigureFirmware() {
    registerInterfaceOnce();
    popUpLangSelectButton_ = new QComboBox;
    popUpLangSelectButton_->setObjectName("popUpLangSelectButton");
    popUpRegnSelectButton_ = new QComboBox;
    popUpRegnSelectButton_->setObjectName("popUpRegnSelectButton");
    popUpTunesSelectButton_ = new QComboBox;
    popUpTunesSelectButton_->setObjectName("popUpTunesSelectButton");
    for (QComboBox* popUp : {popUpLangSelectButton_.data(), popUpRegnSelectButton_.data()})
        popUp->setMinimumWidth(kPopUpMinimumWidth);
    // Only the user's picks are actions; filling and presetting the pop-ups changes no choice.
    connect(popUpLangSelectButton_, &QComboBox::activated, this, [this] { languageSelectPressed(); });
    connect(popUpRegnSelectButton_, &QComboBox::activated, this, [this] { regionSelectPressed(); });
    connect(popUpTunesSelectButton_, &QComboBox::activated, this, [this] { tunesSelectPressed(); });
}

// A pop-up destroyed with the view reads as null here, since a QPointer clears itself, so it is
// not deleted twice.
QXFwuUIConfigureFirmware::~QXFwuUIConfigureFirmware() {
    // Pop-ups not placed in the view are the step's own; placed ones go with the view.
    for (QComboBox* popUp :
         {popUpLangSelectButton_.data(), popUpRegnSelectButton_.data(), popUpTunesSelectButton_.data()})
        if (popUp && !popUp->parent())
            delete popUp;
}

// The base class goes first, because view() is used right after it, and its failure code is passed
// on unchanged. A widget that the page lacks leaves its pointer null, and the later code tests for
// that.
std::int32_t QXFwuUIConfigureFirmware::prepareAssistant() {
    const std::int32_t result = QXFwuUIBaseAssistant::prepareAssistant();
    if (result != 0)
        return result;
    QWidget* page = view();
    currentFwVersion_ = page->findChild<QLabel*>("currentFwVersion");
    newFwVersion_ = page->findChild<QLabel*>("newFwVersion");
    langOrRegionLabel_ = page->findChild<QLabel*>("langOrRegionLabel");
    versionInfoBox_ = page->findChild<QGroupBox*>("versionInfoBox");
    languageOrRegionPackBox_ = page->findChild<QGroupBox*>("languageOrRegionPackBox");
    scrollingText_ = page->findChild<QScrollArea*>("scrollingText");
    scrollingTunesText_ = page->findChild<QScrollArea*>("scrollingTunesText");
    availTunesLangLabel_ = page->findChild<QLabel*>("availTunesLangLabel");
    tunesLangLabel_ = page->findChild<QLabel*>("tunesLangLabel");
    supportedLangForTuneRgn_ = page->findChild<QLabel*>("supportedLangForTuneRgn");
    // The scroller's width is settled by the layout after start() has filled the text, so its
    // resize events have to be watched.
    if (scrollingText_)
        scrollingText_->installEventFilter(this);
    return 0;
}

QStringList QXFwuUIConfigureFirmware::orderedSteps() const {
    return {fwuLocalized("Configure Firmware Title")};
}

bool QXFwuUIConfigureFirmware::eventFilter(QObject* watched, QEvent* event) {
    // The text is fitted first, as the scroll bar's policy is decided from the height that this
    // sets.
    if (watched == scrollingText_ && event->type() == QEvent::Resize) {
        fitLanguages(scrollingText_, supportedLanguagesInRgn_);
        setLanguageScrollBar();
    }
    return QXFwuUIBaseAssistant::eventFilter(watched, event);
}

void QXFwuUIConfigureFirmware::setLabelPropertyFor(QLabel* field) {
    if (!field)
        return;
    field->setFont(qxFwuFont(12));
    field->setFrameShape(QFrame::NoFrame);
    // On the box's own background: a filled one shows as a pale rectangle behind the text.
    field->setAutoFillBackground(false);
    field->setTextInteractionFlags(Qt::NoTextInteraction);
}

// Callers follow this with setLanguageScrollBar() or its tunes counterpart where the bar has to
// match the new text height.
void QXFwuUIConfigureFirmware::showLanguages(QScrollArea* scroller, QLabel* text, const QList<QVariantMap>& languages) {
    if (!text)
        return;
    text->setText(getSupportedLangString(languages));
    fitLanguages(scroller, text);
}

void QXFwuUIConfigureFirmware::fitLanguages(QScrollArea* scroller, QLabel* text) {
    if (!text)
        return;
    // As wide as the scroller shows with its scroll bar, so that showing the bar does not rewrap the text.
    const int width =
        scroller ? scroller->width() - 2 * scroller->frameWidth() - scroller->verticalScrollBar()->sizeHint().width()
                 : text->width();
    // The font's height is the lower limit, so a label that reports no height for this width still
    // keeps one line.
    text->resize(width, std::max(text->heightForWidth(width), text->fontMetrics().height()));
}

// Does nothing without a controller or a view. The order below matters: the lists are checked, the
// box is arranged, the pop-ups are filled, and a command-line run goes on last.
void QXFwuUIConfigureFirmware::start() {
    auto* c = getParentController();
    if (!c || !view())
        return;
    setLabelPropertyFor(langOrRegionLabel_);
    if (versionInfoBox_)
        versionInfoBox_->setTitle(fwuLocalized("Version Info Box Title"));
    // Without a device both versions are empty and the labels show their captions alone.
    const QString current = c->currentDevice ? QString::fromStdString(c->currentDevice->currentFwVersion()) : "";
    const QString available =
        c->currentDevice ? QString::fromStdString(c->currentDevice->firmwareVersionAvailable()) : "";
    if (currentFwVersion_)
        currentFwVersion_->setText(QString("%1 %2").arg(fwuLocalized("Current Fw Ver Text"), current));
    if (newFwVersion_)
        newFwVersion_->setText(QString("%1 %2").arg(fwuLocalized("New Fw Ver Text"), available));
    setLabelPropertyFor(currentFwVersion_);
    setLabelPropertyFor(newFwVersion_);
    if (QPushButton* back = c->prevButton()) {
        back->show();
        back->setText(fwuLocalized("Go Back"));
    }
    if (languageOrRegionPackBox_)
        languageOrRegionPackBox_->setTitle(fwuLocalized("Language Pack Box Title"));

    const std::int32_t type = c->configType;
    const bool needsLanguages = type == 1 || type == 4;
    const bool needsRegions = type == 2 || type == 4;
    // Type 4 needs both lists, so one empty list is enough to turn back. The region check reads
    // regionInfoList, while populateRegionData() fills the pop-up from buildVectorInfo and checks
    // that separately.
    if ((needsLanguages && c->languageInfoList.isEmpty()) || (needsRegions && c->regionInfoList.isEmpty())) {
        log(orvik::logging::Level::critical, "region or language or tunes information is nil");
        // Going back takes this step out of the chain: nothing of it may run afterwards.
        prevPressed(nullptr);
        return;
    }
    // Arranging comes before filling: layOut() looks up supportedLanguagesInRgn_, into which
    // populateRegionData() writes the preset region's languages.
    layOut(type);
    if (type == 1) {
        populateLanguageData();
    } else if (type == 2) {
        populateRegionData();
    } else if (type == 4) {
        populateRegionData();
        populateLanguageData();
    }
    // This has to follow the filling, because nextPressed() works with the presets just stored in
    // the controller.
    if (c->isRunningFromCmd) {
        log(orvik::logging::Level::info, "Running from Command Line");
        nextPressed(nullptr);
    }
}

// The box owns the label. It is made anew for a visit, and layOut() deletes the one before.
QLabel* QXFwuUIConfigureFirmware::choiceLabel(const QString& text) {
    auto* label = new QLabel(text, languageOrRegionPackBox_);
    setLabelPropertyFor(label);
    return label;
}

// The choice box in rows, the labels in the first column and what they name in the second: type 1 the
// language pop-up beside its label; types 2 and 4 the region pop-up beside its label, under it the
// region's languages with their label, and for type 4 below them the language label and its pop-up.
void QXFwuUIConfigureFirmware::layOut(std::int32_t type) {
    // A box with another kind of layout gives null here, and the page then stays as the form made
    // it.
    auto* grid = languageOrRegionPackBox_ ? qobject_cast<QGridLayout*>(languageOrRegionPackBox_->layout()) : nullptr;
    if (!grid || !langOrRegionLabel_)
        return;
    // Each visit arranges the box anew: what an earlier visit placed leaves it first.
    delete availbeLangLabel_.data();
    // Deleting through a null pointer does nothing, so the first visit needs no test.
    delete languageLabel_.data();
    for (QWidget* part : std::initializer_list<QWidget*>{langOrRegionLabel_, popUpLangSelectButton_,
                                                         popUpRegnSelectButton_, scrollingText_})
        if (part) {
            // removeWidget() takes the part out of the grid but leaves it a child of the box, so
            // without hide() it would stay visible at its old place.
            grid->removeWidget(part);
            part->hide();
        }
    // addWidget() also makes the box the part's parent. show() is needed because the loop above
    // has hidden the parts that are reused.
    const auto add = [grid](QWidget* part, int row, int column, Qt::Alignment alignment = {}) {
        if (!part)
            return;
        grid->addWidget(part, row, column, alignment);
        part->show();
    };
    // For another type the parts taken out above stay hidden.
    if (type != 1 && type != 2 && type != 4)
        return;
    languageOrRegionPackBox_->show();
    // Each label is its control's buddy, so a screen reader names the control by it.
    if (type == 1) {
        langOrRegionLabel_->setText("Headset voice pack:");
        add(langOrRegionLabel_, 0, 0);
        add(popUpLangSelectButton_, 0, 1, Qt::AlignLeft);
        langOrRegionLabel_->setBuddy(popUpLangSelectButton_);
        return;
    }
    langOrRegionLabel_->setText("Region:");
    add(langOrRegionLabel_, 0, 0);
    add(popUpRegnSelectButton_, 0, 1, Qt::AlignLeft);
    langOrRegionLabel_->setBuddy(popUpRegnSelectButton_);
    availbeLangLabel_ = choiceLabel("Available Languages in the Region:");
    add(availbeLangLabel_, 1, 1);
    add(scrollingText_, 2, 1);
    availbeLangLabel_->setBuddy(scrollingText_);
    // Its scroll bar, a control of its own for a screen reader, says what it scrolls.
    if (scrollingText_)
        scrollingText_->verticalScrollBar()->setAccessibleName(QStringLiteral("Available languages"));
    // The label is taken from the scroller itself and not by name. If the scroller holds another
    // kind of widget the pointer becomes null, and showLanguages() then leaves the text alone.
    if (scrollingText_ && scrollingText_->widget()) {
        supportedLanguagesInRgn_ = qobject_cast<QLabel*>(scrollingText_->widget());
        if (supportedLanguagesInRgn_) {
            supportedLanguagesInRgn_->setFont(qxFwuFont(10));
            // Three whole lines at any font: a fixed height cut the last one shown in half at a larger font.
            const int lines = 3 * supportedLanguagesInRgn_->fontMetrics().lineSpacing();
            // With a line spacing of 12 and a frame of 1 the height is 3 * 12 + 2 = 38.
            scrollingText_->setFixedHeight(lines + 2 * scrollingText_->frameWidth());
        }
    }
    if (type != 4)
        return;
    languageLabel_ = choiceLabel("Headset voice pack:");
    add(languageLabel_, 3, 0);
    add(popUpLangSelectButton_, 3, 1, Qt::AlignLeft);
    languageLabel_->setBuddy(popUpLangSelectButton_);
}

// Fills the language pop-up and presets the language the device uses now. The code comes from the
// version number, the docked headset or the device, in that order of precedence.
void QXFwuUIConfigureFirmware::populateLanguageData() {
    auto* c = getParentController();
    if (!c || c->languageInfoList.isEmpty() || !popUpLangSelectButton_)
        return;
    const auto& device = c->currentDevice;
    const std::uint64_t location = device ? device->locationID() : 0;
    int code = 0;
    const auto firmwarePid = c->getCurrentDeviceFirmwarePID();
    const int coded = device ? versionCodedLanguage(QString::fromStdString(device->currentFwVersion())) : 0;
    // The version counts only for this one firmware-mode id and only when it gave a code; with 0
    // the choice falls through to the two queries below.
    if (firmwarePid && *firmwarePid == QXProductTable::k_versionCodedLanguageDfuProductId && coded > 0)
        code = coded;
    else if (device && QXFwuUsesDockedHeadsetLanguage(device->productID()))
        code = c->getDockedHeadsetLanguageCode(location);
    else
        code = c->getCurrentLanguageCode(location);
    if (code == 0)
        code = 1033;  // English (United States), what a device that does not tell speaks

    popUpLangSelectButton_->clear();
    // Row i is entry i of languageInfoList, and languageSelectPressed() relies on that. The loop
    // does not stop at a match, so of two entries with the same code the later one is preset. A
    // code that no entry has leaves selectedLanguageInfo untouched.
    for (int i = 0; i < c->languageInfoList.size(); ++i) {
        const auto& entry = c->languageInfoList[i];
        popUpLangSelectButton_->addItem(entry.languageName);
        if (QXFwuLanguageCodeValue(entry.languageCode) == code) {
            popUpLangSelectButton_->setCurrentIndex(i);
            c->selectedLanguageInfo = entry;
        }
    }
}

// Fills the region pop-up, presets the device's region and shows the languages of that region.
// Without region information it leaves the pop-up and the selection as they are.
void QXFwuUIConfigureFirmware::populateRegionData() {
    auto* c = getParentController();
    if (!c || !popUpRegnSelectButton_)
        return;
    if (!c->buildVectorInfo || c->buildVectorInfo->availableRegionInfo.isEmpty()) {
        log(orvik::logging::Level::info, "availableRegionInfo is nil");
        return;
    }
    const auto& device = c->currentDevice;
    // A result of 0 means that no region was told: a tune-pack product then presets the entry with
    // id 7, another device the one with id 1.
    int code = c->getCurrentRegionCode(device ? device->locationID() : 0);
    if (code == 0)
        code = device && isTunePackProduct(device->productID()) ? 7 : 1;

    popUpRegnSelectButton_->clear();
    const auto regions = c->buildVectorInfo->availableRegionInfo;
    for (int i = 0; i < regions.size(); ++i) {
        popUpRegnSelectButton_->addItem(regions[i].regionName);
        // Ids are compared by their leading number and not as text. A match sets the row, the
        // controller's selection and the language list together, so that the three agree.
        if (qxLeadingInteger(regions[i].regionId) == code) {
            popUpRegnSelectButton_->setCurrentIndex(i);
            c->selectedRegionInfo = regions[i];
            showLanguages(scrollingText_, supportedLanguagesInRgn_, regions[i].supportedRegLanguages);
        }
    }
    // Comes after the loop, since the bar depends on the height of the text shown last.
    setLanguageScrollBar();
}

// Works like populateRegionData() on the tunes lists, with 1 standing in for a code of 0.
void QXFwuUIConfigureFirmware::populateTunesData() {
    auto* c = getParentController();
    if (!c || !popUpTunesSelectButton_)
        return;
    if (!c->buildVectorInfo || c->buildVectorInfo->availableTunesInfo.isEmpty()) {
        log(orvik::logging::Level::info, "availableTunesInfo is nil");
        return;
    }
    int code = c->getCurrentTunesCode(c->currentDevice ? c->currentDevice->locationID() : 0);
    if (code == 0)
        code = 1;
    popUpTunesSelectButton_->clear();
    const auto tunes = c->buildVectorInfo->availableTunesInfo;
    for (int i = 0; i < tunes.size(); ++i) {
        popUpTunesSelectButton_->addItem(tunes[i].regionName);
        if (qxLeadingInteger(tunes[i].regionId) == code) {
            popUpTunesSelectButton_->setCurrentIndex(i);
            c->selectedTunesInfo = tunes[i];
            showLanguages(scrollingTunesText_, supportedLangForTuneRgn_, tunes[i].supportedTunesLanguages);
        }
    }
    // The headset's tunes are matched by the same code but have no pop-up of their own, so this
    // selection follows the preset and tunesSelectPressed() does not change it.
    for (const auto& headsetTunes : c->buildVectorInfo->availableHSTunesInfo)
        if (qxLeadingInteger(headsetTunes.regionId) == code)
            c->selectedHSTuneInfo = headsetTunes;
    setTunesLanguageScrollBar();
}

QString QXFwuUIConfigureFirmware::getSupportedLangString(const QList<QVariantMap>& languages) {
    QStringList names;
    for (const auto& language : languages)
        if (language.contains("language"))
            names << language.value("language").toString();
    return names.join(", ");
}

void QXFwuUIConfigureFirmware::languageSelectPressed() {
    auto* c = getParentController();
    if (!c || !popUpLangSelectButton_)
        return;
    // An empty pop-up gives -1, which changes nothing.
    const int index = popUpLangSelectButton_->currentIndex();
    if (index >= 0 && index < c->languageInfoList.size())
        c->selectedLanguageInfo = c->languageInfoList[index];
}

void QXFwuUIConfigureFirmware::regionSelectPressed() {
    auto* c = getParentController();
    if (!c || !popUpRegnSelectButton_ || !c->buildVectorInfo)
        return;
    // The row indexes availableRegionInfo, the list that populateRegionData() filled the pop-up
    // from, so both must keep the same order.
    const int index = popUpRegnSelectButton_->currentIndex();
    const auto& regions = c->buildVectorInfo->availableRegionInfo;
    if (index < 0 || index >= regions.size())
        return;
    c->selectedRegionInfo = regions[index];
    // The new region's text can have another height, so the scroll bar is decided again after it.
    showLanguages(scrollingText_, supportedLanguagesInRgn_, regions[index].supportedRegLanguages);
    setLanguageScrollBar();
}

void QXFwuUIConfigureFirmware::tunesSelectPressed() {
    auto* c = getParentController();
    if (!c || !popUpTunesSelectButton_ || !c->buildVectorInfo)
        return;
    const int index = popUpTunesSelectButton_->currentIndex();
    const auto& tunes = c->buildVectorInfo->availableTunesInfo;
    if (index < 0 || index >= tunes.size())
        return;
    c->selectedTunesInfo = tunes[index];
    showLanguages(scrollingTunesText_, supportedLangForTuneRgn_, tunes[index].supportedTunesLanguages);
}

// Reads the label's present height, so fitLanguages() must have run before. A height of 31 shows
// the bar and 30 hides it; a missing label hides it too.
void QXFwuUIConfigureFirmware::setLanguageScrollBar() {
    if (scrollingText_)
        scrollingText_->setVerticalScrollBarPolicy(supportedLanguagesInRgn_ && supportedLanguagesInRgn_->height() > 30
                                                       ? Qt::ScrollBarAlwaysOn
                                                       : Qt::ScrollBarAlwaysOff);
}

void QXFwuUIConfigureFirmware::setTunesLanguageScrollBar() {
    if (scrollingTunesText_)
        scrollingTunesText_->setVerticalScrollBarPolicy(
            supportedLangForTuneRgn_ && supportedLangForTuneRgn_->height() > 30 ? Qt::ScrollBarAlwaysOn
                                                                                : Qt::ScrollBarAlwaysOff);
}

// True means that the failure has been reported for a command-line run, and the caller then raises
// no alert of its own. False leaves that to the caller.
bool QXFwuUIConfigureFirmware::endCommandLineRun(std::int64_t code) {
    auto* c = getParentController();
    if (!c || !c->isRunningFromCmd)
        return false;
    c->showCriticalErrorMessage(code);
    return true;
}

// Emptying a pop-up does not emit activated, so the selection in the controller survives this and
// goes on to the next step.
void QXFwuUIConfigureFirmware::forgetChoiceWidgets() {
    for (QComboBox* popUp :
         {popUpLangSelectButton_.data(), popUpRegnSelectButton_.data(), popUpTunesSelectButton_.data()})
        if (popUp)
            popUp->clear();
    delete availbeLangLabel_.data();
    delete availTunesLangLabel_.data();
}

// Puts the firmware file to use into the controller; false keeps the step on screen. The
// controller is not tested here because nextPressed() has done so before the call.
bool QXFwuUIConfigureFirmware::manualFirmwareChosen() {
    auto* c = getParentController();
    if (c->configType == 1) {
        // Without a chosen language there is no file to check: the user picks one first.
        if (!c->selectedLanguageInfo || c->selectedLanguageInfo->firmwareFileName.isEmpty()) {
            log(orvik::logging::Level::error, "No language chosen for the firmware package");
            endCommandLineRun(kInvalidFirmwareAlert);
            return false;
        }
        const QString name = c->selectedLanguageInfo->firmwareFileName;
        // The path "/tmp/pack" and the name "en.bin" give "/tmp/pack/en.bin". The controller's
        // check takes no argument, so the file is stored before it is called.
        c->dfuFile = QString("%1/%2").arg(c->manualFilePath, name);
        c->isDfuFile = true;
        // A name that leaves the unpacked package is no firmware file of it.
        if (!orvik::paths::isSafeComponent(name.toStdString()) || !c->isValidFwDfuFile()) {
            log(orvik::logging::Level::error, "Invalid Dfu file");
            if (!endCommandLineRun(kInvalidFirmwareAlert))
                c->showErrorMessage(kInvalidFirmwareAlert);
            return false;
        }
        return true;
    }
    // For the other types a region or a tunes entry will do; with neither, the step stays or the
    // command-line run ends.
    if (!c->selectedRegionInfo && !c->selectedTunesInfo) {
        endCommandLineRun(kInvalidFirmwareAlert);
        return false;
    }
    // Here the package as a whole is the file, not one file inside it as for type 1.
    c->dfuFile = c->manualFilePath;
    return true;
}

// The checks run before anything on the page is changed, so a refusal leaves the step usable as it
// was.
void QXFwuUIConfigureFirmware::nextPressed(QObject* sender) {
    auto* c = getParentController();
    if (!c)
        return;
    if (!c->isHeadsetDocked()) {
        log(orvik::logging::Level::error, "Headset is needed and not docked");
        if (endCommandLineRun(kHeadsetNotDockedAlert))
            return;
        // A command-line run has returned above, so this alert is shown in the window alone. An
        // answer other than OK goes on with the headset undocked.
        if (c->showErrorMessage(kHeadsetNotDockedAlert) == kOkButton)
            return;
    }
    // The choices stay on screen while the step stays: only a step being left empties them.
    if (!c->isAutomaticEnabled && !manualFirmwareChosen())
        return;
    forgetChoiceWidgets();
    QXFwuUIBaseAssistant::nextPressed(sender);
}

// Also called by start() when a needed list is empty, so it has to work before the choice box was
// arranged.
void QXFwuUIConfigureFirmware::prevPressed(QObject* sender) {
    auto* c = getParentController();
    for (QWidget* widget :
         std::initializer_list<QWidget*>{currentFwVersion_, newFwVersion_, popUpRegnSelectButton_,
                                         popUpLangSelectButton_, versionInfoBox_, languageOrRegionPackBox_})
        if (widget)
            widget->hide();
    if (!c)
        return;
    // What the step preset or the user picked belongs to this visit: the device selection offers the step
    // anew only while nothing is chosen, and a later package may not hold these entries at all.
    c->selectedLanguageInfo.reset();
    c->selectedRegionInfo.reset();
    // The chain holds this step; it must outlive its own removal from the chain.
    QXFwuUIController::Assistant self;
    for (const auto& assistant : c->assistants())
        if (assistant.get() == this)
            self = assistant;
    // The step removes itself only while it is the current one, as the removal goes by the current
    // index.
    if (c->currAssistant() == this)
        c->removeAssistantatIndex(c->currAssistantIndex());
    // Runs after the removal, so the steps are gone through without this one.
    c->runOrderedSteps();
    QXFwuUIBaseAssistant::prevPressed(sender);
}
