#include "preference_pane/Orvik.h"

#include "Common/QXServiceProtocols.h"
#include "Common/QXTrace.h"
#include "Common/QXUtilities.h"
#include "platform/bundle/bundle.h"
#include "platform/ipc/notifications.h"
#include "platform/ipc/service.h"
#include "platform/widgets/accessible_cells.h"
#include "preference_pane/CorvaneUI/QXBrandorPopUpView.h"
#include "preference_pane/CorvaneUI/QXCorvanePopUpView.h"
#include "preference_pane/PaneText.h"
#include "status_menu/QXSheetResources.h"
#include "ui_OrvikMainView.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

void trace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, pane::kPrefCategory, severity);
}

QString arg(const QVariantList& arguments, int i) {
    return arguments.value(i).toString();
}

}  // namespace

Orvik::Orvik(QObject* parent) : QObject(parent), ui_(std::make_unique<Ui::OrvikMainView>()) {
    auto* view = new QWidget;
    ui_->setupUi(view);
    view_ = view;
    // The tab bar takes the keyboard for the tabs; the tab widget only hands it on, and left focusable it was
    // a stop a screen reader names as nothing.
    ui_->orvikPref->setFocusPolicy(Qt::NoFocus);
    for (QTableWidget* table : {deviceTable(), softphoneTable()}) {
        table->setColumnCount(2);
        table->horizontalHeader()->hide();
        table->verticalHeader()->hide();
        table->verticalHeader()->setDefaultSectionSize(88);
        table->setColumnWidth(0, 80);
        table->horizontalHeader()->setStretchLastSection(true);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Tab leaves the list for the next control; the arrow keys move within it.
        table->setTabKeyNavigation(false);
        // A frame drawn inside the table's own pixels: the style's line fell half a pixel outside them at a
        // fractional display scale (1.25), and the table lost its top and left sides.
        table->setStyleSheet(QStringLiteral("QTableWidget { border: 1px solid palette(mid); }"));
    }
    // The device rows carry buttons (an adapter's Settings, Update Available) that a screen reader must reach.
    orvik::cells::expose(deviceTable());
    // Over the empty device table while DeviceHub has given no list.
    deviceListNote_ = new QLabel(deviceTable()->viewport());
    deviceListNote_->setObjectName(QStringLiteral("deviceListNote"));
    deviceListNote_->setTextFormat(Qt::PlainText);
    deviceListNote_->setWordWrap(true);
    deviceListNote_->setAlignment(Qt::AlignCenter);
    deviceListNote_->setText(pane::localized(QString::fromLatin1(QXSheetResources::kNoDeviceListNote)));
    deviceListNote_->hide();
    auto* noteLayout = new QVBoxLayout(deviceTable()->viewport());
    noteLayout->setContentsMargins(12, 12, 12, 12);
    noteLayout->addWidget(deviceListNote_);
    connect(ui_->checkUpdate, &QPushButton::clicked, this, &Orvik::checkUpdate);
    connect(ui_->helpButton, &QAbstractButton::clicked, this, &Orvik::showHelp);
    connect(ui_->uninstallButton, &QPushButton::clicked, this, &Orvik::unInstallOrvik);
    connect(ui_->autoUpdate, &QAbstractButton::clicked, this, &Orvik::checkAutoUpdate);
    connect(ui_->pauseItune, &QAbstractButton::clicked, this, &Orvik::pauseITune);
    connect(ui_->orvikStatus, &QAbstractButton::clicked, this, &Orvik::startOrvikStatusMenu);
    connect(ui_->headsetBatterInfo, &QAbstractButton::clicked, this, &Orvik::showHeadsetBatteryInfo);
    connect(ui_->updatePresence, &QAbstractButton::clicked, this, &Orvik::updatePresence);
    connect(ui_->preferedSoftPhone, &QComboBox::activated, this, [this](int index) {
        if (!rebuildingPopUp_)
            selectPreferredSoftPhone(ui_->preferedSoftPhone->itemText(index));
    });
    // A screen reader names each switch, the softphone choice and the two lists by their captions, as a sighted
    // user reads them (a list and a choice take no name from a buddy: their own name is set too).
    for (auto [caption, control] : {std::pair<QLabel*, QWidget*>{ui_->autoUpdateCaption, ui_->autoUpdate},
                                    {ui_->pauseItuneCaption, ui_->pauseItune},
                                    {ui_->orvikStatusCaption, ui_->orvikStatus},
                                    {ui_->headsetBatterInfoCaption, ui_->headsetBatterInfo},
                                    {ui_->updatePresenceCaption, ui_->updatePresence},
                                    {ui_->prefferedSp, ui_->preferedSoftPhone},
                                    {ui_->deviceTableViewObjHeader, deviceTable()},
                                    {ui_->softPhoneTableViewObjHeader, softphoneTable()}}) {
        caption->setBuddy(control);
        control->setAccessibleName(caption->text());
    }
    ui_->helpButton->setAccessibleName(pane::localized(QStringLiteral("Help")));
    popUpWatched_ = ui_->preferedSoftPhone;
    popUpWatched_->installEventFilter(this);
}

