/*
 * Runs the page on which a device is chosen and its firmware checked. updateAssistant() refills
 * the menu from a device report and leads to selectDevicePressed(), which makes the choice the
 * controller's currentDevice and starts a manual choice or a parse of the firmware address.
 * nextPressed() then tests the device and the firmware rules, and inserts the configure step if
 * the package leaves a choice open. Menu rows and attachedDeviceList are matched by index, so
 * their order must agree. A command-line run takes the same path, but ends through
 * endCommandLineRun() where the window would stay on the page.
 */
#include "firmware_assistant/UIAssistants/QXFwuUIDeviceSelection.h"

#include "Common/QXUtilities.h"
#include "firmware_assistant/QXFwuUIController/QXFwuFonts.h"
#include "firmware_assistant/QXFwuUIController/QXFwuInterfaceFiles.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIProductGroups.h"
#include "firmware_assistant/UIAssistants/QXFwuDeviceMenu.h"
#include "firmware_assistant/UIAssistants/QXFwuSelectionLog.h"
#include "firmware_assistant/UIAssistants/QXFwuSelectionProductIds.h"
#include "firmware_assistant/UIAssistants/QXFwuSpinner.h"
#include "firmware_assistant/UIAssistants/QXFwuUIConfigureFirmware.h"
#include "ui_QXFwuUIDeviceSelection.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <map>

namespace {

namespace ids = QXFwuSelectionProductIds;

constexpr const char* kInterface = "QXFwuUIDeviceSelection";
const QString kDeviceNotPresent = QStringLiteral("Selected device is not present! Exiting the app...");

void registerInterfaceOnce() {
    // Initialised once, so making the page again does not register the factory a second time.
    static const bool registered = [] {
        QXFwuInterfaceFiles::registerInterface(kInterface, [](QObject*) {
            auto* view = new QWidget;
            Ui::QXFwuUIDeviceSelection form;
            form.setupUi(view);
            return static_cast<QWidget*>(view);
        });
        return true;
    }();
    (void)registered;
}

// For protocols 3, 4 and 8 selectDevicePressed() also reads the versions of the device's
// components.
bool hasProtocolWithComponents(std::int32_t protocol) {
    return protocol == 3 || protocol == 4 || protocol == 8;
}

// The product id the device has in its firmware-update mode: its own when it is in that mode already.
std::optional<int> firmwareModePid(const QXFwuUIDevice& device) {
    if (device.isDfuDevice())
        return device.productID();
    // Another kind of device gives null here and so no id, which equals no id given on the command
    // line.
    if (const auto* normal = dynamic_cast<const QXFwuUINormalDevice*>(&device))
        return normal->firmwareModePID();
    return std::nullopt;
}

}  // namespace

QXFwuUIDeviceSelection::QXFwuUIDeviceSelection() {
    registerInterfaceOnce();
    // The default factory, which can be replaced; nextPressed() calls it for each configure step
    // it inserts.
    makeConfigureAssistant = [] { return std::make_shared<QXFwuUIConfigureFirmware>(); };
    // The picture label has no parent until start() puts it on the page, yet a device report can
    // already set its picture.
    deviceImageView_ = new QLabel;
    deviceImageView_->setObjectName(QStringLiteral("deviceImageView"));
    deviceImageView_->setScaledContents(true);
}

QXFwuUIDeviceSelection::~QXFwuUIDeviceSelection() {
    dropReader();
    if (deviceImageView_ && !deviceImageView_->parent())
        delete deviceImageView_.data();
    // The manual button lives in the window while the page shows; it goes with the page.
    delete manualButton_.data();
}

QStringList QXFwuUIDeviceSelection::orderedSteps() const {
    return {fwuLocalized("Welcome Title")};
}

QString QXFwuUIDeviceSelection::statusText() const {
    return fwAvailableText_ ? fwAvailableText_->text() : QString();
}

