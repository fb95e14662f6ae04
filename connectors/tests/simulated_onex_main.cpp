// Avaya one-X Communicator's headset interface as OneXBridge relies on it, a test program of its own:
// it owns "ASCHeadSetConnection", answers the eleven methods of "AvayaHeadSetInterface" from a script,
// records them, and posts the twelve notifications. The test drives it through the protocol
// "SimulatedOneXControl" of the same name: set the script, read the record, post, unregister, die (now or
// in the next call, unanswered), hang in the next call, or post in the next call before its answer leaves
// (as the softphone does when a command ends a call).

#include "platform/ipc/notifications.h"
#include "platform/ipc/service.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    auto service = std::make_unique<orvik::ipc::Service>(QStringLiteral("ASCHeadSetConnection"));
    QStringList record;
    bool registered = true;
    QVariantList calls;
    QVariantList audioDevices;
    int hangMs = 0;
    bool dieInNextCall = false;
    std::optional<std::pair<QString, QVariantMap>> postInNextCall;

    const QString kHeadset = QStringLiteral("AvayaHeadSetInterface");
    const auto answer = [&](const QString& selector, QVariant result) {
        service->handle(kHeadset, selector, [&, selector, result](const QVariantList& arguments) -> QVariant {
            if (dieInNextCall)
                std::_Exit(9);
            if (hangMs > 0)
                QThread::msleep(static_cast<unsigned long>(std::exchange(hangMs, 0)));
            if (const auto posted = std::exchange(postInNextCall, std::nullopt))
                orvik::ipc::post(posted->first, {}, posted->second);
            QStringList line{selector};
            for (const QVariant& argument : arguments)
                line << argument.toString();
            record << line.join(QLatin1Char(' '));
            if (selector == QLatin1String("isAvayaOneXRegistered"))
                return registered;
            if (selector == QLatin1String("findActiveCallIds"))
                return calls;
            if (selector == QLatin1String("selectedAudioDevices"))
                return audioDevices;
            return result;
        });
    };
    for (const char* selector : {"isAvayaOneXRegistered", "registerConnection", "selectedAudioDevices",
                                 "findActiveCallIds", "answerCallWithAudio:", "endCallWithId:", "muteCallWithId:",
                                 "unMuteCallWithId:", "holdCallWithId:", "resumeCallWithId:", "makeAudioCall:"})
        answer(QString::fromLatin1(selector), QVariant());

    const QString kControl = QStringLiteral("SimulatedOneXControl");
    service->handle(kControl, QStringLiteral("record"), [&](const QVariantList&) -> QVariant { return record; });
    service->handle(kControl, QStringLiteral("clearRecord"), [&](const QVariantList&) { record.clear(); });
    service->handle(kControl, QStringLiteral("setRegistered:"),
                    [&](const QVariantList& a) { registered = a.value(0).toBool(); });
    service->handle(kControl, QStringLiteral("setCalls:"), [&](const QVariantList& a) { calls = a.value(0).toList(); });
    service->handle(kControl, QStringLiteral("setAudioDevices:"),
                    [&](const QVariantList& a) { audioDevices = a.value(0).toList(); });
    service->handle(kControl, QStringLiteral("post:userInfo:"),
                    [&](const QVariantList& a) { orvik::ipc::post(a.value(0).toString(), {}, a.value(1).toMap()); });
    service->handle(kControl, QStringLiteral("postInNextCall:userInfo:"),
                    [&](const QVariantList& a) { postInNextCall.emplace(a.value(0).toString(), a.value(1).toMap()); });
    service->handle(kControl, QStringLiteral("hangNextCall:"),
                    [&](const QVariantList& a) { hangMs = a.value(0).toInt(); });
    // After the answer has left: the name goes, or the whole program.
    service->handle(kControl, QStringLiteral("unregister"),
                    [&](const QVariantList&) { QTimer::singleShot(0, [&] { service.reset(); }); });
    service->handle(kControl, QStringLiteral("dieInNextCall"), [&](const QVariantList&) { dieInNextCall = true; });
    service->handle(kControl, QStringLiteral("die"),
                    [&](const QVariantList&) { QTimer::singleShot(0, [] { std::_Exit(9); }); });
    if (!service->registerName())
        return 2;
    return application.exec();
}
