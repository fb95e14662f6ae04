/*
 * Supplies the Brandor's rows for the shared sheet: drop-down lists of paired and found devices,
 * from which the user picks the one to connect. The names fill the lists and the addresses go to
 * the adapter; flatten splits DeviceHub's answer into these two parallel lists, so an index chosen
 * in a list finds its address. The paired list is read on each customiseLinkView, the found one
 * when a search times out. The choices are kept in members and used only when Connect is clicked.
 */
#include "preference_pane/CorvaneUI/QXBrandorPopUpView.h"

#include "Common/QXTrace.h"
#include "preference_pane/PaneText.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {

QString t(const char* key) {
    return pane::localized(QString::fromUtf8(key));
}

void trace(const QString& text) {
    QXTrace::writeLine(text, pane::kSheetCategory, 2);
}

// The address a peer chose for the entry, or none when the index names no entry.
std::optional<QByteArray> addressAt(const QList<QByteArray>& addresses, qint64 index) {
    // The "--SELECT--" item arrives here as -1, so clicking Connect without a choice finds no
    // address.
    if (index < 0 || index >= addresses.size())
        return std::nullopt;
    return addresses.at(static_cast<qsizetype>(index));
}

}  // namespace

// Fills both lists from a list of name-to-address maps, emptying them first so that no answer
// gives empty lists. An entry that is no map adds nothing. Two devices with the same name in
// separate entries both stay, which is why a choice is tracked by index and not by name.
void QXBrandorPopUpView::flatten(const std::optional<QVariantList>& list, QStringList& names,
                                 QList<QByteArray>& addresses) {
    names.clear();
    addresses.clear();
    if (!list)
        return;
    for (const QVariant& entry : *list) {
        const QVariantMap pair = entry.toMap();
        for (auto it = pair.constBegin(); it != pair.constEnd(); ++it) {
            const QVariant& address = it.value();
            const int type = address.metaType().id();
            // For example, entries A with a string, B with a number and C with a byte array give
            // the names A and C and two addresses.
            if (type != QMetaType::QString && type != QMetaType::QByteArray)
                continue;  // names and addresses stay index by index
            names << it.key();
            addresses << (type == QMetaType::QString ? address.toString().toUtf8() : address.toByteArray());
        }
    }
}

// Must list its titles in the same order as kindAt lists its kinds, since a row takes its text
// from here and its controls from there. There are six rows with a headset connected or a history,
// and five with neither.
QStringList QXBrandorPopUpView::rowSet(bool headsetConnected, bool historyEmpty) const {
    QStringList rows;
    if (headsetConnected)
        rows << t("Connected to ");
    else if (!historyEmpty)
        rows << t("Not connected");
    const bool firstSearchTitle = !headsetConnected && historyEmpty;
    rows << t("Paired devices")
         << (firstSearchTitle ? t("Search for a new Bluetooth device") : t("Search for new Bluetooth device"))
         << t("Search Results") << t("Automatic search and connect with new devices")
         << t("Reset Orvik Bluetooth adapter");
    return rows;
}

QXAdapterSheet::RowKind QXBrandorPopUpView::kindAt(bool headsetConnected, bool historyEmpty, int row) const {
    using K = RowKind;
    // The five kinds common to all sets; the status row, if there is one, goes in front and moves
    // them down by one. Row 1 is thus paired with a headset connected, but search with neither
    // headset nor history.
    std::vector<K> kinds{K::paired, K::search, K::results, K::automatic, K::reset};
    if (headsetConnected)
        kinds.insert(kinds.begin(), K::connected);
    else if (!historyEmpty)
        kinds.insert(kinds.begin(), K::notConnected);
    return row >= 0 && static_cast<std::size_t>(row) < kinds.size() ? kinds[static_cast<std::size_t>(row)] : K::none;
}