Orvik::~Orvik() {
    linkPopupView = nullptr;
    brandorPopupView = nullptr;
    if (!view_)
        return;  // the host took the view and has deleted it
    // The view's widgets go now; their last events must not reach this half-gone controller.
    deviceTable()->removeEventFilter(this);
    deviceTable()->viewport()->removeEventFilter(this);
    ui_->preferedSoftPhone->removeEventFilter(this);
    delete view_.data();
}

QWidget* Orvik::mainView() {
    return view_.data();
}

QTableWidget* Orvik::deviceTable() const {
    return ui_->deviceTableViewObj;
}

QTableWidget* Orvik::softphoneTable() const {
    return ui_->softPhoneTableViewObj;
}

QWidget* Orvik::sheetParent() const {
    if (host_ && host_->sheetWindow())
        return host_->sheetWindow();
    return view_.data();
}

void Orvik::awakeFromNib() {
    trace(QStringLiteral("AwakeFromNib called\n"));
    tabObserver_ =
        orvik::ipc::observe(QStringLiteral("ORVIKERRORNOTIFICATION"),
                            [this](const orvik::ipc::Notification& posted) { changeOrvikTabIndex(posted.object); });
    // Ctrl plays the Command key: held over the device table it turns a double-click into the panic trace.
    tableWatched_ = deviceTable();
    viewportWatched_ = deviceTable()->viewport();
    tableWatched_->installEventFilter(this);
    viewportWatched_->installEventFilter(this);
    connect(deviceTable(), &QTableWidget::cellDoubleClicked, this, [this](int row, int) { deviceCmdDblClicked(row); });
    commandPressed_ = false;
    devices_.clear();
    softphones_.clear();

    const orvik::Bundle bundle = orvik::Bundle::forProgram(pane::kPaneProgram);
    QXTrace::configureFromInfo(bundle.info());

    serveName();
    if (!connection_ || !connection_->isRegistered())
        return;  // another copy serves the name: it alone shows devices and settings

    // Nothing here waits for DeviceHub: the window shows at once and fills in as its answers come; one that
    // gave no device list (not running, or silent) is asked again when it starts anew.
    pullLists();
    QXDisObj::whenServiceAppears(this, [this] {
        if (!devicesAnswered_)
            pullLists();
    });
    const QVariant tab = QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("prefPaneTabIndex"));
    bool isNumber = false;
    const int index = tab.toInt(&isNumber);
    if (tab.isValid() && isNumber)
        selectTab(index);
    setupSettingsTab();
    setupAboutTab();
    reloadDeviceTable();
}

void Orvik::pullLists() {
    // The component list is matched against the devices: asked once they are in.
    ++asking_;
    statusDo_.getDeviceInfoFromApplicationService(
        pane::kDeviceService, this, [this](const std::optional<QVariantList>& devices) {
            takeDeviceList(devices);
            setPreferredSoftPhone();
            statusDo_.getUpdateURLInfoFromAppService(this, [this](const std::optional<QVariantList>& list) {
                --asking_;
                refreshFWUInformation(list);
            });
        });
    ++asking_;
    statusDo_.getSoftphoneInfoFromApplicationService(pane::kDeviceService, this,
                                                     [this](const std::optional<QVariantList>& softphones) {
                                                         --asking_;
                                                         addSoftphoneInfo(softphones);
                                                         setPreferredSoftPhone();
                                                     });
}

void Orvik::takeDeviceList(const std::optional<QVariantList>& devices) {
    devicesAnswered_ = devicesAnswered_ || devices.has_value();
    addDeviceInfo(devices);
    reloadDeviceTable();
}

