/*
 * Sorts the process's argument texts into a launch mode with its details, and turns the suite's
 * keys and values into typed settings. The first argument picks the mode; a suite launch takes its
 * dictionary either from property-list text in the second argument or from the query of a URL.
 * Both routes give the same kind of map, so readSuiteDictionary need not know the source. The
 * functions share no state: the caller passes the dictionary from one to the next.
 */
#include "firmware_assistant/QXFwuLaunchArguments.h"

#include "platform/logging/logging.h"
#include "platform/plist/plist.h"

#include <QUrl>

namespace {

void log(const QString& text) {
    orvik::logging::log("FWUUI", orvik::logging::Level::info, text.toStdString());
}

// Strict percent-decoding: a "%" not followed by two hexadecimal digits, or bytes that are not UTF-8, do
// not decode.
std::optional<QString> percentDecoded(const QString& text) {
    // An escape stands for a byte, not a character ("%C3%A9" is one letter), so the check runs
    // over UTF-8 bytes. It comes before decoding because Qt's decoder does not report a malformed
    // escape.
    const QByteArray bytes = text.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%')
            continue;
        if (i + 2 >= bytes.size() || !isxdigit(static_cast<unsigned char>(bytes[i + 1])) ||
            !isxdigit(static_cast<unsigned char>(bytes[i + 2])))
            return std::nullopt;
    }
    const QByteArray decoded = QByteArray::fromPercentEncoding(bytes);
    const QString result = QString::fromUtf8(decoded);
    // Invalid UTF-8 becomes replacement characters, which encode back to different bytes: "%FF"
    // decodes to FF but returns as EF BF BD, so the comparison fails.
    if (result.toUtf8() != decoded)
        return std::nullopt;
    return result;
}

}  // namespace

QXFwuLaunchArguments readLaunchArguments(const QStringList& arguments) {
    QXFwuLaunchArguments launch;
    // The added one counts the program's name, which the caller has already left out.
    log(QString("FWU: argument Count= %1").arg(arguments.size() + 1));
    for (int i = 0; i < std::min<qsizetype>(arguments.size(), 3); ++i)
        log(QString("argument %1 %2\n").arg(i + 1).arg(arguments[i]));
    // Filled by position whatever the mode: after "RunningFromZqs" this holds the dictionary's
    // text, so look at the mode before using it.
    if (arguments.size() > 1)
        launch.cmdLineDfuPid = arguments[1];
    if (arguments.size() > 2)
        launch.cmdLineDFUFilePath = arguments[2];
    if (arguments.isEmpty())
        return launch;

    const QString& first = arguments[0];
    if (first == "CommandLine") {
        launch.mode = QXFwuLaunchMode::commandLine;
        launch.isRunningFromCmd = true;
        // With three arguments or fewer, mid(3) is an empty list.
        launch.surplusArguments = arguments.mid(3);
    } else if (first == "RunningFromZqs") {
        launch.mode = QXFwuLaunchMode::suite;
        launch.isRunningFromSDK = true;
        if (arguments.size() > 1)
            launch.suiteDictionary = readSuiteDictionaryText(arguments[1]);
    } else if (first == "UpdateForHeadset") {
        launch.mode = QXFwuLaunchMode::headset;
        launch.isUpdateForHS = true;
        if (arguments.size() > 1)
            launch.headsetName = arguments[1];
    } else if (QUrl(first).scheme() == kFwuUrlScheme) {
        // QUrl gives the scheme in lower case, so a URL typed in capitals matches too.
        launch.mode = QXFwuLaunchMode::suite;
        launch.isRunningFromSDK = true;
        // A URL without a query still sets a dictionary, an empty one, whereas text that does not
        // parse leaves it unset.
        launch.suiteDictionary = readUrlQuery(first);
    }
    return launch;
}

std::optional<QXFwuSuiteDictionary> readSuiteDictionaryText(const QString& text) {
    const auto read = orvik::plist::parseText(text.toStdString());
    if (!read)
        return std::nullopt;
    const auto* entries = read.value->get<orvik::plist::Dictionary>();
    if (!entries)
        return std::nullopt;
    QXFwuSuiteDictionary dictionary;
    for (const auto& [key, value] : *entries) {
        // Only texts are the suite's; anything else would not have come from it.
        if (const auto* string = value.get<std::string>())
            dictionary.insert(QString::fromStdString(key), QString::fromStdString(*string));
    }
    return dictionary;
}

QXFwuSuiteDictionary readUrlQuery(const QString& url) {
    QXFwuSuiteDictionary dictionary;
    // The query as the sender wrote it: a URL parser would repair stray "%" signs that must not decode.
    const auto start = url.indexOf('?');
    if (start < 0)
        return dictionary;
    const QString query = url.mid(start + 1).section('#', 0, 0);
    if (query.isEmpty())
        return dictionary;
    for (const auto& part : query.split('&')) {
        // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its key or
        // value. Of "a=1&b&c=2=3" only a is kept; "a=" makes two pieces and is kept with an empty
        // value.
        const auto pieces = part.split('=');
        if (pieces.size() != 2)
            continue;
        const auto key = percentDecoded(pieces[0]);
        const auto value = percentDecoded(pieces[1]);
        if (!key || !value)
            continue;
        dictionary.insert(*key, *value);
    }
    return dictionary;
}

QXFwuSuiteSettings readSuiteDictionary(const QXFwuSuiteDictionary& dictionary) {
    QXFwuSuiteSettings settings;
    bool ok = false;
    // A location is a USB location id: a negative or garbled text names no device rather than a wrong one.
    const QString location = dictionary.value("LocIdKey").trimmed();
    // A missing key reads as empty text, which does not convert. Qt accepts a leading plus sign,
    // hence the separate test below.
    const auto locationID = location.toULongLong(&ok, 10);
    if (ok && !location.startsWith('+'))
        settings.locationID = locationID;
    QString product = dictionary.value("ProdIdKey").trimmed();
    if (product.startsWith("0x", Qt::CaseInsensitive))
        product = product.mid(2);
    // "0x0A1B" has lost its prefix by now, and 0A1B in base 16 gives 2587. A number beyond 32 bits
    // fails like any other garbled text.
    const auto productID = product.toUInt(&ok, 16);
    settings.productID = ok ? productID : 0;
    settings.serverFilePath = dictionary.value("downloadURLKey");
    settings.availableVersion = dictionary.value("AvailableVersionKey");
    if (settings.serverFilePath.endsWith("zip")) {
        settings.isDfuFile = false;
        if (dictionary.contains("selectedLangKey")) {
            settings.languageCode = dictionary.value("selectedLangKey");
            settings.configType = 1;
        }
        if (dictionary.contains("selectedRegionKey")) {
            settings.regionID = dictionary.value("selectedRegionKey");
            // The language step must run first, since its 1 is what tells both (4) from region
            // alone (2).
            settings.configType = settings.configType == 1 ? 4 : 2;
        }
    }
    // Presence of the key is enough; its value is not read.
    settings.manualPath = dictionary.contains("manualPath");
    return settings;
}