// Puts a widget at its fixed place in the page's layouts. If one of the four layouts is missing,
// nothing is placed.
void QXFwuUIDeviceSelection::place(QWidget* widget, Slot slot) {
    // Devices may be reported before the page has first been shown and made its fields.
    if (!widget)
        return;
    QWidget* page = view();
    auto* pageLayout = page->findChild<QVBoxLayout*>(QStringLiteral("pageLayout"));
    auto* box = page->findChild<QGridLayout*>(QStringLiteral("boxLayout"));
    auto* status = page->findChild<QVBoxLayout*>(QStringLiteral("statusLayout"));
    auto* checking = page->findChild<QHBoxLayout*>(QStringLiteral("checkingLayout"));
    if (!pageLayout || !box || !status || !checking)
        return;
    // Top to bottom as the page reads: the texts above the box, the box (menu on the left, the status with its
    // release notes beside it, the device's picture on the right, the headset warning across its foot), the
    // alert at the page's foot.
    switch (slot) {
        case Slot::welcome:
            pageLayout->insertWidget(0, widget);
            break;
        case Slot::guidedStep:
            // Goes right below the welcome text, so start() has to make that one first. Were it
            // not in the layout, indexOf() would give -1 and the text would land at 0.
            pageLayout->insertWidget(pageLayout->indexOf(welcomeText_) + 1, widget);
            break;
        case Slot::alert:
            pageLayout->addWidget(widget);
            break;
        case Slot::checking:
            // The number is a stretch factor, not a position: the text takes the spare width and
            // the spinner keeps its size. Their order is the order in which start() places them.
            checking->addWidget(widget, widget == progressBar_ ? 0 : 1);
            break;
        case Slot::status:
            // The status takes the box's spare width: a short sentence stays on one line.
            widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            // Index 1 leaves the column's first item above the status.
            status->insertWidget(1, widget);
            break;
        case Slot::releaseNotes:
            status->insertWidget(status->count() - 1, widget);  // above the column's closing stretch
            break;
        case Slot::picture:
            box->addWidget(widget, 0, 2, 2, 1, Qt::AlignTop | Qt::AlignRight);
            break;
        case Slot::headsetWarning:
            box->addWidget(widget, 3, 0, 1, 3);
            break;
    }
}

// Sets the plain font of size 12, so a label that needs another font must get it after this call.
void QXFwuUIDeviceSelection::styleTextField(QLabel* field) {
    field->setFont(qxFwuFont(12));
    field->setFrameShape(QFrame::NoFrame);
    // The texts lie on the box's own background: a filled one shows as a pale rectangle around them.
    field->setAutoFillBackground(false);
    field->setTextInteractionFlags(Qt::NoTextInteraction);
}

// The status is kept even before the label exists. It is more than display: updateAssistant()
// tests it for a manual file, and isValidFWForDevice() hands it to the version rules.
void QXFwuUIDeviceSelection::setStatus(QXFwuSelectionStatus status, const QString& text) {
    status_ = status;
    if (fwAvailableText_)
        fwAvailableText_->setText(text);
}

// Does nothing until start() has made the two fields.
void QXFwuUIDeviceSelection::showChecking() {
    if (!checkFirmware_ || !progressBar_)
        return;
    styleTextField(checkFirmware_);
    checkFirmware_->show();
    progressBar_->show();
    progressBar_->startAnimation();
}

void QXFwuUIDeviceSelection::hideChecking() {
    if (progressBar_) {
        progressBar_->stopAnimation();
        progressBar_->hide();
    }
    if (checkFirmware_)
        checkFirmware_->hide();
}

void QXFwuUIDeviceSelection::removeReleaseNotes() {
    delete urlNotes_.data();
}

