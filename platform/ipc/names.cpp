/*
 * Maps service, protocol and selector names to their session bus names by pure string work.
 */
#include "platform/ipc/names.h"

namespace orvik::ipc {

namespace {
const QString kPrefix = QStringLiteral("com.orvik.");
}

QString busName(const QString& service) {
    return kPrefix + service;
}

QString interfaceName(const QString& protocol) {
    return kPrefix + protocol;
}

QString memberName(const QString& selector) {
    QString member = selector;
    const auto last = member.lastIndexOf(QLatin1Char(':'));
    // Without a colon nothing is removed: "stop" stays "stop", while "a:b:" becomes "a:b" here,
    // then "a_b".
    if (last >= 0)
        member.remove(last, 1);
    member.replace(QLatin1Char(':'), QLatin1Char('_'));
    return member;
}

int argumentCount(const QString& selector) {
    return static_cast<int>(selector.count(QLatin1Char(':')));
}

}  // namespace orvik::ipc
