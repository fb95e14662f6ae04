#pragma once
// A service answering a method of its declared protocol: the arguments are conformed to their declared
// kinds first (a call that does not fit gets an error reply and runs no handler), the result to its kind.
// Register before or after the service takes its name; handlers run on the service's thread. An
// undeclared selector is a programming error (std::logic_error at registration).
//
//     QXServiceProtocols::answer(service, QXServiceProtocols::firmwareUpdaterDelegate(),
//         "isDeviceBeingUpdated:withProductID:", [&](const QVariantList& a) { return busy(a[0], a[1]); });

#include "QXServiceProtocols.h"

#include "platform/ipc/service.h"

#include <stdexcept>
#include <string>
#include <type_traits>

namespace QXServiceProtocols {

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
        if (method->result == Kind::Void)
            return {};
        // A number nobody gave is 0, as the protocol cannot carry nil there.
        if (auto conformed = conform(method->result, result))
            return *conformed;
        return conform(method->result, 0).value_or(QVariant());
    });
}

}  // namespace QXServiceProtocols