// Builds the page's changing fields anew, styles them and then takes in the devices attached
// already. The fields must exist before updateAssistant() runs, as that writes the status and
// shows the spinner.
void QXFwuUIDeviceSelection::start() {
    auto& c = controller();
    QWidget* page = view();
    // Fields of an earlier start go first, or the page would show them twice. The menu, its
    // caption and the manual button come from the form and are kept.
    for (QWidget* old : std::initializer_list<QWidget*>{welcomeText_, guidedStepText_, alertText_, fwAvailableText_,
                                                        checkFirmware_, progressBar_})
        delete old;

    auto makeLabel = [&](const char* name, Slot slot) {
        auto* label = new QLabel(page);
        label->setObjectName(QString::fromLatin1(name));
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);  // file and device names are shown as they are, never as markup
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        place(label, slot);
        return label;
    };
    welcomeText_ = makeLabel("welcomeText", Slot::welcome);
    guidedStepText_ = makeLabel("guidedStepText", Slot::guidedStep);
    alertText_ = makeLabel("alertText", Slot::alert);
    fwAvailableText_ = makeLabel("fwAvailableText", Slot::status);
    // Made before the text beside it, which puts the spinner to its left.
    progressBar_ = new QXFwuSpinner(page);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setFixedSize(30, 30);
    place(progressBar_, Slot::checking);
    progressBar_->hide();
    checkFirmware_ = makeLabel("checkFirmware", Slot::checking);
    checkFirmware_->setText(fwuLocalized("Checking new firmware"));
    checkFirmware_->hide();

    manualButton_->setText(fwuLocalized("Manual firmware Select Button"));
    // In the window's own row of buttons, on the left under the content box.
    c.addPageButton(manualButton_);
    manualButton_->show();
    for (QWidget* shown : std::initializer_list<QWidget*>{welcomeText_, guidedStepText_, alertText_, selectDeviceText_,
                                                          fwAvailableText_, deviceSelected_})
        shown->show();
    if (c.prevButton())
        c.prevButton()->show();

    // Comes after the loop that shows the fields, which would otherwise bring these two back.
    if (c.isRunningFromSDK) {
        fwAvailableText_->hide();
        manualButton_->hide();
    }

    // Gives the labels on the page the common style. The bold fonts of the alert and the status
    // are therefore set further down.
    for (QLabel* field : page->findChildren<QLabel*>())
        if (field != deviceImageView_)
            styleTextField(field);
    welcomeText_->setText(fwuLocalized("Welcome Text"));
    guidedStepText_->setText(fwuLocalized("Guided Step Text"));
    selectDeviceText_->setText(fwuLocalized("Select Device Text"));
    alertText_->setText(fwuLocalized("FWU Alert Text"));
    alertText_->setFont(qxFwuFont(12, true));

    // While the page waits for a headset, a red line names it. headsetArrived() deletes the line
    // when that headset is reported.
    if (isUpdateForHS) {
        delete wirelessWarnTxt_.data();
        wirelessWarnTxt_ = makeLabel("wirelessWarnTxt", Slot::headsetWarning);
        wirelessWarnTxt_->setTextFormat(Qt::PlainText);
        wirelessWarnTxt_->setText(fwuLocalized("Bluetooth connect message").arg(headsetName));
        wirelessWarnTxt_->setFont(qxFwuFont(9.5, true));
        QPalette red = wirelessWarnTxt_->palette();
        red.setColor(QPalette::WindowText, Qt::red);
        wirelessWarnTxt_->setPalette(red);
        wirelessWarnTxt_->setAutoFillBackground(false);
        wirelessWarnTxt_->setTextInteractionFlags(Qt::NoTextInteraction);
        wirelessWarnTxt_->show();
    }

    fwAvailableText_->setFont(qxFwuFont(12, true));
    manualButton_->setText(fwuLocalized("Manual firmware Select Button"));
    // Off until a device is there: updateAssistant() turns it on again when the list is not empty.
    if (c.nextButton())
        c.nextButton()->setEnabled(false);
    // Can choose a device and start its check at once. The page index is read after it, so the
    // wait below is not started if the run has left this page by then.
    updateAssistant(c.attachedDeviceList);
    // A command-line run is over on this page within its bound, whatever comes: a device that never shows,
    // firmware information that never arrives. The caller gets its answer instead of a run that never ends.
    if (c.isRunningFromCmd && c.currAssistantIndex() == 0) {
        // Said once, at the wait's start, when nothing is attached yet: the caller knows why nothing happens.
        // Without an id no device is ever chosen: the caller learns that now, not when the wait is over.
        if (auto* terminal = c.terminalProgress(); terminal && c.attachedDeviceList.empty())
            terminal->phase(dfuPidFromCmd ? QString("waiting up to %1 s for a device with product id %2…")
                                                .arg(kCommandLineDeviceWait.count())
                                                .arg(*dfuPidFromCmd)
                                          : QString("no product id given, so no device can be chosen: waiting up to "
                                                    "%1 s for a device, then ending (give its id: CommandLine "
                                                    "<product id> [<firmware file>])")
                                                .arg(kCommandLineDeviceWait.count()));
        // Whether a device was chosen by the time the wait is over decides which of the two
        // reasons is given.
        commandLineDeviceWait_ = orvik::time::MainLoopTimer::start(kCommandLineDeviceWait, false, [this] {
            // The run may have moved on, or the controller gone, before the timer fires; then
            // there is nothing to end.
            if (!getParentController() || controller().currAssistantIndex() != 0)
                return;
            dropReader();
            endCommandLineRun(controller().currentDevice
                                  ? QStringLiteral("no firmware was found for the device in time")
                                  : deviceNotPresentText());
        });
    }
    // The page owns the picture label from here on, and the destructor then leaves it alone.
    deviceImageView_->setParent(page);
    deviceImageView_->setFixedSize(40, 40);
    place(deviceImageView_, Slot::picture);
    deviceImageView_->show();
}

