#pragma once
// A service answering a method of its declared protocol: the arguments are conformed to their declared
// kinds first (a call that does not fit gets an error reply and runs no handler), the result to its kind.
// Register before or after the service takes its name; handlers run on the service's thread. An
// undeclared selector is a programming error (std::logic_error at registration).
//
//     QXServiceProtocols::answer(service, QXServiceProtocols::firmwareUpdaterDelegate(),
//         "isDeviceBeingUpdated:withProductID:", [&](const QVariantList& a) { return busy(a[0], a[1]); });
//     QXServiceProtocols::answerLater(service, QXServiceProtocols::applicationDelegate(), "getPairingList:locationId:",
//         [&](const QVariantList& a, QXServiceProtocols::LaterAnswer reply) { askConnector(a, reply); });

#include "QXServiceProtocols.h"

#include "platform/ipc/service.h"

#include <stdexcept>
#include <string>
#include <type_traits>

namespace QXServiceProtocols {

// A number nobody gave is 0, as the protocol cannot carry nil there.
inline QVariant conformedResult(const Method& method, const QVariant& result) {
    if (method.result == Kind::Void)
        return {};
    if (auto conformed = conform(method.result, result))
        return *conformed;
    return conform(method.result, 0).value_or(QVariant());
}

// The reply of a method answered later: its result is conformed to the method's kind. Copies share it.
class LaterAnswer {
public:
    LaterAnswer(const Method& method, orvik::ipc::Responder reply) : method_(&method), reply_(std::move(reply)) {}
    void operator()(const QVariant& result = {}) const { reply_.answer(conformedResult(*method_, result)); }
    // An error reply: the caller sees "failed".
    void fail(const QString& why) const { reply_.fail(why); }

private:
    const Method* method_;
    orvik::ipc::Responder reply_;
};

template <class F>
void answerLater(orvik::ipc::Service& service, const Protocol& protocol, const char* selector, F handler) {
    const Method* method = protocol.find(QString::fromLatin1(selector));
    if (!method)
        throw std::logic_error(std::string("undeclared method ") + selector);
    service.handleLater(
        protocol.name, method->selector, [method, handler](const QVariantList& received, orvik::ipc::Responder reply) {
            const auto arguments = conformArguments(*method, received);
            if (!arguments)
                throw std::invalid_argument("the arguments do not fit " + method->selector.toStdString());
            handler(*arguments, LaterAnswer(*method, std::move(reply)));
        });
}

template <class F>
void answer(orvik::ipc::Service& service, const Protocol& protocol, const char* selector, F handler) {
    const Method* method = protocol.find(QString::fromLatin1(selector));
    if (!method)
        throw std::logic_error(std::string("undeclared method ") + selector);
    service.handle(protocol.name, method->selector, [method, handler](const QVariantList& received) -> QVariant {
        const auto arguments = conformArguments(*method, received);
        if (!arguments)
            throw std::invalid_argument("the arguments do not fit " + method->selector.toStdString());
        QVariant result;
        if constexpr (std::is_void_v<std::invoke_result_t<F&, const QVariantList&>>)
            handler(*arguments);
        else
            result = handler(*arguments);
        return conformedResult(*method, result);
    });
}

}  // namespace QXServiceProtocols
