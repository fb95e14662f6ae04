// Skype's texts fed arbitrary bytes: the whole input as a notification, and, split at the first newline,
// as a reply and the command it answers.
#include "QXSkypeMessages.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)skypeNotificationEvents(input);
    const auto newline = input.indexOf(QLatin1Char('\n'));
    const QString reply = newline < 0 ? input : input.left(newline);
    const QString command = newline < 0 ? QString() : input.mid(newline + 1);
    (void)skypeReplyEvents(reply, command);
    return 0;
}
