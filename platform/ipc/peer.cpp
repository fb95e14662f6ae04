#include "platform/ipc/peer.h"

#include "platform/ipc/names.h"
#include "platform/ipc/session_bus.h"
#include "platform/ipc/values.h"
#include "platform/logging/logging.h"

#include <spdlog/spdlog.h>
#include <QDBusConnection>
#include <QDBusMessage>

namespace orvik::ipc {

namespace {

Reply noAnswer(const Peer& peer, const QString& selector, const QString& error) {
    logging::get("ipc")->warn("no answer from {} to {} ({})", peer.service().toStdString(), selector.toStdString(),
                              error.toStdString());
    return Reply{false, {}, error};
}

QDBusMessage makeCall(const Peer& peer, const QString& selector, const QVariantList& arguments) {
    auto message = QDBusMessage::createMethodCall(busName(peer.service()), QString::fromLatin1(kObjectPath),
                                                  interfaceName(peer.protocol()), memberName(selector));
    // Our programs are started by the suite, never by the bus on demand.
    message.setAutoStartService(false);
    QVariantList wire;
    wire.reserve(arguments.size());
    for (const auto& argument : arguments)
        wire.push_back(toWire(argument));
    message.setArguments(wire);
    return message;
}

}  // namespace

Peer::Peer(QString service, QString protocol) : service_(std::move(service)), protocol_(std::move(protocol)) {}

Reply Peer::call(const QString& selector, const QVariantList& arguments, std::chrono::milliseconds timeout) const {
    if (arguments.size() != argumentCount(selector))
        return noAnswer(*this, selector, QStringLiteral("wrong number of arguments"));
    auto bus = sessionBus();
    if (!bus.isConnected())
        return noAnswer(*this, selector, QStringLiteral("no session bus"));

    const auto reply =
        bus.call(makeCall(*this, selector, arguments), QDBus::BlockWithGui, static_cast<int>(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return noAnswer(*this, selector, reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
    const auto results = reply.arguments();
    if (results.isEmpty())
        return Reply{true, {}, {}};
    auto value = results.size() == 1 ? fromWire(results.front()) : std::nullopt;
    if (!value)
        return noAnswer(*this, selector, QStringLiteral("malformed reply"));
    return Reply{true, *value, {}};
}

bool Peer::send(const QString& selector, const QVariantList& arguments) const {
    if (arguments.size() != argumentCount(selector)) {
        noAnswer(*this, selector, QStringLiteral("wrong number of arguments"));
        return false;
    }
    auto bus = sessionBus();
    // A method call sent with send() carries the no-reply flag: the peer does not answer it.
    if (bus.isConnected() && bus.send(makeCall(*this, selector, arguments)))
        return true;
    noAnswer(*this, selector, QStringLiteral("could not send"));
    return false;
}

}  // namespace orvik::ipc
