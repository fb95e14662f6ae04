// Update checks in the pane: the manual check, the component lists DeviceHub pushes, the update alerts
// and sheets, and the panic trace behind Ctrl and a double-click.

#include "Common/QXTrace.h"
#include "platform/widgets/accessible_cells.h"
#include "preference_pane/Orvik.h"
#include "preference_pane/PaneText.h"
#include "status_menu/QXUpdatePopUpView.h"
#include "ui_OrvikMainView.h"

#include <QPushButton>
#include <QTableWidget>

namespace {

// Severity comes before category here, the reverse of QXTrace::writeLine. The failures traced
// below pass 2 and keep the pane's own category.
void trace(const QString& text, int severity = 6, int category = pane::kPrefCategory) {
    QXTrace::writeLine(text, category, severity);
}

// Product id and location id must both agree, so two devices of the same model stay apart. A
// missing or unreadable location converts to 0, and isNumber keeps that 0 from matching a device
// whose lid is 0.
bool matches(const QVariantMap& component, const QXDevice& device) {
    bool isNumber = false;
    const quint64 lid = component.value(QStringLiteral("LocIdKey")).toULongLong(&isNumber);
    return component.value(QStringLiteral("ProdIdKey")).toString() == device.productID && isNumber && lid == device.lid;
}

}  // namespace

// The button's text doubles as the state of a manual check. It has to be the same localized key
// that checkUpdate sets, or the answers to a manual check would be dropped.
bool Orvik::checkingManually() const {
    return ui_->checkUpdate->text() == pane::localized(QStringLiteral("Checking..."));
}

void Orvik::restoreCheckButton() {
    ui_->checkUpdate->setText(pane::localized(QStringLiteral("Check for updates")));
    ui_->checkUpdate->setEnabled(true);
}

void Orvik::checkUpdate() {
    ui_->checkUpdate->setText(pane::localized(QStringLiteral("Checking...")));
    ui_->checkUpdate->setEnabled(false);
    // A request that never reached DeviceHub would leave the button waiting for an answer that cannot come.
    if (!statusDo_.manualCheckForUpdateFromApplicationService(pane::kDeviceService)) {
        restoreCheckButton();
        showPopupWithAlertState(0, 4);
    }
}

void Orvik::sendCheckForUpdateStatus(int status) {
    if (!checkingManually())
        return;
    // This must follow the test above, because restoring the text ends the state that
    // checkingManually reads. A second answer to the same check is then ignored.
    restoreCheckButton();
    // The status is used directly as the alert state: 4 reports a failure, 1 reports that nothing
    // is newer, and 0 opens the update sheet for the first device.
    showPopupWithAlertState(0, status);
}

void Orvik::sendUpdatedComponentList(const std::optional<QVariantList>& list, bool manual) {
    trace(QStringLiteral("sendUpdatedComponentList : %1 components, manual %2\n")
              .arg(list ? list->size() : 0)
              .arg(manual),
          6, 24);
    if (manual) {
        if (!checkingManually())
            return;  // the menu bar item started that check
        restoreCheckButton();
        if (!list || list->isEmpty())
            showPopupWithAlertState(0, 1);
        else
            beginUpdateListSheet(*list, false);
        return;
    }
    if (list && !list->isEmpty()) {
        refreshFWUInformation(list);
        return;
    }
    // An unasked list without components means there is nothing to offer. Devices move to state 2,
    // except those in state 3, and the addresses are cleared so that no link from an earlier list
    // remains.
    for (QXDevice& device : devices_) {
        if (device.devFwuState != 3)
            device.devFwuState = 2;
        device.releaseNotesURL.clear();
        device.dfuFileURL.clear();
    }
    reloadDeviceTable();
}

void Orvik::refreshFWUInformation(const std::optional<QVariantList>& list) {
    if (list && !list->isEmpty()) {
        for (QXDevice& device : devices_) {
            for (const QVariant& entry : *list) {
                const QVariantMap component = entry.toMap();
                if (!matches(component, device)) {
                    // This is provisional until the list has been searched. If the second of three
                    // components matches, the state goes to 1, then to 0, and the break keeps the
                    // third from setting it back to 1.
                    device.devFwuState = 1;
                    continue;
                }
                device.devFwuState = 0;
                device.releaseNotesURL = component.value(QStringLiteral("releaseNotesURLKey")).toString();
                device.dfuFileURL = component.value(QStringLiteral("downloadURLKey")).toString();
                break;
            }
        }
    }
    reloadDeviceTable();
}

