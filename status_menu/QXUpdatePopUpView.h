#pragma once
// The sheet of both user interfaces, in three forms: the update list (a table of the components an
// update check returned, Close and, on request, the settings button), the single-component sheet (one
// component with its picture, message, release notes, language and region choice, "Not now" and Update
// now) and the panic-trace sheet (a device's error log with Copy, Reset and Close, opened as large as the
// log needs up to the screen's height). Frames are fixed, set in code, origin bottom left as the toolkit
// they were drawn for had it.
//
// Owned by whoever opens it (a parent widget, or deleteLater in the finished handler); GUI thread only.
// Open it with open() and end through finished(int): the return code is 1000 for Close and "Not now",
// 1001 for the settings button, and the row of an Update button (0 on the single sheet). An Update
// starts the update itself: the suite's own component opens its download page in the browser (http and
// https only), a device component starts FirmwareAssistant; failures are traced, the sheet ends anyway.
// Names from the server or a device show as plain text.
//
//     auto* sheet = QXUpdatePopUpView::initWithList(list, true, window);
//     QObject::connect(sheet, &QDialog::finished, owner, [=](int code) { sheet->deleteLater(); ... });
//     sheet->open();

#include <QDialog>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <optional>

class QTableWidget;
class QTextEdit;

class QXUpdatePopUpView : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCloseTag = 1000;  // Close, "Not now"
    static constexpr int kSettingsTag = 1001;
    static constexpr int kResetTag = 1001;  // panic-trace sheet
    static constexpr int kCopyTag = 1002;

    // The update list; a nil list shows an empty table.
    static QXUpdatePopUpView* initWithList(const std::optional<QVariantList>& list, bool willShowSettingBtn,
                                           QWidget* parent = nullptr);
    // The single-component sheet for the list's first component; none for a nil list.
    static QXUpdatePopUpView* initWithList(const std::optional<QVariantList>& list, QWidget* parent = nullptr);
    // The panic-trace sheet; none for a nil or empty dictionary.
    static QXUpdatePopUpView* initWithPanicTraceInfo(const std::optional<QVariantMap>& info, QWidget* parent = nullptr);

    // The list without the Varnok headset and BlueCore targets when it holds the Varnok base.
    static QVariantList removeVarnokTargets(const QVariantList& list);

    const QVariantList& compList() const { return compList_; }
    bool isSettingBtnRequired() const { return isSettingRequired_; }
    bool isLanguageSupported() const { return isLangSupported_; }
    bool isRegionSupported() const { return isRegSupported_; }
    // The sum of the row heights the table asked for (each row counted once).
    double heightOfTable() const { return tableHeight_; }
    const QString& panicTraceMsg() const { return panicTraceMessage_; }
    const QString& prodIdForPanicTrace() const { return productIdForPanicTrace_; }
    std::int64_t locIdForPanicTrace() const { return locationIdForPanicTrace_; }

    // The buttons' and pop-ups' actions, callable as the controls call them.
    void clickedUpdateButton(int tag);
    void alertButton(int tag);
    void didSelectLang(int row, const QString& title);
    void didSelectRegion(int row, const QString& title);
    void copyPanicTrace();
    void resetPanicTrace();

private:
    explicit QXUpdatePopUpView(QWidget* parent);
    void configureCustomizeAlert();
    void configureDeviceUpdateAlert();
    void showPanicTraceInfo(const QVariantMap& info);
    void setChoiceFlags();
    double rowHeight(int row) const;
    QWidget* cellFor(const QString& column, int row);

    QVariantList compList_;
    bool isSettingRequired_ = false;
    bool isLangSupported_ = false;
    bool isRegSupported_ = false;
    double tableHeight_ = 0;
    QString panicTraceMessage_;
    QString productIdForPanicTrace_;
    std::int64_t locationIdForPanicTrace_ = 0;
    QTableWidget* table_ = nullptr;
};
