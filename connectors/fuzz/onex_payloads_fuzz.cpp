// What the one-X softphone hands over: the bytes are read as JSON into the values the bus delivers
// (lists, dictionaries, texts, numbers) and handed to the readers of the selected-device list, the call
// list (through the call manager's merge) and a notification's userInfo.
#include "QXAvayaCallManager.h"
#include "onex_payloads.h"

#include <QJsonDocument>
#include <QVariant>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const QVariant value = document.toVariant();
    (void)onex::audioDeviceNames(value);
    const QVariantMap info = value.toMap();
    (void)onex::callIdOf(info);
    (void)onex::callerIdOf(info);
    if (const auto calls = onex::callList(value)) {
        static QXAvayaCallManager* manager = QXAvayaCallManager::install(QXAvayaCallManager::Form::OneX);
        manager->SCM_parseCallState(calls);
        manager->fromSoftphoneLoggedOff();
    }
    return 0;
}