void Orvik::showPopupWithAlertState(int row, int state) {
    if (state == 4) {
        showAlert(pane::localized(
                      QStringLiteral("Check for update failed. Try again later or check your Internet Connection.")),
                  QXSheetResources::AlertKind::failure);
        return;
    }
    if (state == 1) {
        showAlert(pane::localized(QStringLiteral("Software is up to date.")), QXSheetResources::AlertKind::news);
        return;
    }
    if (state != 0 || devices_.empty())
        return;
    if (row < 0 || static_cast<std::size_t>(row) >= devices_.size()) {
        trace(QStringLiteral("showPopupWith : no device at row %1\n").arg(row), 2);
        return;
    }
    // A copy, so the search below does not depend on devices_ staying unchanged during the request
    // to the service.
    const QXDevice device = devices_[static_cast<std::size_t>(row)];
    const auto list = statusDo_.getUpdateURLInfoFromAppService();
    if (!list) {
        trace(QStringLiteral("Dictionary for link not found.\n"), 2);
        return;
    }
    for (const QVariant& entry : *list) {
        QVariantMap component = entry.toMap();
        if (!matches(component, device))
            continue;
        // The headset type is added to this local copy of the entry for the sheet to read; the
        // list itself is not changed.
        component.insert(QStringLiteral("headsetTypeKey"), device.headsetType);
        beginSingleUpdateSheet(component);
        return;
    }
}

// Codes 1000 and 1001 are the two results acted on. 1001 leads to the Settings tab; 1000 drops the
// popup pointers and redraws both cells of one device row. Other codes leave the pane as it is.
void Orvik::sheetDidEnd(int returnCode, const QString& context) {
    if (returnCode == 1001) {
        selectTab(1);
        trace(QStringLiteral("Open Setting tab"));
        return;
    }
    if (returnCode != 1000)
        return;
    linkPopupView = nullptr;
    brandorPopupView = nullptr;
    if (devices_.empty())
        return;
    bool isNumber = false;
    // An empty context stands for the first row. Text that is not a number also converts to 0, so
    // isNumber is needed to keep it from redrawing row 0 by mistake.
    const int row = context.isEmpty() ? 0 : context.toInt(&isNumber);
    // The context was made for the list as it was when the sheet opened.
    if (!context.isEmpty() && !isNumber)
        return;
    if (row < 0 || static_cast<std::size_t>(row) >= devices_.size())
        return;
    orvik::cells::place(deviceTable(), row, 0, deviceCell(row, true));
    orvik::cells::place(deviceTable(), row, 1, deviceCell(row, false));
}

void Orvik::deviceCmdDblClicked(int row) {
    if (!commandPressed_) {
        trace(QStringLiteral("Command button is not pressed \n"));
        return;
    }
    // Cleared before the checks that can fail, so one press of the key serves a single
    // double-click whatever comes of it.
    commandPressed_ = false;
    if (row < 0 || static_cast<std::size_t>(row) >= devices_.size()) {
        trace(QStringLiteral("Requested for Panic trace failed"), 2);
        return;
    }
    const QXDevice& device = devices_[static_cast<std::size_t>(row)];
    const auto panicTrace =
        statusDo_.getPanicTraceInfoFromAppService(device.productID, static_cast<std::int64_t>(device.lid));
    if (!panicTrace) {
        trace(QStringLiteral("deviceCmdDblClicked : Panic trace Info Dictis null "), 2);
        return;
    }
    beginPanicTraceSheet(*panicTrace);
}

// Takes over a sheet made by one of the begin methods and returns while it is still open; the
// result arrives later through sheetDidEnd. A null sheet is only traced.
void Orvik::showSheet(QDialog* sheet, const QString& context) {
    if (!sheet) {
        trace(QStringLiteral("The sheet could not be made\n"), 2);
        return;
    }
    sheet->setWindowModality(Qt::WindowModal);
    // Connected before open so that no result can be missed. With the pane as context object, Qt
    // drops the connection if the pane is destroyed first.
    connect(sheet, &QDialog::finished, this, [this, sheet, context](int code) {
        sheetDidEnd(code, context);
        // The sheet is still emitting its signal here, so it must be deleted from the event loop
        // and not directly.
        sheet->deleteLater();
    });
    sheet->open();
}

void Orvik::beginUpdateListSheet(const QVariantList& list, bool showSettingsButton) {
    showSheet(QXUpdatePopUpView::initWithList(list, showSettingsButton, sheetParent()), {});
}

void Orvik::beginSingleUpdateSheet(const QVariantMap& component) {
    showSheet(QXUpdatePopUpView::initWithList(QVariantList{component}, sheetParent()), {});
}

void Orvik::beginPanicTraceSheet(const QVariantMap& panicTrace) {
    showSheet(QXUpdatePopUpView::initWithPanicTraceInfo(panicTrace, sheetParent()), {});
}