// The id is written in decimal, so 100 gives the sentence followed by "(product id 100)".
QString QXFwuUIDeviceSelection::deviceNotPresentText() const {
    return dfuPidFromCmd ? QString("%1 (product id %2)").arg(kDeviceNotPresent).arg(*dfuPidFromCmd) : kDeviceNotPresent;
}

// The base class must have made the view before the widgets can be looked up in it. Its failure is
// passed on, and nothing is connected then.
std::int32_t QXFwuUIDeviceSelection::prepareAssistant() {
    const std::int32_t prepared = QXFwuUIBaseAssistant::prepareAssistant();
    if (prepared != 0)
        return prepared;
    // The status column takes the box's spare width; the rows under the menu its spare height.
    if (auto* box = view()->findChild<QGridLayout*>(QStringLiteral("boxLayout"))) {
        box->setColumnStretch(1, 1);
        box->setRowStretch(2, 1);
    }
    deviceSelected_ = view()->findChild<QXFwuDeviceMenu*>(QStringLiteral("deviceSelected"));
    selectDeviceText_ = view()->findChild<QLabel*>(QStringLiteral("selectDeviceText"));
    manualButton_ = view()->findChild<QPushButton*>(QStringLiteral("manualButton"));
    bgBox_ = view()->findChild<QGroupBox*>(QStringLiteral("bgBox"));
    // A screen reader names the device choice by the line above it.
    if (selectDeviceText_ && deviceSelected_)
        selectDeviceText_->setBuddy(deviceSelected_);
    // Its open list too, which no label names.
    if (deviceSelected_)
        deviceSelected_->view()->setAccessibleName(fwuLocalized("Devices"));
    // QComboBox emits activated for a user's pick only. A row set by the code does not arrive
    // here, so updateAssistant() calls selectDevicePressed() itself.
    connect(deviceSelected_, &QComboBox::activated, this, [this] { selectDevicePressed(deviceSelected_); });
    connect(deviceSelected_, &QXFwuDeviceMenu::menuWillOpen, this, [this] { menuWillOpen(); });
    connect(deviceSelected_, &QXFwuDeviceMenu::menuDidClose, this, [this] { menuDidClose(); });
    connect(manualButton_, &QPushButton::clicked, this, [this] { manualButtonClicked(manualButton_); });
    return 0;
}

// The device must not be null. A null image gives an empty pixmap and so no picture; the
// accessible name is set in either case.
void QXFwuUIDeviceSelection::showDevicePicture(const std::shared_ptr<QXFwuUIDevice>& device) {
    const QImage image =
        controller().getDeviceImage(device->productID(), device->updateProtocol(), device->headsetType());
    deviceImageView_->setPixmap(QPixmap::fromImage(image));
    deviceImageView_->setAccessibleName(QString::fromStdString(device->deviceName()));
}

// Sets the row without telling listeners of the menu; -1 leaves it without a choice.
void QXFwuUIDeviceSelection::selectMenuItem(int index) {
    const QSignalBlocker quiet(deviceSelected_);
    deviceSelected_->setCurrentIndex(index);
}

// Ends the wait for a headset once a reported device's name is part of headsetName: "Headset A
// (paired)" contains "Headset A". It needs the refilled menu, since it selects the headset's row
// there.
void QXFwuUIDeviceSelection::headsetArrived(const QXFwuUIController::DeviceList& devices) {
    auto& c = controller();
    for (const auto& device : devices) {
        const QString name = QString::fromStdString(device->deviceName());
        // An empty name is part of every text; it names no headset.
        if (!isUpdateForHS || name.isEmpty() || !headsetName.contains(name))
            continue;
        delete wirelessWarnTxt_.data();
        bgBox_->show();
        // Clearing these two makes the test above fail for the remaining devices, so the first
        // match is the one that counts.
        headsetName.clear();
        isUpdateForHS = false;
        const auto& list = c.attachedDeviceList;
        const auto at = std::find(list.begin(), list.end(), device);
        if (at != list.end())
            selectMenuItem(int(at - list.begin()));
        // Without a current device, updateAssistant() goes on to choose anew, and in the window
        // that takes the row just selected.
        c.currentDevice.reset();
    }
}

