// What an update server and a device put into an update component (names, versions, URLs, language and
// region choices, firmware file names) and a panic trace: the launch arguments of FirmwareAssistant must
// read back exactly as sent, whatever the text, and the panic-trace report must be composed without fault.
//
// Input: NUL-separated fields: name, product id, location id text, version, download URL, language code,
// region id, base file name, headset file name, then error codes.

#include "platform/plist/plist.h"
#include "status_menu/QXPanicTraceReport.h"
#include "status_menu/QXUpdateComponent.h"

#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string entry(const orvik::plist::Value& dictionary, const char* key) {
    const auto text = dictionary.string(key);
    if (!text)
        std::abort();
    return *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QStringList fields =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split(QChar(u'\0'));
    const auto field = [&](int i) { return fields.value(i); };

    QVariantMap component{{"componentNameKey", field(0)},
                          {"ProdIdKey", field(1)},
                          {"LocIdKey", field(2)},
                          {"AvailableVersionKey", field(3)},
                          {"downloadURLKey", field(4)},
                          {"selectedLangKey", field(5)},
                          {"selectedRegionKey", field(6)},
                          {"UpdateStatusKey", 0},
                          {"buildVectorInfo",
                           QVariantMap{{"firmwareFileNames", QVariantMap{{"BASE", field(7)}, {"HEADSET", field(8)}}}}}};
    const QStringList arguments = QXUpdateComponent::firmwareAssistantArguments(component);
    if (arguments.size() != 2 || arguments[0] != QLatin1String("RunningFromZqs"))
        std::abort();
    const auto read = orvik::plist::parseText(arguments[1].toStdString());
    if (!read)
        std::abort();
    QString productId = field(1);
    if (productId.startsWith(QLatin1String("QX")))
        productId.replace(0, 2, QStringLiteral("0x"));
    if (entry(*read.value, "ProdIdKey") != productId.toStdString() ||
        entry(*read.value, "LocIdKey") != field(2).toStdString() ||
        entry(*read.value, "AvailableVersionKey") != field(3).toStdString() ||
        entry(*read.value, "downloadURLKey") != field(4).toStdString() ||
        entry(*read.value, "selectedLangKey") != field(5).toStdString() ||
        entry(*read.value, "selectedRegionKey") != field(6).toStdString())
        std::abort();
    const auto files = orvik::plist::parseText(entry(*read.value, "buildVectorInfo"));
    if (!files || entry(*files.value, "BASE") != field(7).toStdString() ||
        entry(*files.value, "HEADSET") != field(8).toStdString())
        std::abort();

    QVariantList codes;
    for (int i = 9; i < fields.size(); ++i)
        codes << fields[i];
    const QVariantMap panicTrace{{"devnamekey", field(0)},
                                 {"SKUIDKEY", field(3)},
                                 {"basetotalerrorcodekey", static_cast<int>(codes.size())},
                                 {"baseerrorcodekey", codes},
                                 {"hstotalerrorcodekey", field(5).toInt()},
                                 {"hserrorcodekey", codes},
                                 {"firmwareverkey", QVariantMap{{"BASE", field(7)}}}};
    const QString report =
        QXPanicTraceReport::compose(panicTrace, QDateTime(QDate(2026, 1, 1), QTime(0, 0)), QLocale::c());
    if (!report.startsWith(QLatin1String("Error log from ")))
        std::abort();
    return 0;
}
