#pragma once
// What the firmware-information reader tells its delegate (DeviceHub, FirmwareAssistant),
// and the codes it uses.

#include "QXFwuXmlModel.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <variant>

namespace QXFwuXml {

// Completion states.
inline constexpr int downloadState = 2;
inline constexpr int parseState = 5;

// Completion results.
inline constexpr int success = 0;
inline constexpr int connectionFailed = 3;
inline constexpr int notUsable = 4;  // nothing received, or a document that cannot be used
inline constexpr int certificateRefused = 5;

// Answers of the start operations.
inline constexpr int started = 0;
inline constexpr int missingArgument = 2;
inline constexpr int noConnection = 3;

}  // namespace QXFwuXml

// With a completion: the downloaded bytes (download state), the parsed document (parse
// state, success) or nothing.
using QXFwuXmlData = std::variant<std::monostate, QByteArray, QXXmlDataVectorInfo>;

// Every callback is optional. Exactly one of the two completion callbacks is used, chosen by
// the reader's manual-check flag.
class QXFwuXmlControllerDelegate {
public:
    virtual ~QXFwuXmlControllerDelegate() = default;
    virtual void QXXmlDataCompleted(int /*state*/, int /*fwuResult*/, const QXFwuXmlData& /*data*/) {}
    virtual void QXXmlDataCompletedForManualCheck(int /*state*/, int /*fwuResult*/, const QXFwuXmlData& /*data*/) {}
    // Declared for the delegates' sake; this reader does not send it.
    virtual void QXXmlDataProgressOfState(int /*state*/, double /*bytesDone*/, const QVariant& /*bytesTotal*/) {}
    // Answered by the firmware updater for the device service; this reader does not ask it.
    virtual bool isDeviceBeingUpdated(std::uint64_t /*locationId*/, const QString& /*productId*/) { return false; }
};
