#pragma once
// The "Bluetooth Connections" sheet of a USB Bluetooth adapter, as both adapter models share it: the
// connected headset, the adapter's headset history (from "CorvaneData"), search, automatic search and
// factory reset, each command sent through QXDisObj to DeviceHub. The Corvane and Brandor sheets differ
// in their row sets and a few rows; they override the hooks below.
// Ownership: a window-modal dialog parented to the pane's window, made for one opening; it ends with
// 1000 (Close, or the adapter unplugged). Main thread; pushes arrive between user events.
// Failure: DeviceHub absent means empty lists and commands that do nothing (traced).
//
//     auto* sheet = new QXCorvanePopUpView(window); sheet->initWithList(name, "QX0D40", lid); sheet->open();

#include "Common/QXDevice.h"
#include "preference_pane/CorvaneUI/PairedDevices.h"
#include "status_menu/QXDisObj.h"

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QTableWidget;
class QScrollArea;
namespace orvik {
class ProgressOverlay;
class OnOffSwitch;
namespace time {
class MainLoopTimer;
}
}  // namespace orvik

class QXAdapterSheet : public QDialog {
    Q_OBJECT
public:
    enum ViewState { LinkDeviceFirstConnection = 0, LinkConnectedWithOneDevice = 1, LinkDeviceUnplugged = 2 };
    enum class RowKind { none, notConnected, connected, history, paired, search, results, automatic, reset };
    static constexpr int kClosed = 1000;

    explicit QXAdapterSheet(QWidget* parent);
    ~QXAdapterSheet() override;

    void initWithList(const QString& name, const QString& productId, quint64 locationId);
    // Pushes forwarded by the pane: the adapter (0 attached, 1 removed) and its headsets (0 connected, 1 gone).
    void adapterStateChange(const QString& productId, quint64 locationId, int state);
    void headsetStateChange(const QString& name, const QString& productId, int state, quint64 locationId,
                            const QString& serialNumber);

    void closeButton();
    void resetButton();
    void autoSearchSwitchAction(bool on);
    void disconnectButton(int tag);
    void checkTimerFlag();

    // What the sheet shows, for the pane and its tests.
    const QString& identifier() const { return identifier_; }
    const QStringList& tableData() const { return tableData_; }
    RowKind rowKind(int row) const;
    QWidget* rowView(int row) const;
    int rowHeight(int row);
    const QString& connectedDeviceName() const { return connectedDeviceName_; }
    const std::vector<PairedDevices>& pairedDevicesArray() const { return pairedDevicesArray_; }
    const QXDevice& qxDevice() const { return qxDevice_; }
    bool isSearching() const;
    bool timerRunning() const;
    static QString formatPairedDevices(const std::vector<PairedDevices>& history);

protected:
    // The row titles of a set: "HeadsetConnected" or "LinkAttached", with or without a history.
    virtual QStringList rowSet(bool headsetConnected, bool historyEmpty) const = 0;
    virtual RowKind kindAt(bool headsetConnected, bool historyEmpty, int row) const = 0;
    virtual QString adapterTitle() const = 0;
    virtual int searchSeconds() const = 0;
    // Builds the rows only this model has (or that it builds its own way); false leaves them to the base.
    virtual bool buildOwnRow(RowKind kind, int row, QWidget* view, QLabel* title);
    virtual void readAdapterLists() {}
    virtual void afterSearchTimeout() {}
    virtual void afterReset() {}
    // A connected headset ends a running search on the Corvane; the Brandor keeps searching.
    virtual bool headsetEndsSearch() const { return true; }

    void customiseLinkView(int state);
    void reloadTable();
    void startSearch();
    void stopSearch();
    // A row's control and title; the row lays them out (the title on the left, controls on the right), the
    // vertical offsets the rows were drawn with no longer place them.
    QPushButton* addButton(QWidget* view, const QString& title, int y, const QString& tooltip);
    void setTitle(QLabel* title, int y, const QString& tooltip);
    QString tooltip(const char* which) const;

    QXDisObj statusDo_;
    QXDevice qxDevice_;
    QString connectedDeviceName_;
    QString identifier_;
    QStringList tableData_;
    std::vector<PairedDevices> pairedDevicesArray_;
    bool isDeviceDisconnected_ = false;
    bool isResetClicked_ = false;
    int pairedDevicesHeight_ = 0;
    int pairedDevicePosition_ = 0;
    int currentState_ = 0;
    std::optional<std::uint8_t> autoPairingSwitchVal_;  // none: DeviceHub did not answer

private:
    void setupInitialView();
    void setupLinkTableView();
    void getConnectedHSName();
    void getCachedHeadsetInfo();
    void showRowSet(bool headsetConnected);
    // The table as high as its rows, the sheet grown to hold it (up to what the screen allows).
    void fitTableToRows();
    QSize leastSheetSize() const;
    QWidget* buildRow(int row);
    // Into its cell, where a screen reader finds its controls and the row's title names it.
    void placeRow(int row, QWidget* view);
    void buildSharedRow(RowKind kind, int row, QWidget* view, QLabel* title);

    QTableWidget* linkTableView_ = nullptr;
    QLabel* linkDeviceText_ = nullptr;
    orvik::ProgressOverlay* progressIndicator_ = nullptr;
    std::shared_ptr<orvik::time::MainLoopTimer> connectionTimer_;
};
