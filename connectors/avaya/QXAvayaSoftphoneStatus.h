#pragma once
// The softphone status an Avaya link keeps and tells the device service, with the installed application's
// word on whether the softphone runs: the same bookkeeping for the Equinox and the one-X link, each of which
// derives from this with its softphone's name and its application's look-up.
//
// Main thread only, as the links are. Telling the device service never fails here (the status client
// traces what does not arrive).
//
//     class QXAvayaInterface : public ::QXAvayaInterface, public QXAvayaSoftphoneStatus { ... };
//     QXAvayaInterface::QXAvayaInterface() : QXAvayaSoftphoneStatus(kName, [] { return lookUp(); }) {}

#include "QXStatusRecords.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

class QXAvayaSoftphoneStatus {
public:
    // The status, asked of the installed application while none is known yet.
    QXStatusSoftphone getSoftphoneStatus();
    // Keeps the status and tells the device service.
    void updateAvayaStatus(std::int32_t status);
    std::int32_t spStatus() const { return softphoneStatus; }
    // Where the softphone's running state comes from (the installed application by default).
    void setUtilityStatusSource(std::function<std::int32_t()> source) { utility = std::move(source); }

protected:
    QXAvayaSoftphoneStatus(QString name, std::function<std::int32_t()> utility);
    ~QXAvayaSoftphoneStatus() = default;
    QXAvayaSoftphoneStatus(const QXAvayaSoftphoneStatus&) = delete;
    QXAvayaSoftphoneStatus& operator=(const QXAvayaSoftphoneStatus&) = delete;

    std::int32_t utilityStatus() const { return utility(); }
    // At start-up, once the link has tried to reach the softphone: a softphone that does not run says why
    // (not installed, too old, not running); one that runs keeps what the link found. Told either way.
    void tellStartUpStatus();
    // The status tick's common part: a softphone found running after not running (or nothing known) is
    // told as running; one that does not run is told when that changed. Returns the application's word.
    std::int32_t followUtilityStatus();
    // The status tick's trace line, given only when the status differs from the one it last gave: an idle
    // link looks every few seconds and would write the same line all day.
    std::optional<QString> statusLineOnChange();

    // The verdict on the softphone's selected audio devices (speaker and microphone; none where it named
    // none): 0 not ours, 1 they differ, 9 ready. A pair counts as ready while the softphone cannot be asked
    // (`checkable` false); the system's built-in pair is not ours. `ours` tells whether a name is one of our
    // devices; `trace` writes the link's trace lines.
    static std::int32_t audioVerdict(const std::optional<QString>& speaker, const std::optional<QString>& microphone,
                                     bool checkable, const std::pair<QString, QString>& builtIn,
                                     const std::function<bool(const QString&)>& ours,
                                     const std::function<void(const QString&)>& trace);

    std::int32_t softphoneStatus = QXSoftphoneNotKnownYet;

private:
    QString name;
    std::function<std::int32_t()> utility;
    std::optional<std::int32_t> statusTraced;
};