// Brings the page in line with a device report. The menu is filled from the argument while rows
// are looked up in attachedDeviceList, so a caller should pass that same list, as start() does.
void QXFwuUIDeviceSelection::updateAssistant(const QXFwuUIController::DeviceList& devices) {
    auto& c = controller();
    {
        const QSignalBlocker quiet(deviceSelected_);
        deviceSelected_->clear();
        for (const auto& device : devices)
            deviceSelected_->addItem(QString::fromStdString(device->deviceName()));
        // An empty choice says why it is empty: nothing attached, or the headset the page waits for.
        deviceSelected_->setPlaceholderText(!devices.empty() ? QString()
                                            : isUpdateForHS  ? headsetName
                                                             : fwuLocalized("No device attached"));
    }
    // Comes after the refill and before the current device is looked at, because it selects a row
    // and may reset that device.
    if (isUpdateForHS)
        headsetArrived(devices);

    const auto& list = c.attachedDeviceList;
    // The refill has dropped the menu's choice, so the current device's row is set again. Devices
    // are compared by pointer: a new object for the same device is not found, and no row is set
    // then.
    if (c.currentDevice && c.currentDevice->updateProtocol() != 0) {
        const auto at = std::find(list.begin(), list.end(), c.currentDevice);
        if (at != list.end())
            selectMenuItem(int(at - list.begin()));
        showDevicePicture(c.currentDevice);
        // A file the user chose by hand for this device stands: later word about the devices does not
        // replace it with a fresh check.
        if (status_ != QXFwuSelectionStatus::manualFile)
            startParseWithUrl(c.firmwareURLPath());
    }

    // With nothing attached the page returns to its waiting state. A command-line run does not end
    // here; the timed wait in start() goes on.
    if (list.empty()) {
        dropReader();
        hideChecking();
        deviceImageView_->clear();
        if (c.nextButton())
            c.nextButton()->setEnabled(false);
        // What to do, unless the headset warning says it already.
        setStatus(QXFwuSelectionStatus::none, isUpdateForHS ? QString() : fwuLocalized("No device attached text"));
        removeReleaseNotes();
        manualButton_->setEnabled(false);
        return;
    }
    if (c.nextButton())
        c.nextButton()->setEnabled(true);
    manualButton_->setEnabled(true);
    // In the window the row the menu now shows is taken as the choice.
    if (!c.currentDevice && !c.isRunningFromCmd) {
        selectDevicePressed(nullptr);
    } else if (!c.currentDevice) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The id is compared with the one the device has in firmware-update mode, so the same
            // number finds it in either mode. A device with id 5 that updates under id 6 is chosen
            // by 6, not by 5.
            if (dfuPidFromCmd && firmwareModePid(*list[i]) == *dfuPidFromCmd) {
                selectMenuItem(int(i));
                selectDevicePressed(deviceSelected_);
                return;
            }
        }
        // Reached when devices are attached but none has the id asked for, so the run ends at once
        // and does not wait on.
        endCommandLineRun(deviceNotPresentText());
    } else if (c.isRunningFromSDK) {
        // A run from the SDK chooses again on a report, since its device is found by location and
        // not by the menu.
        selectDevicePressed(nullptr);
    }
}

