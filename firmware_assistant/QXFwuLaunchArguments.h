#pragma once
// How FirmwareAssistant was started: the launch mode and its arguments, the suite's dictionary (from the
// "RunningFromZqs" argument or from a URL of our scheme), and what the launch reads out of that
// dictionary. Pure functions over texts, any thread; a malformed input never fails the launch: it gives
// no dictionary, or no value for the key, and the launch goes on without it.
//
//     const auto launch = readLaunchArguments(QCoreApplication::arguments().mid(1));
//     if (launch.suiteDictionary) settings = readSuiteDictionary(*launch.suiteDictionary);

#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// The scheme of the URLs that hand FirmwareAssistant a suite dictionary in their query, given as its
// first argument ("orvikfwu://update?LocIdKey=337641472&ProdIdKey=0x0A1B").
inline constexpr const char* kFwuUrlScheme = "orvikfwu";

using QXFwuSuiteDictionary = QMap<QString, QString>;

enum class QXFwuLaunchMode { interactive, commandLine, suite, headset };

struct QXFwuLaunchArguments {
    QXFwuLaunchMode mode = QXFwuLaunchMode::interactive;
    bool isRunningFromCmd = false;
    bool isRunningFromSDK = false;
    bool isUpdateForHS = false;
    std::optional<QString> cmdLineDfuPid;       // second argument, when given
    std::optional<QString> cmdLineDFUFilePath;  // third argument, when given
    QStringList surplusArguments;               // a command-line run's arguments past the file
    std::optional<QString> headsetName;         // headset mode's second argument
    std::optional<QXFwuSuiteDictionary> suiteDictionary;
};

// The arguments after the program's name.
QXFwuLaunchArguments readLaunchArguments(const QStringList& arguments);

// The suite's dictionary in the text form of a property list: string values only; none when the text is
// not such a dictionary.
std::optional<QXFwuSuiteDictionary> readSuiteDictionaryText(const QString& text);

// The pairs of a URL's query: "key=value" parts joined by "&", percent-decoded; a part that is not exactly
// one key and one value, or does not decode, is skipped; a later key replaces an earlier one.
QXFwuSuiteDictionary readUrlQuery(const QString& url);

// What the launch takes from the suite's dictionary.
struct QXFwuSuiteSettings {
    std::optional<std::uint64_t> locationID;  // "LocIdKey", unsigned decimal; none when it is not one
    std::uint32_t productID = 0;              // "ProdIdKey", hexadecimal with an optional "0x"; 0 if it does not scan
    QString serverFilePath;                   // "downloadURLKey"
    QString availableVersion;                 // "AvailableVersionKey"
    bool isDfuFile = true;                    // false for a package (the location ends in "zip")
    std::optional<QString> languageCode;      // packages only
    std::optional<QString> regionID;          // packages only
    std::int32_t configType = 0;              // 0 none, 1 language, 2 region, 4 both
    bool manualPath = false;                  // the location is a local file
};

QXFwuSuiteSettings readSuiteDictionary(const QXFwuSuiteDictionary& dictionary);
