/*
 * Shows one adapter's state as a table of rows and turns clicks in those rows into DeviceHub
 * commands. Control runs through customiseLinkView: the first setup, adapter and headset pushes
 * and a reset all end there or in reloadTable. It rereads the history and the automatic search
 * value, lets the subclass read its own lists, then picks a row set and rebuilds the rows. Rows
 * keep no state of their own: they are built from connectedDeviceName_, pairedDevicesArray_,
 * isDeviceDisconnected_ and isResetClicked_, so those must be set before a rebuild. initWithList
 * has to run before any push or search, because it creates the table and the overlay they use.
 */
#include "preference_pane/CorvaneUI/QXAdapterSheet.h"

#include "Common/QXTrace.h"
#include "Common/QXUtilities.h"
#include "platform/bundle/bundle.h"
#include "platform/pane_host/on_off_switch.h"
#include "platform/pane_host/progress_overlay.h"
#include "platform/time/main_loop_timer.h"
#include "platform/widgets/accessible_cells.h"
#include "preference_pane/PaneText.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace {

void trace(const QString& text, int severity = 2) {
    QXTrace::writeLine(text, pane::kSheetCategory, severity);
}

QString t(const char* key) {
    return pane::localized(QString::fromUtf8(key));
}

// Indexed by the number of history entries minus one, so it needs as many values as
// getCachedHeadsetInfo lets entries through: eight.
constexpr int kPositions[] = {0, 0, -5, -8, -11, -14, -17, -20};
// The sheet's size at the default font: it only grows from there.
constexpr QSize kFirstSize(425, 352);
// Three rows: what the table keeps when the screen is too low for all of them.
constexpr int kLeastTableHeight = 150;

}  // namespace

// Builds no widgets here: titles and row sets come from pure virtual methods, which cannot be
// reached until the subclass is constructed. initWithList does that work afterwards.
QXAdapterSheet::QXAdapterSheet(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(t("Bluetooth Connections"));
}

QXAdapterSheet::~QXAdapterSheet() {
    // The timer's callback captures this, so it must not fire once the sheet is gone.
    if (connectionTimer_)
        connectionTimer_->invalidate();
}

// The key must be one of those in the table: at() throws std::out_of_range for any other. The
// table holds the untranslated texts and the lookup translates on each call.
QString QXAdapterSheet::tooltip(const char* which) const {
    static const std::map<std::string, const char*> tips{
        {"reconnect",
         "Reconnect your Bluetooth device to the Orvik Bluetooth adapter.Ensure the Bluetooth device is switch on and "
         "within the range."},
        {"disconnect", "Disconnect your Bluetooth device from your Orvik Bluetooth adapter."},
        {"search",
         "Search now for any available Bluetooth devices.Ensure the Bluetooth device is switch on, and within range "
         "and ready to connect.Refer to the device manual if needed."},
        {"automatic",
         "When the Orvik Bluettoth adapter is plugged into the computer it will attempt to connect with the last "
         "connected "
         "Bluetooth device.If it cannot connect,it will automatically search for new Bluetooth devices to connect "
         "to."},
        {"reset", "Reset all settings to factory-default and clear the list of paired devices"}};
    return t(tips.at(which));
}

// Call once, after construction, since it installs the sheet's layout. The serial number is looked
// up from the location before setupInitialView, because the headset queries made there pass it
// along and adapterStateChange later recognises the adapter by it.
void QXAdapterSheet::initWithList(const QString& name, const QString& productId, quint64 locationId) {
    qxDevice_ = QXDevice(name, productId, locationId);
    qxDevice_.serialNumber = QXUtilities::getCorvaneSrNumber(locationId);
    trace(QStringLiteral("initWithList : serial number %1\n").arg(qxDevice_.serialNumber));
    pairedDevicesArray_.clear();
    setupInitialView();
}