// Makes the chosen row the current device, clears what belonged to the one before and starts the
// firmware check. It ignores its argument, so code without a sender may call it.
void QXFwuUIDeviceSelection::selectDevicePressed(QObject*) {
    auto& c = controller();
    const auto& list = c.attachedDeviceList;
    std::shared_ptr<QXFwuUIDevice> chosen;
    // A run from the SDK is bound to one location. The device found there is taken and the menu is
    // locked, so the user cannot pick another.
    if (c.isRunningFromSDK) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i]->locationID() != c.currLocationID) {
                selectMenuItem(-1);
                deviceImageView_->clear();
                deviceSelected_->setEnabled(false);
                if (c.nextButton())
                    c.nextButton()->setEnabled(false);
                continue;
            }
            selectMenuItem(int(i));
            deviceSelected_->setEnabled(false);
            chosen = list[i];
            break;
        }
    } else {
        // An index of -1 or past the list leaves nothing chosen, which is treated below like a
        // device that is not supported.
        const int index = deviceSelected_->currentIndex();
        if (index >= 0 && std::size_t(index) < list.size())
            chosen = list[std::size_t(index)];
    }

    // Status, release notes, component information and the minimum version must go before the new
    // check, or isValidFWForDevice() would judge this device by the last one's values. This also
    // ends a manual file choice, so that a fresh check may run.
    setStatus(QXFwuSelectionStatus::none, QString());
    removeReleaseNotes();
    c.subVersionInfo.clear();
    minFwForAnnouncement.clear();
    manualButton_->setText(fwuLocalized("Manual firmware Select Button"));
    if (deviceSelected_->currentIndex() >= 0)
        deviceSelected_->setItemIcon(deviceSelected_->currentIndex(), QIcon());

    if (chosen) {
        // The component versions are read again for the device chosen now, so the former one does
        // not keep its old ones.
        if (c.currentDevice)
            c.currentDevice->setComponentVersion({});
        c.currentDevice = chosen;
        c.currLocationID = chosen->locationID();
        if (hasProtocolWithComponents(chosen->updateProtocol())) {
            // After the current event, as the device answers the version requests.
            const std::uint64_t location = chosen->locationID();
            // With this object as context the call is dropped if the page is destroyed first. The
            // current device is tested again because it may be gone by then, and a read without a
            // result stores an empty map.
            QTimer::singleShot(0, this, [this, location] {
                auto& ctl = controller();
                if (ctl.currentDevice)
                    ctl.currentDevice->setComponentVersion(
                        ctl.readComponentsVersionAt(location).value_or(std::map<std::string, std::string>()));
            });
        }
        showDevicePicture(chosen);
    }
    // Protocol 0 marks a device that cannot be updated. The command-line run ends only if a device
    // was really chosen; with none chosen it may still wait for one.
    if (!chosen || chosen->updateProtocol() == 0) {
        hideChecking();
        setStatus(QXFwuSelectionStatus::notSupported, fwuLocalized("Not Supported device text"));
        if (chosen)
            endCommandLineRun(fwuLocalized("Not Supported device text"));
        return;
    }
    showChecking();
    // A command-line run with the automatic check switched off goes straight to the manual choice;
    // otherwise the controller's firmware address is read.
    if (c.isRunningFromCmd && !c.isAutomaticEnabled) {
        manualButtonClicked(nullptr);
    } else {
        startParseWithUrl(c.firmwareURLPath());
    }
}