// Called by customiseLinkView just before the rows are built, so the paired row shows the
// adapter's current list, also after a reset.
void QXBrandorPopUpView::readAdapterLists() {
    flatten(statusDo_.getDBrecord(qxDevice_.productID, static_cast<qint64>(qxDevice_.lid)), pairedDevicesArrayBrandor_,
            pairedDevicesDictBrandor_);
}

// The results must be read before customiseLinkView, because the rows it builds take them from
// these members.
void QXBrandorPopUpView::afterSearchTimeout() {
    flatten(statusDo_.getSearchList(qxDevice_.productID, static_cast<qint64>(qxDevice_.lid)),
            searchedDevicesArrayBrandor_, searchedDevicesDict_);
    currentState_ = connectedDeviceName_.isEmpty() ? 0 : 1;
    customiseLinkView(currentState_);
}

// Drops the found devices before the base rebuilds the rows, so the results row comes up empty and
// its Connect disabled.
void QXBrandorPopUpView::afterReset() {
    searchedDevicesArrayBrandor_.clear();
    searchedDevicesDict_.clear();
}

// Item 0 is the placeholder, so a device's item number is its list index plus one. shown is an
// item number, while choose gets the list index, or -1 for the placeholder.
QComboBox* QXBrandorPopUpView::listPopUp(QWidget* view, const QStringList& names, int shown,
                                         void (QXBrandorPopUpView::*choose)(int)) {
    auto* popUp = new QComboBox(view);
    popUp->setMinimumWidth(110);
    popUp->addItem(QStringLiteral("--SELECT--"));
    for (const QString& name : names)
        popUp->addItem(name);  // combo box items are plain text
    // Keeps the number within the items: with three names, 5 becomes 3 and a negative number
    // becomes 0, the placeholder.
    popUp->setCurrentIndex(std::clamp(shown, 0, static_cast<int>(names.size())));
    // activated comes only from a choice by the user, so setCurrentIndex above does not call
    // choose; a caller that preselects an item has to set its own selection.
    connect(popUp, &QComboBox::activated, this, [this, choose](int item) { (this->*choose)(item - 1); });
    return popUp;
}

