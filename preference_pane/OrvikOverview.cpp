// The Overview tab: the device and softphone lists and their rows.

#include "Common/QXTrace.h"
#include "Common/QXUtilities.h"
#include "platform/bundle/bundle.h"
#include "platform/widgets/accessible_cells.h"
#include "preference_pane/CorvaneUI/PairedDevices.h"
#include "preference_pane/CorvaneUI/QXBrandorPopUpView.h"
#include "preference_pane/CorvaneUI/QXCorvanePopUpView.h"
#include "preference_pane/Orvik.h"
#include "preference_pane/PaneText.h"
#include "status_menu/ImageUtility.h"
#include "status_menu/QXSheetResources.h"
#include "ui_OrvikMainView.h"

#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Keeps the lists of attached devices and of softphones, and draws each as a two-column table with
// a picture on the left and text on the right. The softphone methods sort and redraw their own
// table after a change, while the device methods change devices_ alone, so reloadDeviceTable has
// to run afterwards for the rows to match. A reload makes new cells, then fits the picture column,
// the row heights and the table's minimum height in that order, as each step measures what the one
// before has set. Buttons in device cells carry a row number, which is an index into devices_.
constexpr int kPictureColumnWidth = 80;

// "(recovery mode)": the text follows the name on a line of its own, without the space that joined it to the name.
QString recoveryMark() {
    return pane::localized(QStringLiteral("Recovery_Device_Title")).trimmed();
}

// The picture column as wide as its widest cell (an adapter's Settings button grows with the font); the
// text column takes the rest of the table.
void fitPictureColumn(QTableWidget* table) {
    // The constant is the floor: cells that hint at 60 and 96 give a column of 96, and a table
    // without rows keeps 80.
    int width = kPictureColumnWidth;
    for (int row = 0; row < table->rowCount(); ++row)
        if (QWidget* cell = table->cellWidget(row, 0))
            width = std::max(width, cell->sizeHint().width());
    // The width has to be set before fitRow runs, because wrapped text is measured at the column's
    // current width.
    table->setColumnWidth(0, width);
}

// The table asks for the room its rows need, so the window grows with the font rather than scrolling;
// past half the screen it scrolls.
void fitTableToRows(QTableWidget* table) {
    // The frame is counted twice, for its top and its bottom edge.
    int height = 2 * table->frameWidth();
    for (int row = 0; row < table->rowCount(); ++row)
        height += table->rowHeight(row);
    const QScreen* screen = table->screen();
    // Without a screen the limit is the height itself, so nothing is cut off.
    const int most = screen ? screen->availableGeometry().height() / 2 : height;
    // std::clamp needs its lower bound to be no greater than its upper one, so the limit is raised
    // to 300 on a low screen. With 1080 pixels available the limit is 540: rows of 700 give 540
    // and rows of 120 give 300.
    table->setMinimumHeight(std::clamp(height, 300, std::max(300, most)));
}

// A row as high as its tallest cell needs at the column's width, never lower than the table's own rows.
void fitRow(QTableWidget* table, int row) {
    int height = table->verticalHeader()->defaultSectionSize();
    // A cell with wrapped labels grows taller as its column gets narrower, so it is asked for its
    // height at the real width. A plain widget without a layout has a size hint of -1 and adds
    // nothing, so the default row height has to hold such a picture.
    for (int column = 0; column < table->columnCount(); ++column)
        if (QWidget* cell = table->cellWidget(row, column))
            height = std::max(height, cell->hasHeightForWidth() ? cell->heightForWidth(table->columnWidth(column))
                                                                : cell->sizeHint().height());
    table->setRowHeight(row, height);
}

// Callers here pass 2 when a device or a picture cannot be found, and leave the default for
// ordinary notes.
void trace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, pane::kPrefCategory, severity);
}