// Creates the widgets, then reads the connected headset and shows the first row set. The order
// matters: the table and Close must exist before the layout takes them, and the flags must be
// reset before customiseLinkView reads them.
void QXAdapterSheet::setupInitialView() {
    // Top to bottom: the title, the description, the adapter with its picture, the table of links, Close on the
    // right at the foot.
    auto* title = new QLabel(t("Bluetooth Connections"), this);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    title->setFont(bold);
    auto* description = new QLabel(
        t("An Orvik Bluetooth adapter is a plug-and-play USB adapter that connects your Bluetooth device with your "
          "computer."),
        this);
    description->setWordWrap(true);
    auto* image = new QLabel(this);
    image->setFixedSize(20, 20);
    image->setAccessibleName(adapterTitle());
    // Without the picture the label stays empty but keeps its 20 by 20 place and its accessible
    // name.
    if (const auto dongle = orvik::Bundle::forProgram(pane::kPaneProgram).resource("Dongle", "png"))
        image->setPixmap(QPixmap(QString::fromStdString(dongle->string())).scaled(20, 20, Qt::KeepAspectRatio));
    linkDeviceText_ = new QLabel(adapterTitle(), this);
    linkDeviceText_->setObjectName(QStringLiteral("linkDeviceText"));
    QFont adapterFont = linkDeviceText_->font();
    adapterFont.setBold(true);
    linkDeviceText_->setFont(adapterFont);

    // Also creates the Close button, which is fetched below by its object name; renaming it in one
    // place only would hand the layout a null widget.
    setupLinkTableView();
    auto* adapter = new QHBoxLayout;
    adapter->addWidget(image);
    adapter->addWidget(linkDeviceText_, 1);
    auto* foot = new QHBoxLayout;
    foot->addStretch(1);
    foot->addWidget(findChild<QPushButton*>(QStringLiteral("closeButton")));
    auto* sheet = new QVBoxLayout(this);
    sheet->addWidget(title, 0, Qt::AlignHCenter);
    sheet->addWidget(description);
    sheet->addLayout(adapter);
    // A sheet higher than its rows keeps the room under the table, not as an empty band in it.
    sheet->addWidget(linkTableView_);
    sheet->addStretch(1);
    sheet->addLayout(foot);
    getConnectedHSName();
    isResetClicked_ = false;
    isDeviceDisconnected_ = false;
    pairedDevicesHeight_ = 0;
    pairedDevicePosition_ = 0;
    // A search holds the whole sheet, Close included, until it ends.
    progressIndicator_ = new orvik::ProgressOverlay(this, t("Searching for headsets"));
    // The name was just read by getConnectedHSName: empty gives 0, LinkDeviceFirstConnection, and
    // a name gives 1, LinkConnectedWithOneDevice.
    currentState_ = connectedDeviceName_.isEmpty() ? 0 : 1;
    customiseLinkView(currentState_);
}

