#pragma once
// The Brandor adapter's sheet: as the Corvane's, and the adapter's own paired devices and the devices a
// search (35 s) found, each in a pop-up, connected by their Bluetooth address. See QXAdapterSheet.

#include "preference_pane/CorvaneUI/QXAdapterSheet.h"

#include <QByteArray>

class QComboBox;

class QXBrandorPopUpView : public QXAdapterSheet {
    Q_OBJECT
public:
    using QXAdapterSheet::QXAdapterSheet;

    void searchButton() { startSearch(); }
    void disconnectBTButton(int tag);
    void searchBTButton();
    // A pop-up entry: its index in the list, or -1 for "--SELECT--" (no choice).
    void popUPButtonDB(int index);
    void popUPButtonsearch(int index);

    const QStringList& pairedNames() const { return pairedDevicesArrayBrandor_; }
    const QStringList& searchedNames() const { return searchedDevicesArrayBrandor_; }
    const QList<QByteArray>& searchedAddresses() const { return searchedDevicesDict_; }

    // A name-to-address list of DeviceHub flattened into names and addresses, index by index; entries
    // that are not one-name dictionaries of text or bytes are left out.
    static void flatten(const std::optional<QVariantList>& list, QStringList& names, QList<QByteArray>& addresses);

protected:
    QStringList rowSet(bool headsetConnected, bool historyEmpty) const override;
    RowKind kindAt(bool headsetConnected, bool historyEmpty, int row) const override;
    QString adapterTitle() const override { return QStringLiteral("Orvik BRANDOR"); }
    int searchSeconds() const override { return 35; }
    bool buildOwnRow(RowKind kind, int row, QWidget* view, QLabel* title) override;
    void readAdapterLists() override;
    void afterSearchTimeout() override;
    void afterReset() override;
    bool headsetEndsSearch() const override { return false; }

private:
    QComboBox* listPopUp(QWidget* view, const QStringList& names, int shown, void (QXBrandorPopUpView::*choose)(int));

    QStringList pairedDevicesArrayBrandor_;
    QStringList searchedDevicesArrayBrandor_;
    QList<QByteArray> pairedDevicesDictBrandor_;
    QList<QByteArray> searchedDevicesDict_;
    qint64 selectedPairedDevice_ = 0;
    qint64 pairedIndex_ = -1;
    qint64 selectedSearchedDevice_ = 0;
    qint64 searchedIndex_ = -1;
};