// Names come from devices and softphones: always plain text, never markup. `points` is the size against
// a name's 12: the font follows the desktop's, a name at its size and the lines under it smaller.
QLabel* plainLabel(const QString& text, int points, bool bold, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    QFont font = label->font();
    // With a desktop font of 10 points, a size of 12 stays at 10 points and a size of 10 becomes
    // about 8.3.
    font.setPointSizeF(font.pointSizeF() * points / 12.0);
    font.setBold(bold);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// The bundle is made on the first call and kept for the rest of the process, so the returned
// reference stays valid between calls.
const orvik::Bundle& paneBundle() {
    static const orvik::Bundle bundle = orvik::Bundle::forProgram(pane::kPaneProgram);
    return bundle;
}

}  // namespace

// Replaces the whole list, but only with one that has entries: a missing or an empty list returns
// early and leaves devices_ as it was.
void Orvik::addDeviceInfo(const std::optional<QVariantList>& devices) {
    if (!devices) {
        trace(QStringLiteral("Device List is Empty \n"));
        return;
    }
    if (devices->isEmpty()) {
        trace(QStringLiteral("No Devices found \n"));
        return;
    }
    devices_.clear();
    for (const QVariant& entry : *devices) {
        QXDevice device = QXDevice::fromVariantMap(entry.toMap());
        // A wireless headset has its row through its base or adapter; DECT bases list themselves.
        if (device.batteryInfo && !device.batteryInfo->isDECTDevice)
            continue;
        // The serial number is looked up by location id, replacing anything the map gave.
        // getConnectedHSName needs it later to find the headset information.
        device.serialNumber = QXUtilities::getCorvaneSrNumber(device.lid);
        devices_.push_back(device);
    }
}

// A device is known by its name and location id together, so two units of one model with the same
// name stay apart as long as their ids differ.
std::optional<std::size_t> Orvik::deviceRowOf(const QString& name, quint64 locationId) const {
    for (std::size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].name == name && devices_[i].lid == locationId)
            return i;
    return std::nullopt;
}

void Orvik::addNewDevice(const QString& name, const QString& productId, quint64 locationId, const QString& version,
                         int headsetType) {
    // For a device already in the list only the serial number is read again; the version and
    // headset type passed in are not applied.
    if (const auto row = deviceRowOf(name, locationId)) {
        devices_[*row].serialNumber = QXUtilities::getCorvaneSrNumber(locationId);
        trace(QStringLiteral("Device Exists already \n"));
        return;
    }
    QXDevice device(name, productId, locationId);
    device.curFwVersion = version;
    device.serialNumber = QXUtilities::getCorvaneSrNumber(locationId);
    device.headsetType = headsetType;
    // New devices go to the end and the list is never sorted here, so the rows that already exist
    // keep their numbers.
    devices_.push_back(device);
}

void Orvik::removeDevice(const QString& name, quint64 locationId) {
    const auto row = deviceRowOf(name, locationId);
    if (!row) {
        QStringList names;
        // The names are gathered for the trace alone, to show what the list held when the search
        // failed.
        for (const QXDevice& device : devices_)
            names << device.name;
        trace(QStringLiteral("removeDevice : %1 not in the list (%2)\n").arg(name, names.join(", ")), 2);
        return;
    }
    // A copy is taken because the erase ends the life of the element, while its product and
    // location ids are still needed below.
    const QXDevice removed = devices_[*row];
    // Rows behind the erased one move up by one, so a button made for row 3 now points at what was
    // row 4 until the table is reloaded.
    devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(*row));
    // An adapter can go away without its settings sheet ever having been opened, so the sheet
    // pointer is tested as well as the product.
    if (pane::isCorvane(removed.productID) && linkPopupView)
        linkPopupView->adapterStateChange(removed.productID, removed.lid, 1);
    if (pane::isBrandor(removed.productID) && brandorPopupView)
        brandorPopupView->adapterStateChange(removed.productID, removed.lid, 1);
}