// The pictures are put on the rows just before the list opens and found by device name; a device
// without a row is passed over.
void QXFwuUIDeviceSelection::menuWillOpen() {
    auto& c = controller();
    for (const auto& device : c.attachedDeviceList) {
        const int item = deviceSelected_->findText(QString::fromStdString(device->deviceName()));
        if (item < 0)
            continue;
        const QImage image = c.getDeviceImage(device->productID(), device->updateProtocol(), device->headsetType());
        deviceSelected_->setItemIcon(item, image.isNull()
                                               ? QIcon()
                                               : QIcon(QPixmap::fromImage(image.scaled(
                                                     QSize(35, 35), Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
    }
}

// The closed menu draws the current row alone, so clearing that one icon is enough to leave it as
// plain text.
void QXFwuUIDeviceSelection::menuDidClose() {
    if (deviceSelected_->currentIndex() >= 0)
        deviceSelected_->setItemIcon(deviceSelected_->currentIndex(), QIcon());
}

// Leaves the page if the device and its firmware pass the tests. Each refusal returns with the
// page unchanged and also calls endCommandLineRun(), which does nothing in the window.
void QXFwuUIDeviceSelection::nextPressed(QObject* sender) {
    auto& c = controller();
    // This copy keeps the device alive to the end of the method, even if the controller's pointer
    // changes meanwhile.
    const auto device = c.currentDevice;
    if (!device || device->updateProtocol() == 0 || device->productID() == ids::wrongPort) {
        c.showErrorMessage(303);
        endCommandLineRun(QStringLiteral("the device cannot be updated"));
        return;
    }
    // Done before isValidFWForDevice(), which hands currentDfuPID to the rules.
    c.setdfuPIDForSelectedDevice();
    if (c.isAnotherIdenticalDeviceConnected()) {
        c.showErrorMessage(100);
        endCommandLineRun(QStringLiteral("another device of the same kind is attached"));
        return;
    }
    // An alert from earlier is forgotten, so that the one read after a refusal belongs to this
    // test.
    c.forgetCommandLineAlert();
    if (!isValidFWForDevice()) {
        // The rule that refused it, as the alert the window would have shown says it.
        const QString rule = c.lastCommandLineAlert();
        endCommandLineRun(rule.isEmpty() ? QStringLiteral("the firmware may not go onto the device")
                                         : QStringLiteral("the firmware may not go onto the device: %1").arg(rule));
        return;
    }
    // A file chosen by hand, a configType of 0 or a selection already made needs no configure
    // step. After going back from that step both selections are empty, so pressing Next offers a
    // new one.
    if (!c.isDfuFile && device->productID() != QXFwuUIProductGroups::varnokHeadsetDfu && c.configType != 0 &&
        !c.selectedRegionInfo && !c.selectedLanguageInfo) {
        if (auto configure = makeConfigureAssistant ? makeConfigureAssistant() : nullptr) {
            // Inserted before the base class moves on below, so that the new step is the one that
            // follows.
            c.insertNextAssistant(std::move(configure));
            c.runOrderedSteps();
            isRunningFromNextAssistant = true;
        } else {
            selectionLog(orvik::logging::Level::error, QStringLiteral("No configure step to insert"));
        }
    }
    // An unknown type is kept as an empty string here, while isValidFWForDevice() passes the rules
    // the optional itself.
    c.currDeviceproductTypeID = c.getProductTypeId().value_or(QString());
    c.isCurrDeviceSelfPowered = c.isDeviceSelfPowered();
    // The manual button sits in the window's row of buttons, so it would stay visible on the next
    // page if it were not hidden here.
    for (QWidget* page :
         std::initializer_list<QWidget*>{welcomeText_, manualButton_, guidedStepText_, alertText_, selectDeviceText_,
                                         deviceSelected_, urlNotes_, fwAvailableText_, wirelessWarnTxt_})
        if (page)
            page->hide();
    if (c.prevButton())
        c.prevButton()->hide();
    QXFwuUIBaseAssistant::nextPressed(sender);
}

// In the window this does nothing, so callers need not ask how the program was started.
void QXFwuUIDeviceSelection::endCommandLineRun(const QString& why) {
    auto& c = controller();
    if (!c.isRunningFromCmd)
        return;
    // Stops the wait from start(), which could otherwise end the run a second time with another
    // reason.
    if (commandLineDeviceWait_)
        commandLineDeviceWait_->invalidate();
    c.endCommandLineRun(why);
}

// Going back from this page quits the application with status 0 and does not reach the base class.
void QXFwuUIDeviceSelection::prevPressed(QObject*) {
    controller().quitApplication(0);
}

// Gathers the page's and the controller's state into one input and lets qxFwuAcceptFirmware()
// decide. The controller is passed along as well.
bool QXFwuUIDeviceSelection::isValidFWForDevice() {
    auto& c = controller();
    QXFwuVersionRuleInput input;
    input.status = status_;
    input.isAutomaticEnabled = c.isAutomaticEnabled;
    input.isDfuFile = c.isDfuFile;
    input.isRunningFromSDK = c.isRunningFromSDK;
    // Only the exact text "TRUE" allows a downgrade; a stored "true" or a missing value does not.
    input.allowsDowngrade =
        QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("FwuVersionCheck")).toString() == u"TRUE";
    input.currentDfuPID = c.currentDfuPID;
    input.firmwareUsbPid = firmwareUsbPid;
    input.minFwForAnnouncement = minFwForAnnouncement;
    input.productTypeId = c.getProductTypeId();
    input.device = c.currentDevice;
    // These three tests are passed as functions, so the rules decide whether and when they run.
    // They hold the controller by reference, so the input must not be kept beyond this call.
    input.isValidFwDfuFile = [&c] { return c.isValidFwDfuFile(); };
    input.isHeadsetDocked = [&c] { return c.isHeadsetDocked(); };
    // Whether a list comes back at all is what counts here, not what it holds.
    input.hasNewerSubComponent = [&c] { return c.getUpdatableComponentList(c.subVersionInfo).has_value(); };
    return qxFwuAcceptFirmware(input, c);
}