void Orvik::serveName() {
    namespace protocols = QXServiceProtocols;
    connection_ = std::make_unique<orvik::ipc::Service>(QString::fromLatin1(protocols::kPrefPaneServerName));
    const QString protocol = QString::fromLatin1(protocols::kApplicationServiceDelegate);
    // Every push is conformed to the protocol's kinds before it is acted on.
    const auto handle = [&](const char* selector, std::function<void(const QVariantList&)> act) {
        const QString name = QString::fromLatin1(selector);
        connection_->handle(protocol, name, [name, act = std::move(act)](const QVariantList& arguments) {
            const auto* method = protocols::applicationServiceDelegate().find(name);
            const auto conformed = method ? protocols::conformArguments(*method, arguments) : std::nullopt;
            if (!conformed) {
                trace(QStringLiteral("%1: arguments do not fit the protocol\n").arg(name), 2);
                return;
            }
            act(*conformed);
        });
    };
    handle("resetDeviceSoftphoneInfo", [this](const QVariantList&) { resetDeviceSoftphoneInfo(); });
    handle("updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:", [this](const QVariantList& a) {
        updateDeviceInfo(arg(a, 0), arg(a, 1), a.value(2).toULongLong(), a.value(3).toInt(), arg(a, 4),
                         a.value(5).toInt());
    });
    handle("updateSoftphoneInfo:softphoneStatus:",
           [this](const QVariantList& a) { updateSoftphoneInfo(arg(a, 0), a.value(1).toInt()); });
    handle("headsetConnectStatus:productId:devState:lid:serialNumber:", [this](const QVariantList& a) {
        headsetConnectStatus(arg(a, 0), arg(a, 1), a.value(2).toInt(), a.value(3).toULongLong(), arg(a, 4));
    });
    handle("sendCheckForUpdateStatus:",
           [this](const QVariantList& a) { sendCheckForUpdateStatus(a.value(0).toInt()); });
    handle("sendUpdatedComponentList:isManualCheckUpdate:", [this](const QVariantList& a) {
        const QVariant list = a.value(0);
        sendUpdatedComponentList(list.isNull() ? std::nullopt : std::optional<QVariantList>(list.toList()),
                                 a.value(1).toUInt() != 0);
    });
    const auto registration = connection_->registerName();
    if (!registration) {
        trace(QStringLiteral("Could not register the server.\n") + registration.error, 2);
        return;
    }
    trace(QStringLiteral("Registered the QX Status APP server.\n"));
}

void Orvik::mainViewDidLoad() {
    ui_->autoUpdateCaption->setText(pane::localized(QStringLiteral("Check for updates automatically")));
    ui_->pauseItuneCaption->setText(pane::localized(QStringLiteral("Pause the media player when I receive calls")));
    ui_->orvikStatusCaption->setText(pane::localized(QStringLiteral("Show Orvik status in the panel")));
    ui_->prefferedSp->setText(pane::localized(QStringLiteral("Preferred softphone for outgoing calls")));
    ui_->orvikPref->setTabText(0, pane::localized(QStringLiteral("Overview")));
    ui_->orvikPref->setTabText(1, pane::localized(QStringLiteral("Settings")));
    ui_->orvikPref->setTabText(2, pane::localized(QStringLiteral("About")));
    ui_->softPhoneTableViewObjHeader->setText(pane::localized(QStringLiteral("Softphone applications")));
    ui_->deviceTableViewObjHeader->setText(pane::localized(QStringLiteral("Orvik devices")));
    ui_->checkUpdate->setText(pane::localized(QStringLiteral("Check for updates")));
    ui_->uninstallButton->setText(pane::localized(QStringLiteral("Uninstall")));
    ui_->componentHeading->setText(pane::localized(QStringLiteral("Installed components")));
    ui_->tradeMarkHeading->setText(pane::localized(
        QStringLiteral("Linux is the registered trademark of Linus Torvalds in the U.S. and other countries.")));
    ui_->heading->setText(QStringLiteral("Orvik Lumadesk"));
    ui_->aboutVersionString->setText(
        QStringLiteral("%1 %2").arg(pane::localized(QStringLiteral("Version")), QXUtilities::getBundleVersion()));
}

void Orvik::willSelect() {
    selectTab(0);
}

void Orvik::willUnselect() {
    statusDo_.logZQSSettingsToServer();
}