void Orvik::sortSoftphones() {
    // The comparison goes by character code, so capitals come before small letters: "Zoom" sorts
    // ahead of "avaya". Equal names keep the order they had.
    std::stable_sort(softphones_.begin(), softphones_.end(),
                     [](const QXSoftphone& a, const QXSoftphone& b) { return a.name < b.name; });
}

void Orvik::addSoftphoneInfo(const std::optional<QVariantList>& softphones) {
    // An empty list counts as an answer too, so the flag is set before the early return.
    // setPreferredSoftPhone waits for it before it overwrites a stored choice that it cannot find.
    if (softphones)
        softphonesKnown_ = true;
    if (!softphones || softphones->isEmpty()) {
        trace(QStringLiteral("No Devices found \n"));
        return;
    }
    softphones_.clear();
    for (const QVariant& entry : *softphones)
        softphones_.push_back(QXSoftphone::fromVariantMap(entry.toMap()));
    // Sorting comes before the redraw, since the row numbers follow the sorted order.
    sortSoftphones();
    reloadSoftphoneTable();
}

// Ends in one of three ways: a known name gets the new state, a CounterPath name takes over the
// existing CounterPath entry, and any other name is added.
void Orvik::addNewSoftphone(const QString& name, int state) {
    // The trailing space is part of the match, so "CounterPath Bria" is recognised and
    // "CounterPath" alone is not.
    static const QString counterPath = QStringLiteral("CounterPath ");
    // This compares the name as reported. An entry that was renamed to its shown form can still be
    // found by the CounterPath search below, which looks at cpname as well.
    auto same = std::find_if(softphones_.begin(), softphones_.end(),
                             [&](const QXSoftphone& softphone) { return softphone.name == name; });
    if (same != softphones_.end()) {
        same->state = state;
        trace(QStringLiteral("Softphone Exists already \n"));
    } else {
        // The end iterator means that no entry was found, and it also stands when the new name is
        // not a CounterPath one.
        auto counterPathEntry = softphones_.end();
        if (name.contains(counterPath))
            counterPathEntry = std::find_if(softphones_.begin(), softphones_.end(), [](const QXSoftphone& softphone) {
                return softphone.name.contains(counterPath) || softphone.cpname.contains(counterPath);
            });
        if (counterPathEntry != softphones_.end()) {
            // One CounterPath softphone at a time: it takes the name it now reports.
            counterPathEntry->state = state;
            // cpname is emptied when the new name is not a shortened one, or the former
            // softphone's name would stay and selectPreferredSoftPhone would store it.
            counterPathEntry->cpname = pane::isShortenedCounterPathName(name) ? name : QString(QLatin1String(""));
            counterPathEntry->name = pane::shownSoftphoneName(name);
        } else {
            QXSoftphone softphone(name, state);
            if (pane::isShortenedCounterPathName(name)) {
                // The reported name is kept in cpname, because name is overwritten with the form
                // shown to the user.
                softphone.cpname = name;
                softphone.name = pane::shownSoftphoneName(name);
            }
            softphones_.push_back(softphone);
            trace(QStringLiteral("New Softphone Added %1 \n").arg(name));
        }
    }
    // Needed after a rename as well as after an addition, as either can change an entry's place.
    sortSoftphones();
    reloadSoftphoneTable();
}

// Softphones in state 2 stay in softphones_ but get no row, so a table row is an index into this
// list and not into softphones_. With states 0, 2 and 1 stored, the third softphone is at row 1.
// The preferred softphone menu is filled from the same list.
std::vector<QXSoftphone> Orvik::listedSoftphones() const {
    std::vector<QXSoftphone> listed;
    std::copy_if(softphones_.begin(), softphones_.end(), std::back_inserter(listed),
                 [](const QXSoftphone& softphone) { return softphone.state != 2; });
    return listed;
}

QString Orvik::getConnectedHSName(const QXDevice& device) const {
    // No headset information and no connected headset both give an empty name, which deviceCell
    // takes as a reason to leave out the "Connected to" line. With several connected, the first
    // one is shown.
    const auto headsets = QXUtilities::getHeadsetInfo(device.productID, device.lid, device.serialNumber);
    if (!headsets)
        return {};
    const auto connected = PairedDevices::connectedFromHistory(*headsets);
    return connected.empty() ? QString() : connected.front().deviceName;
}