// Creates the table empty and hidden; showRowSet fills and shows it. The titles set here are
// replaced by the subclass's rowSet before a row is built.
void QXAdapterSheet::setupLinkTableView() {
    tableData_ = {t("Connected to "), t("Paired devices"), t("Search for new Bluetooth device"), t("Automatic search"),
                  t("Reset Orvik Bluetooth device")};
    linkTableView_ = new QTableWidget(this);
    linkTableView_->setObjectName(QStringLiteral("linkTableView"));
    linkTableView_->setColumnCount(1);
    linkTableView_->horizontalHeader()->setStretchLastSection(true);
    // With no horizontal scroll bar, anything wider than the table would be cut off, which is why
    // reloadTable sets a minimum width from the widest row.
    linkTableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    linkTableView_->horizontalHeader()->hide();
    linkTableView_->verticalHeader()->hide();
    linkTableView_->setSelectionMode(QAbstractItemView::NoSelection);
    linkTableView_->setStyleSheet(QStringLiteral("QTableWidget { background: rgb(219, 219, 219); }"));
    // The rows' buttons and switch, reached by a screen reader in their cells and by Tab after the table.
    linkTableView_->setTabKeyNavigation(false);
    linkTableView_->setAccessibleName(adapterTitle());
    orvik::cells::expose(linkTableView_);
    linkTableView_->hide();
    auto* close = new QPushButton(t("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setToolTip(t("Close Bluetooth Connections"));
    connect(close, &QPushButton::clicked, this, &QXAdapterSheet::closeButton);
}

// Clears the name first, so no answer and no connected headset both leave it empty, which callers
// read as "not connected". When several headsets are connected, the first one is used.
void QXAdapterSheet::getConnectedHSName() {
    connectedDeviceName_.clear();
    const auto headsets = QXUtilities::getHeadsetInfo(qxDevice_.productID, qxDevice_.lid, qxDevice_.serialNumber);
    if (!headsets)
        return;
    const auto connected = PairedDevices::connectedFromHistory(*headsets);
    if (!connected.empty())
        connectedDeviceName_ = connected.front().deviceName;
    trace(QStringLiteral("getConnectedHSName : %1 connected, %2\n").arg(connected.size()).arg(connectedDeviceName_));
}

// Replaces the cached history. No answer gives an empty list, the same as an adapter without
// history, and so selects the row set for an empty history.
void QXAdapterSheet::getCachedHeadsetInfo() {
    const auto headsets = QXUtilities::getHeadsetInfo(qxDevice_.productID, qxDevice_.lid, qxDevice_.serialNumber);
    pairedDevicesArray_ = headsets ? PairedDevices::fromHistory(*headsets) : std::vector<PairedDevices>{};
    // rowHeight and kPositions cover one to eight entries, so a longer history is cut to its first
    // eight.
    if (pairedDevicesArray_.size() > 8)
        pairedDevicesArray_.resize(8);
    trace(QStringLiteral("getCachedHeadsetInfo : %1 entries\n").arg(pairedDevicesArray_.size()));
}

// Rereads what the rows depend on, then rebuilds them. The history, the automatic search value and
// the subclass's lists must all be in place before showRowSet, which builds the rows from them at
// once.
void QXAdapterSheet::customiseLinkView(int state) {
    trace(QStringLiteral("customiseLinkView : %1\n").arg(state));
    switch (state) {
        case LinkDeviceFirstConnection:
        case LinkConnectedWithOneDevice:
            // After a reset the list emptied by resetButton is kept as it is instead of being read
            // again, until a headset connects and clears the flag. With a headset connected the
            // history is read regardless of the flag.
            if (state == LinkConnectedWithOneDevice || !isResetClicked_)
                getCachedHeadsetInfo();
            autoPairingSwitchVal_ =
                statusDo_.readAutoPairingValue(qxDevice_.productID, static_cast<qint64>(qxDevice_.lid));
            trace(QStringLiteral("getAutoPairingSwitchValue : %1\n")
                      .arg(autoPairingSwitchVal_ ? QString::number(*autoPairingSwitchVal_)
                                                 : QStringLiteral("no answer")));
            readAdapterLists();
            showRowSet(state == LinkConnectedWithOneDevice);
            break;
        case LinkDeviceUnplugged:
            done(kClosed);
            break;
        default:
            break;
    }
}

// Sets the identifier and the titles before reloadTable, because rowKind works out what each row
// is from both of them.
void QXAdapterSheet::showRowSet(bool headsetConnected) {
    identifier_ = headsetConnected ? QStringLiteral("HeadsetConnected") : QStringLiteral("LinkAttached");
    tableData_ = rowSet(headsetConnected, pairedDevicesArray_.empty());
    linkTableView_->show();
    reloadTable();
}

// The kind is not stored but computed from the identifier and whether the history is empty.
// pairedDevicesArray_ must therefore not go from empty to filled, or back, without tableData_
// being renewed, or titles and kinds would no longer line up.
QXAdapterSheet::RowKind QXAdapterSheet::rowKind(int row) const {
    if (row < 0 || row >= tableData_.size())
        return RowKind::none;
    return kindAt(identifier_ == QLatin1String("HeadsetConnected"), pairedDevicesArray_.empty(), row);
}

// Rebuilds every row from the current state, then fits the table and the sheet to the result. The
// number of rows may change between row sets, so it is set anew each time.
void QXAdapterSheet::reloadTable() {
    linkTableView_->clearContents();
    linkTableView_->setRowCount(static_cast<int>(tableData_.size()));
    int widest = 0;
    for (int row = 0; row < linkTableView_->rowCount(); ++row) {
        QWidget* view = buildRow(row);
        // rowHeight gives the nominal height; a wrapped title or a larger font can make the view
        // ask for more, and the larger of the two wins.
        linkTableView_->setRowHeight(row, std::max(rowHeight(row), view->sizeHint().height()));
        placeRow(row, view);
        // The table is at least as wide as its widest row needs.
        widest = std::max(widest, view->minimumSizeHint().width());
    }
    // Room for the vertical scroll bar is always included, so that when fitTableToRows makes the
    // table scroll, the bar does not cover the rows' controls.
    linkTableView_->setMinimumWidth(widest + 2 * linkTableView_->frameWidth() +
                                    linkTableView_->verticalScrollBar()->sizeHint().width());
    fitTableToRows();
}

void QXAdapterSheet::fitTableToRows() {
    int rows = 2 * linkTableView_->frameWidth();
    for (int row = 0; row < linkTableView_->rowCount(); ++row)
        rows += linkTableView_->rowHeight(row);
    // Equal minimum and maximum pin the table to its rows: heights of 50, 70, 50, 50 and 50 with a
    // frame of 1 give 272. This must come before leastSheetSize, which asks the layout and so
    // counts the table's minimum.
    linkTableView_->setMinimumHeight(rows);
    linkTableView_->setMaximumHeight(rows);
    QSize least = leastSheetSize();
    // Beyond what the screen can show the table gives up rows and scrolls; the window's frame counts once
    // it has one.
    if (const QScreen* shown = screen()) {
        // The part of the screen left for the content: with 800 available and a title bar of 28,
        // room is 772. Before the window has a frame both heights are equal and nothing is taken
        // off.
        const int room = shown->availableGeometry().height() - (frameGeometry().height() - height());
        if (least.height() > room) {
            // Only the minimum is lowered, by the excess: a table of 272 in a sheet needing 600
            // where 500 fit may shrink to 172. The maximum stays at 272, so a higher sheet shows
            // all rows again. The minimum does not go below kLeastTableHeight.
            linkTableView_->setMinimumHeight(std::max(kLeastTableHeight, rows - (least.height() - room)));
            least = leastSheetSize();
        }
    }
    setMinimumSize(least);
}

QSize QXAdapterSheet::leastSheetSize() const {
    // The layout's own minimum counts each wrapped text at its widest, the description as one line, so at a
    // larger font the sheet came out lower than its content and the table was laid over Close: the height is
    // the one the wrapped texts need at the narrowest the sheet may be.
    const QLayout* content = layout();
    // The width is settled first, because the height of wrapped text depends on it. For example, a
    // minimum of 425 by 352 whose texts need 410 at that width becomes 425 by 410.
    const QSize least = content->totalMinimumSize().expandedTo(kFirstSize);
    return {least.width(), std::max(least.height(), content->minimumHeightForWidth(least.width()))};
}

void QXAdapterSheet::placeRow(int row, QWidget* view) {
    // The view has to be in its cell before nameRow is called, since that call is given only the
    // table and the row number.
    orvik::cells::place(linkTableView_, row, 0, view);
    orvik::cells::nameRow(linkTableView_, row);
}

// Null before the table has been created, and for a row that holds no widget.
QWidget* QXAdapterSheet::rowView(int row) const {
    return linkTableView_ ? linkTableView_->cellWidget(row, 0) : nullptr;
}

// Also updates pairedDevicesHeight_, which the history row reads while it is built; buildRow calls
// this first for that reason. With an empty history, or for a row other than 1, the members keep
// their last values.
int QXAdapterSheet::rowHeight(int row) {
    const int n = static_cast<int>(pairedDevicesArray_.size());
    if (row == 1 && n >= 1 && n <= 8) {
        // Ten more for each entry after the first: three entries give an extra height of 20,
        // position -5 and a row of 70.
        pairedDevicesHeight_ = 10 * (n - 1);
        pairedDevicePosition_ = kPositions[n - 1];
        return 50 + pairedDevicesHeight_;
    }
    return 50;
}

// A null tip leaves the title's tool tip as it is, while an empty but non-null one would clear it.
// The connected row passes null and sets its own tip afterwards.
void QXAdapterSheet::setTitle(QLabel* title, int, const QString& tip) {
    if (!tip.isNull())
        title->setToolTip(tip);
}

// The button becomes a direct child of the row's view, which is how buildRow finds it and lays it
// out; the order of the calls is the order on screen.
QPushButton* QXAdapterSheet::addButton(QWidget* view, const QString& title, int, const QString& tip) {
    auto* button = new QPushButton(title, view);
    button->setToolTip(tip);
    return button;
}

// Makes a row's view with its title, lets the subclass build the controls or falls back to
// buildSharedRow, then lays out what they added. The view has no parent until placeRow puts it
// into the table.
QWidget* QXAdapterSheet::buildRow(int row) {
    trace(QStringLiteral("tableView viewForTableColumn : %1\n").arg(identifier_), 6);
    auto* view = new QWidget;
    view->resize(400, rowHeight(row));
    auto* title = new QLabel(view);
    title->setObjectName(QStringLiteral("rowTitle"));
    // Titles can contain device names, which come from outside; as plain text any markup in them
    // is shown literally.
    title->setTextFormat(Qt::PlainText);
    title->setText(tableData_.value(row));
    title->setWordWrap(true);
    title->setMinimumWidth(120);
    const RowKind kind = rowKind(row);
    if (!buildOwnRow(kind, row, view, title))
        buildSharedRow(kind, row, view, title);
    // The title on the left, the row's controls on the right in the order they were made.
    auto* line = new QHBoxLayout(view);
    line->setContentsMargins(5, 4, 10, 4);
    line->addWidget(title, 1);
    // Only direct children count: the inner widgets of a text box or combo box belong to that
    // control and must not be laid out separately. A control added with another parent would be
    // missing from the row.
    for (QWidget* control : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (control != title)
            line->addWidget(control);
    return view;
}

// The base has no rows of its own, so each kind goes to buildSharedRow unless a subclass returns
// true.
bool QXAdapterSheet::buildOwnRow(RowKind, int, QWidget*, QLabel*) {
    return false;
}

// Adds the controls for one kind and completes the title. Object names are set so that the
// controls can be found from outside, and clicks go to the sheet's own methods. A kind without a
// case keeps its bare title.
void QXAdapterSheet::buildSharedRow(RowKind kind, int, QWidget* view, QLabel* title) {
    switch (kind) {
        case RowKind::notConnected: {
            setTitle(title, 4, tooltip("reconnect"));
            // The first history entry stands for the headset that Reconnect is about; without a
            // name the title from the row set stays.
            if (!pairedDevicesArray_.empty() && !pairedDevicesArray_.front().deviceName.isEmpty())
                title->setText(
                    QStringLiteral("%1 (%2)").arg(t("Not Connected"), pairedDevicesArray_.front().deviceName));
            auto* button = addButton(view, t("Reconnect"), 5, tooltip("reconnect"));
            button->setObjectName(QStringLiteral("reconnectButton"));
            connect(button, &QPushButton::clicked, this, [this] { disconnectButton(1); });
            break;
        }
        case RowKind::connected: {
            setTitle(title, 4, QString());
            trace(QStringLiteral("connected name : %1\n").arg(connectedDeviceName_));
            // The tag is fixed when the row is built and captured by the click handler, so the
            // button does what its label says even if isDeviceDisconnected_ changes before the row
            // is rebuilt.
            const int tag = isDeviceDisconnected_ ? 1 : 0;
            if (!isDeviceDisconnected_) {
                title->setText(title->text() + connectedDeviceName_);
                QFont bold = title->font();
                bold.setBold(true);
                title->setFont(bold);
                title->setToolTip(tooltip("disconnect"));
            } else {
                // connectedDeviceName_ is kept when the headset goes, so the row can still name
                // it.
                title->setText(QStringLiteral("%1 (%2)").arg(t("Not Connected"), connectedDeviceName_));
                title->setToolTip(tooltip("reconnect"));
            }
            auto* button = addButton(view, isDeviceDisconnected_ ? t("Reconnect") : t("Disconnect"), 5,
                                     tooltip(isDeviceDisconnected_ ? "reconnect" : "disconnect"));
            button->setObjectName(isDeviceDisconnected_ ? QStringLiteral("reconnectButton")
                                                        : QStringLiteral("disconnectButton"));
            connect(button, &QPushButton::clicked, this, [this, tag] { disconnectButton(tag); });
            break;
        }
        case RowKind::history: {
            setTitle(title, pairedDevicesHeight_ + 10, QString());
            auto* text = new QTextEdit(view);
            text->setObjectName(QStringLiteral("historyText"));
            text->setAccessibleName(t("Paired devices"));
            text->setReadOnly(true);
            text->setFrameStyle(0);
            text->setAlignment(Qt::AlignRight);
            text->setPlainText(formatPairedDevices(pairedDevicesArray_));
            text->setFixedWidth(180);
            // Every name shows without scrolling, also where a larger desktop font needs more room than the
            // row's own height.
            text->document()->setTextWidth(text->width() - 2 * text->frameWidth());
            // The height of the text as wrapped at the fixed width, rounded up. With three entries
            // the usual height is 20 + 40 = 60; if the text needs 76, the box becomes 76 and
            // reloadTable raises the row to match.
            const int needed = static_cast<int>(std::ceil(text->document()->size().height())) + 2 * text->frameWidth();
            text->setFixedHeight(std::max(pairedDevicesHeight_ + 40, needed));
            break;
        }
        case RowKind::search: {
            if (!pairedDevicesArray_.empty())
                setTitle(title, 4, tooltip("search"));
            else
                title->setToolTip(tooltip("search"));
            auto* button = addButton(view, t("Start"), 5, tooltip("search"));
            button->setObjectName(QStringLiteral("startButton"));
            connect(button, &QPushButton::clicked, this, &QXAdapterSheet::startSearch);
            break;
        }
        case RowKind::automatic: {
            title->setToolTip(tooltip("automatic"));
            auto* toggle = new orvik::OnOffSwitch(view);
            toggle->setObjectName(QStringLiteral("autoSearchSwitch"));
            toggle->setToolTip(tooltip("automatic"));
            // Read out as its row's title says it, as the pane's own switches are.
            title->setBuddy(toggle);
            toggle->setAccessibleName(title->text());
            // The value just read goes back to the adapter; nothing when there was no answer or no 0/1.
            if (autoPairingSwitchVal_ && (*autoPairingSwitchVal_ == 0 || *autoPairingSwitchVal_ == 1)) {
                toggle->setChecked(*autoPairingSwitchVal_ == 1);
                trace(QStringLiteral("setAutoPairing : %1\n").arg(*autoPairingSwitchVal_));
                statusDo_.enableAutoPairing(qxDevice_.productID, static_cast<qint64>(qxDevice_.lid),
                                            *autoPairingSwitchVal_);
            }
            // clicked comes from the user and not from setChecked, so setting the value above does
            // not send the command a second time.
            connect(toggle, &QAbstractButton::clicked, this, [this](bool on) { autoSearchSwitchAction(on); });
            break;
        }
        case RowKind::reset: {
            setTitle(title, 4, tooltip("reset"));
            auto* button = addButton(view, t("Reset Now"), 1, tooltip("reset"));
            button->setObjectName(QStringLiteral("resetButton"));
            connect(button, &QPushButton::clicked, this, &QXAdapterSheet::resetButton);
            break;
        }
        default:
            break;
    }
}

// Every name ends with a newline, the last one too, so the text has one empty line more than it
// has devices.
QString QXAdapterSheet::formatPairedDevices(const std::vector<PairedDevices>& history) {
    QString text;
    for (const PairedDevices& device : history)
        text += device.deviceName + QLatin1Char('\n');
    return text;
}

void QXAdapterSheet::closeButton() {
    done(kClosed);
}

void QXAdapterSheet::autoSearchSwitchAction(bool on) {
    const std::uint8_t value = on ? 1 : 0;
    trace(QStringLiteral("setAutoPairing : %1\n").arg(value));
    statusDo_.enableAutoPairing(qxDevice_.productID, static_cast<qint64>(qxDevice_.lid), value);
}

// Tag 0 disconnects, 1 reconnects, and other values do nothing. The row is not rebuilt here: it
// changes when the headset's push reaches headsetStateChange.
void QXAdapterSheet::disconnectButton(int tag) {
    const auto lid = static_cast<qint64>(qxDevice_.lid);
    if (tag == 0) {
        trace(QStringLiteral("disconnectButton : disconnect\n"));
        isDeviceDisconnected_ = true;
        statusDo_.bluetoothDisconnect(qxDevice_.productID, lid);
    } else if (tag == 1) {
        trace(QStringLiteral("disconnectButton : reconnect\n"));
        isDeviceDisconnected_ = false;
        statusDo_.bluetoothConnect(qxDevice_.productID, lid);
    }
}

// Puts the adapter into pairing mode and covers the sheet until the timer runs out or stopSearch
// is called. How long that takes is the subclass's choice through searchSeconds.
void QXAdapterSheet::startSearch() {
    statusDo_.setInPairingMode(qxDevice_.productID, static_cast<qint64>(qxDevice_.lid));
    // A timer left from an earlier search would otherwise end the new one too early.
    if (connectionTimer_)
        connectionTimer_->invalidate();
    connectionTimer_ =
        orvik::time::MainLoopTimer::start(std::chrono::seconds(searchSeconds()), false, [this] { checkTimerFlag(); });
    progressIndicator_->showOverlay();
}

// Can be called when no search is running, as the pushes do; it then only hides the overlay. The
// overlay itself must exist, so initWithList comes first.
void QXAdapterSheet::stopSearch() {
    if (connectionTimer_) {
        connectionTimer_->invalidate();
        connectionTimer_.reset();
    }
    progressIndicator_->hideOverlay();
}

bool QXAdapterSheet::isSearching() const {
    return progressIndicator_ && progressIndicator_->isShown();
}

bool QXAdapterSheet::timerRunning() const {
    return connectionTimer_ && connectionTimer_->isValid();
}

// The search is stopped before the hook runs, so a subclass that rebuilds its rows there does so
// with the overlay hidden and no timer left.
void QXAdapterSheet::checkTimerFlag() {
    stopSearch();
    trace(QStringLiteral("checkTimerFlag : the search timed out\n"));
    afterSearchTimeout();
}

// Clears the adapter's own pairing list and the stored history, then shows the sheet as for an
// adapter without history. The flag and the emptied array must come before customiseLinkView: the
// flag keeps it from reading the history back, and the empty array selects the row set.
void QXAdapterSheet::resetButton() {
    statusDo_.clearPairingList(qxDevice_.productID, static_cast<qint64>(qxDevice_.lid));
    QXUtilities::clearCorvaneInfo(qxDevice_.name, qxDevice_.productID, qxDevice_.lid, qxDevice_.serialNumber);
    isResetClicked_ = true;
    afterReset();
    pairedDevicesArray_.clear();
    customiseLinkView(LinkDeviceFirstConnection);
}

void QXAdapterSheet::adapterStateChange(const QString& productId, quint64 locationId, int state) {
    trace(QStringLiteral("adapterStateChange : %1 %2 %3\n").arg(productId).arg(locationId).arg(qxDevice_.serialNumber));
    // Pushes about an adapter with another serial number are ignored. A removal must also match
    // product and location before it closes the sheet.
    if (!QXUtilities::isItTheSameCorvane(qxDevice_.serialNumber))
        return;
    if (state == 1) {
        if (productId != qxDevice_.productID || locationId != qxDevice_.lid)
            return;
        // Ends the search before the dialog closes, so the timeout does not run on a closed sheet.
        stopSearch();
        customiseLinkView(LinkDeviceUnplugged);
    } else if (state == 0) {
        linkTableView_->show();
        // The headset may have changed while the adapter was away, so its name is read again
        // before the state is chosen.
        getConnectedHSName();
        currentState_ = connectedDeviceName_.isEmpty() ? 0 : 1;
        customiseLinkView(currentState_);
    }
}

// A connection rebuilds all rows; a loss rebuilds only row 0 where that is enough. The name is
// kept after a loss, both for the row's text and so that a repeated notice still matches.
void QXAdapterSheet::headsetStateChange(const QString& name, const QString&, int state, quint64 locationId,
                                        const QString&) {
    // Headsets of another adapter are that adapter's business.
    if (locationId != qxDevice_.lid) {
        trace(QStringLiteral("headsetStateChange : %1 is behind another adapter\n").arg(name));
        return;
    }
    if (state == 0) {
        connectedDeviceName_ = name;
        isDeviceDisconnected_ = false;
        // A new connection ends the state after a reset: the history may be read again, and a
        // later loss is shown in the rows.
        isResetClicked_ = false;
        if (headsetEndsSearch())
            stopSearch();
        customiseLinkView(LinkConnectedWithOneDevice);
    } else if (state == 1) {
        if (name != connectedDeviceName_) {
            trace(QStringLiteral("headsetStateChange : %1 was not the connected headset\n").arg(name));
            return;
        }
        isDeviceDisconnected_ = true;
        if (!isResetClicked_) {
            // Row 0 shows the headset gone, with Reconnect. A sheet that showed the adapter alone gains the
            // rows of a connected headset: those are built too, not left as empty lines.
            const QString shown = identifier_;
            const auto rows = tableData_;
            identifier_ = QStringLiteral("HeadsetConnected");
            tableData_ = rowSet(true, pairedDevicesArray_.empty());
            // With the same row set only row 0 has changed, and the other rows keep their widgets
            // and whatever the user has chosen in them.
            if (identifier_ == shown && tableData_ == rows)
                placeRow(0, buildRow(0));
            else
                reloadTable();
        }
    }
}