void Orvik::selectTab(int index) {
    // A tab index comes from a notification or the preference file: only the three tabs exist.
    if (index < 0 || index > 2) {
        trace(QStringLiteral("There is no such tab %1\n").arg(index), 2);
        return;
    }
    ui_->orvikPref->setCurrentIndex(index);
}

int Orvik::currentTab() const {
    return ui_->orvikPref->currentIndex();
}

void Orvik::changeOrvikTabIndex(const QString& object) {
    bool isNumber = false;
    const int index = object.trimmed().toInt(&isNumber);
    if (!isNumber) {
        trace(QStringLiteral("changeOrvikTabIndex : not a tab index\n"), 2);
        return;
    }
    selectTab(index);
}

void Orvik::showHelp() {
    static const char* const anchors[] = {"overViewPage", "settingsPage", "aboutPage"};
    const int tab = currentTab();
    if (tab < 0 || tab > 2) {
        trace(QStringLiteral("There is no such tab\n"));
        return;
    }
    if (!QXSheetResources::openHelpAnchor(QString::fromLatin1(anchors[tab])))
        trace(QStringLiteral("Help Book failed to Registered \n"), 2);
}

void Orvik::resetDeviceSoftphoneInfo() {
    devices_.clear();
    softphones_.clear();
    reloadDeviceTable();
    reloadSoftphoneTable();
    asking_ += 2;
    statusDo_.getDeviceInfoFromApplicationService(pane::kDeviceService, this,
                                                  [this](const std::optional<QVariantList>& devices) {
                                                      --asking_;
                                                      takeDeviceList(devices);
                                                  });
    statusDo_.getSoftphoneInfoFromApplicationService(pane::kDeviceService, this,
                                                     [this](const std::optional<QVariantList>& softphones) {
                                                         --asking_;
                                                         addSoftphoneInfo(softphones);
                                                         reloadSoftphoneTable();
                                                     });
}

void Orvik::updateDeviceInfo(const QString& name, const QString& productId, quint64 locationId, int state,
                             const QString& currentVersion, int headsetType) {
    ui_->updatePresence->setEnabled(
        QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("PresenceUpdateEnabled")).toString() ==
        QLatin1String("TRUE"));
    if (state != 0) {
        removeDevice(name, locationId);
        if (devices_.empty())
            ui_->preferedSoftPhone->setEnabled(false);
    } else {
        addNewDevice(name, productId, locationId, currentVersion, headsetType);
        ui_->preferedSoftPhone->setEnabled(true);
        // An open pop-up reads the adapter's lists from DeviceHub: after this push has returned, as a
        // handler never waits for another program.
        QTimer::singleShot(0, this, [this, productId, locationId] {
            if (pane::isCorvane(productId) && linkPopupView)
                linkPopupView->adapterStateChange(productId, locationId, 0);
            if (pane::isBrandor(productId) && brandorPopupView)
                brandorPopupView->adapterStateChange(productId, locationId, 0);
        });
    }
    reloadDeviceTable();
}

void Orvik::updateSoftphoneInfo(const QString& name, int state) {
    softphonesKnown_ = true;
    addNewSoftphone(name, state);
    setPreferredSoftPhone();
}

void Orvik::headsetConnectStatus(const QString& name, const QString& productId, int state, quint64 locationId,
                                 const QString& serialNumber) {
    reloadDeviceTable();
    QTimer::singleShot(0, this, [this, name, productId, state, locationId, serialNumber] {
        if (linkPopupView)
            linkPopupView->headsetStateChange(name, productId, state, locationId, serialNumber);
        if (brandorPopupView)
            brandorPopupView->headsetStateChange(name, productId, state, locationId, serialNumber);
    });
}

void Orvik::showAlert(const QString& message, QXSheetResources::AlertKind kind) {
    // The menu bar item's form of the same alert, so the two read alike.
    auto* alert = QXSheetResources::shortAlert(message, kind, pane::localized(QStringLiteral("OK")), sheetParent());
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    openAlert = alert;
    alert->open();
}

bool Orvik::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // Like the Command key's flag: set and cleared by the key's own press and release over the table.
    // Only pointers are compared: the watched widget may be in the middle of its destruction.
    if ((watched == tableWatched_ || watched == viewportWatched_) &&
        (type == QEvent::KeyPress || type == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Control)
        commandPressed_ = type == QEvent::KeyPress;
    if (watched == popUpWatched_ && type == QEvent::MouseButtonPress)
        menuWillOpen();
    return QObject::eventFilter(watched, event);
}