// Returns true for the rows built here; automatic and reset fall through to false and are built by
// the base.
bool QXBrandorPopUpView::buildOwnRow(RowKind kind, int, QWidget* view, QLabel* title) {
    switch (kind) {
        case RowKind::notConnected: {
            setTitle(title, 4, tooltip("reconnect"));
            if (!pairedDevicesArray_.empty() && !pairedDevicesArray_.front().deviceName.isEmpty())
                title->setText(
                    QStringLiteral("%1 (%2)").arg(t("Not Connected"), pairedDevicesArray_.front().deviceName));
            auto* button = addButton(view, t("Disconnect"), 5, tooltip("reconnect"));
            button->setObjectName(QStringLiteral("disconnectButton"));
            // Disabled and without a click handler, as there is no headset to disconnect;
            // connecting is done from the paired and results rows.
            button->setEnabled(false);
            return true;
        }
        case RowKind::connected: {
            setTitle(title, 4, QString());
            if (!isDeviceDisconnected_) {
                title->setText(title->text() + connectedDeviceName_);
                title->setToolTip(tooltip("disconnect"));
            } else {
                title->setText(QStringLiteral("%1 (%2)").arg(t("Not Connected"), connectedDeviceName_));
                title->setToolTip(tooltip("reconnect"));
            }
            auto* button =
                addButton(view, t("Disconnect"), 5, tooltip(isDeviceDisconnected_ ? "reconnect" : "disconnect"));
            button->setObjectName(QStringLiteral("disconnectButton"));
            // Unlike the base's row, the button does not turn into Reconnect: once the headset is
            // gone it stays as a disabled Disconnect.
            button->setEnabled(!isDeviceDisconnected_);
            connect(button, &QPushButton::clicked, this, [this] { disconnectBTButton(0); });
            return true;
        }
        case RowKind::paired: {
            // pairedIndex_ is a list index and is not reset here, so an earlier choice is shown
            // again after a rebuild: index 1 selects item 2, the second device.
            auto* popUp = listPopUp(view, pairedDevicesArrayBrandor_, static_cast<int>(pairedIndex_ + 1),
                                    &QXBrandorPopUpView::popUPButtonDB);
            popUp->setObjectName(QStringLiteral("pairedPopUp"));
            auto* connectButton = addButton(view, t("Connect"), 5, tooltip("search"));
            connectButton->setObjectName(QStringLiteral("pairedConnect"));
            connectButton->setEnabled(!pairedDevicesArrayBrandor_.isEmpty());
            connect(connectButton, &QPushButton::clicked, this, [this] { disconnectBTButton(1); });
            return true;
        }
        case RowKind::search: {
            title->setToolTip(tooltip("search"));
            auto* button = addButton(view, t("Search"), 5, tooltip("search"));
            button->setObjectName(QStringLiteral("searchButton"));
            connect(button, &QPushButton::clicked, this, &QXBrandorPopUpView::searchButton);
            return true;
        }
        case RowKind::results: {
            const bool found = !searchedDevicesArrayBrandor_.isEmpty();
            // Preselects the last device found: three results give item 3 and list index 2. With
            // none, item 0 and index -1 leave nothing to connect. This happens on each rebuild of
            // the row, so an earlier choice is replaced.
            searchedIndex_ = found ? searchedDevicesArrayBrandor_.size() : 0;
            selectedSearchedDevice_ = searchedIndex_ - 1;
            auto* popUp = listPopUp(view, searchedDevicesArrayBrandor_, static_cast<int>(searchedIndex_),
                                    &QXBrandorPopUpView::popUPButtonsearch);
            popUp->setObjectName(QStringLiteral("resultsPopUp"));
            auto* connectButton = addButton(view, t("Connect"), 5, tooltip("search"));
            connectButton->setObjectName(QStringLiteral("resultsConnect"));
            connectButton->setEnabled(found);
            connect(connectButton, &QPushButton::clicked, this, &QXBrandorPopUpView::searchBTButton);
            return true;
        }
        default:
            return false;
    }
}

void QXBrandorPopUpView::popUPButtonDB(int index) {
    selectedPairedDevice_ = index;
    pairedIndex_ = index;
}

// Keeps the choice twice: as the list index for the address and, one higher, as the item number.
// popUPButtonDB differs in that both its members hold the list index.
void QXBrandorPopUpView::popUPButtonsearch(int index) {
    selectedSearchedDevice_ = index;
    searchedIndex_ = index + 1;
}

// Tag 0 disconnects the current headset; tag 1 connects the device chosen in the paired list, and
// sends nothing if the index has no address.
void QXBrandorPopUpView::disconnectBTButton(int tag) {
    const auto lid = static_cast<qint64>(qxDevice_.lid);
    if (tag == 0) {
        trace(QStringLiteral("disconnectBTButton : disconnect\n"));
        isDeviceDisconnected_ = true;
        statusDo_.bluetoothDisconnect(qxDevice_.productID, lid);
    } else if (tag == 1) {
        isDeviceDisconnected_ = false;
        const auto address = addressAt(pairedDevicesDictBrandor_, selectedPairedDevice_);
        trace(QStringLiteral("disconnectBTButton : connect %1\n").arg(address ? "a paired device" : "nothing"));
        if (address)
            statusDo_.bluetoothConnectAddr(qxDevice_.productID, lid, *address, true);
    }
}

// Connects the chosen search result. The last argument is false here and true for a device from
// the paired list.
void QXBrandorPopUpView::searchBTButton() {
    const auto address = addressAt(searchedDevicesDict_, selectedSearchedDevice_);
    if (address)
        statusDo_.bluetoothConnectAddr(qxDevice_.productID, static_cast<qint64>(qxDevice_.lid), *address, false);
}