void Orvik::reloadSoftphoneTable() {
    const auto listed = listedSoftphones();
    QTableWidget* table = softphoneTable();
    table->clearContents();
    table->setRowCount(static_cast<int>(listed.size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        // The table takes ownership of the cells, which are made without a parent.
        table->setCellWidget(row, 0, softphoneCell(row, true));
        table->setCellWidget(row, 1, softphoneCell(row, false));
        orvik::cells::nameRow(table, row);
    }
    fitPictureColumn(table);
    // Heights need a pass of their own, because the column width is final only after the picture
    // cells of all rows are in place.
    for (int row = 0; row < table->rowCount(); ++row)
        fitRow(table, row);
    fitTableToRows(table);
}

QWidget* Orvik::softphoneCell(int row, bool image) {
    // The list is built again for each cell, so softphones_ must not change between
    // reloadSoftphoneTable's row count and its last cell.
    const auto listed = listedSoftphones();
    if (row < 0 || static_cast<std::size_t>(row) >= listed.size())
        return nullptr;
    const QXSoftphone& softphone = listed[static_cast<std::size_t>(row)];
    auto* cell = new QWidget;
    if (image) {
        auto* picture = new QLabel(cell);
        picture->setObjectName(QStringLiteral("softphoneImage"));
        picture->setGeometry(0, 0, 74, 88);
        const QString name = pane::softphoneImageName(softphone.name, softphone.state);
        picture->setProperty("imageName", name);
        // If the bundle has no such picture the label stays blank and the row keeps its text.
        // Scaling keeps the proportions: 128 by 96 becomes 64 by 48.
        if (const auto file = paneBundle().resource(name.toStdString(), "png"))
            picture->setPixmap(QPixmap(QString::fromStdString(file->string())).scaled(64, 64, Qt::KeepAspectRatio));
        return cell;
    }
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* name = plainLabel(pane::shownSoftphoneName(softphone.name), 12, true, cell);
    name->setObjectName(QStringLiteral("softphoneName"));
    layout->addWidget(name);
    const QString status = pane::softphoneStatusText(softphone.name, softphone.state);
    // Only a null status drops the line; an empty string that is not null would still add a blank
    // label.
    if (!status.isNull()) {
        auto* line = plainLabel(status, 10, false, cell);
        line->setObjectName(QStringLiteral("softphoneStatus"));
        layout->addWidget(line);
    }
    layout->addStretch();
    return cell;
}

void Orvik::reloadDeviceTable() {
    // An empty list says why: DeviceHub has not answered yet, or no device is attached.
    const bool awaitingList = !devicesAnswered_ && devices_.empty();
    deviceListNote_->setText(pane::localized(QString::fromLatin1(
        awaitingList ? QXSheetResources::kNoDeviceListNote : QXSheetResources::kNoDeviceAttachedNote)));
    deviceListNote_->setVisible(devices_.empty());
    QTableWidget* table = deviceTable();
    // The note lies over the table, where no screen reader looks: the table says it as its description.
    table->setAccessibleDescription(devices_.empty() ? deviceListNote_->text() : QString());
    table->clearContents();
    table->setRowCount(static_cast<int>(devices_.size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        // The picture cell can be null when no picture is found for the product, and the fitting
        // helpers pass over an empty place.
        orvik::cells::place(table, row, 0, deviceCell(row, true));
        orvik::cells::place(table, row, 1, deviceCell(row, false));
        orvik::cells::nameRow(table, row);
    }
    fitPictureColumn(table);
    for (int row = 0; row < table->rowCount(); ++row)
        fitRow(table, row);
    fitTableToRows(table);
}

// Builds either the text or the picture cell of one row. It returns null for a row outside the
// list, and for a picture cell whose product has no picture.
QWidget* Orvik::deviceCell(int row, bool image) {
    if (row < 0 || static_cast<std::size_t>(row) >= devices_.size())
        return nullptr;
    const QXDevice& device = devices_[static_cast<std::size_t>(row)];
    // Recovery is told by the exact version text, which is why that text is never shown as a
    // version number below.
    const bool recovery = device.curFwVersion == QLatin1String("Recovery");
    auto* cell = new QWidget;
    if (!image) {
        auto* layout = new QVBoxLayout(cell);
        layout->setContentsMargins(2, 2, 2, 2);
        // Only a recovering device's long name is made smaller: 21 characters give size 10, while
        // 20 stay at 12.
        auto* name = plainLabel(device.name, recovery && device.name.size() > 20 ? 10 : 12, true, cell);
        name->setObjectName(QStringLiteral("deviceName"));
        layout->addWidget(name);
        if (recovery) {
            // The mark has a line of its own, where its leading space was an indent; a name that says so
            // already is not told twice.
            const QString mark = recoveryMark();
            // The brackets are taken off before the search, so a mark of "(recovery mode)" is left
            // out for a device named "Base Recovery Mode". An empty mark is contained in any name
            // and adds no line either.
            if (!device.name.contains(QString(mark).remove(QLatin1Char('(')).remove(QLatin1Char(')')),
                                      Qt::CaseInsensitive)) {
                auto* title = plainLabel(mark, 10, false, cell);
                title->setObjectName(QStringLiteral("recoveryTitle"));
                title->setStyleSheet(QStringLiteral("color: red"));
                layout->addWidget(title);
            }
            cell->setToolTip(pane::localized(QStringLiteral("Recovery_Device_Tool_tips")));
        } else if (!device.curFwVersion.isEmpty()) {
            auto* version =
                plainLabel(QStringLiteral("%1 %2").arg(pane::localized(QStringLiteral("Version")), device.curFwVersion),
                           10, false, cell);
            version->setObjectName(QStringLiteral("deviceVersion"));
            layout->addWidget(version);
        }
        // The headset is looked up while the cell is built, so the line shows the connection as it
        // was at the last reload.
        if (pane::isAdapter(device.productID)) {
            const QString headset = getConnectedHSName(device);
            if (!headset.isEmpty()) {
                auto* connected = plainLabel(QStringLiteral("Connected to ") + headset, 10, false, cell);
                connected->setObjectName(QStringLiteral("connectedTo"));
                layout->addWidget(connected);
            }
        }
        if (device.devFwuState == 0) {
            auto* update = new QPushButton(pane::localized(QStringLiteral("Update Available")), cell);
            update->setObjectName(QStringLiteral("updateAvailable"));
            update->setProperty("row", row);
            // The row is captured by value, so a click acts on the row number from the time the
            // cell was made, not on the device itself.
            connect(update, &QPushButton::clicked, this, [this, row] { showPopupWithAlertState(row, 0); });
            layout->addWidget(update);
        }
        layout->addStretch();
        return cell;
    }

    std::optional<QString> imageName;
    if (pane::isHeadsetFamily(device.productID)) {
        // Types 72 and 71 choose kinds 2 and 1, and any other type falls back to 0. Products
        // outside the headset family use the overload without a kind.
        const int kind = device.headsetType == 72 ? 2 : device.headsetType == 71 ? 1 : 0;
        imageName = ImageUtility::getDeviceImageNameForProdId(device.productID, kind, ImageUtility::kDeviceList);
    } else {
        imageName = ImageUtility::getDeviceImageNameForProdId(device.productID, ImageUtility::kDeviceList);
    }
    // A product without an image name gives an empty string, which both lookups below refuse, so
    // the cell ends up null.
    const std::string resource = imageName.value_or(QString()).toStdString();
    auto* picture = new QLabel(cell);
    picture->setObjectName(QStringLiteral("deviceImage"));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    picture->setAccessibleName(device.name);
    auto overlayRecovery = [&] {
        if (!recovery)
            return;
        auto* overlay = new QLabel(cell);
        overlay->setObjectName(QStringLiteral("recoveryOverlay"));
        // The overlay ends at 34 + 40 = 74, the right edge of the picture. It is created after the
        // picture label and so is drawn on top of it.
        overlay->setGeometry(34, 0, 40, 35);
        overlay->setProperty("orvikOverlay", true);  // the recovery mark sits on the picture's corner
        overlay->setAccessibleName(recoveryMark());
        if (const auto file = paneBundle().resource("RecoveryDevice", "png"))
            overlay->setPixmap(QPixmap(QString::fromStdString(file->string())).scaled(40, 35, Qt::KeepAspectRatio));
    };
    // Device pictures are the ones the suite's sheets share; the recovery mark is the pane's own.
    const orvik::Bundle pictures = QXSheetResources::bundle();
    // A plain png is preferred, and the encrypted file is tried only when there is none.
    if (const auto png = pictures.resource(resource, "png"); png && !resource.empty()) {
        picture->setGeometry(0, 0, 74, 60);
        picture->setPixmap(QPixmap(QString::fromStdString(png->string())).scaled(74, 50, Qt::KeepAspectRatio));
        overlayRecovery();
        if (!recovery && pane::isAdapter(device.productID)) {
            // The adapter's Settings button under its picture.
            picture->setFixedHeight(52);
            auto* settings = new QPushButton(pane::localized(QStringLiteral("Settings")), cell);
            settings->setObjectName(QStringLiteral("adapterSettings"));
            settings->setToolTip(pane::localized(QStringLiteral("Show Bluetooth Connections")));
            // The layout takes over the picture's geometry and gives the cell a real size hint,
            // which is how fitPictureColumn learns the width of the button.
            auto* column = new QVBoxLayout(cell);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(2);
            column->addWidget(picture);
            column->addWidget(settings);
            column->addStretch(1);
            connect(settings, &QPushButton::clicked, this, [this, row] { settingsButtonTapped(row); });
        }
    } else if (const auto enc = pictures.resource(resource, "enc"); enc && !resource.empty()) {
        picture->setGeometry(0, 0, 74, 88);
        // If decryption gives nothing the cell is still returned, with a blank picture that keeps
        // its accessible name.
        if (const auto bytes = QXUtilities::decryptFile(QString::fromStdString(enc->string()))) {
            QPixmap pixmap;
            pixmap.loadFromData(*bytes);
            picture->setPixmap(pixmap.scaled(74, 80, Qt::KeepAspectRatio));
        }
        overlayRecovery();
    } else {
        trace(QStringLiteral("Encrypted Image not found for %1 ").arg(device.productID), 2);
        // The cell has no parent yet, so it is deleted here, and the picture label goes with it.
        delete cell;
        return nullptr;
    }
    return cell;
}

void Orvik::settingsButtonTapped(int row) {
    // The row comes from a button made for an earlier list: it must still name a device.
    if (row < 0 || static_cast<std::size_t>(row) >= devices_.size()) {
        trace(QStringLiteral("settingsButtonTapped : no device at row %1\n").arg(row), 2);
        return;
    }
    const QXDevice& device = devices_[static_cast<std::size_t>(row)];
    QXAdapterSheet* sheet = nullptr;
    // The product decides the sheet, and every product that is not a Brandor gets the Corvane one.
    // The pointer is kept so that removeDevice can tell the sheet when its adapter goes away.
    if (pane::isBrandor(device.productID)) {
        auto* brandor = new QXBrandorPopUpView(sheetParent());
        brandorPopupView = brandor;
        sheet = brandor;
    } else {
        auto* corvane = new QXCorvanePopUpView(sheetParent());
        linkPopupView = corvane;
        sheet = corvane;
    }
    // The sheet is given its device before it is shown.
    sheet->initWithList(device.name, device.productID, device.lid);
    showSheet(sheet, QString::number(row));
}
