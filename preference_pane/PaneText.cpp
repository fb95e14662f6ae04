/*
 * Turns softphone names and state numbers into the words and picture names the pane shows, and
 * sorts product ids into families. Status lines for Sametime, Skype and Avaya come from tables
 * keyed by state; other softphones follow short rules in which 9 means ready. The chosen English
 * text then passes through localized, which asks the pane's bundle first and the shared table
 * second. Names are compared exactly or by a contained word, so the order of the tests decides
 * which rule applies.
 */
#include "preference_pane/PaneText.h"

#include "platform/bundle/bundle.h"
#include "status_menu/QXSheetResources.h"

#include <map>

namespace pane {
namespace {

using Texts = std::map<int, const char*>;

// The texts are also the keys for localized, so a changed wording here must be changed in the
// strings files too, or its translation is no longer found. States without an entry, such as 0 and
// 5 here, give an empty line.
const Texts kSametime{
    {3,
     "Orvik Sametime plug-in is not installed or working. Please refer the FAQ document for trouble shooting the "
     "issue"},
    {4,
     "Communication port seems to be used by some other process. Please refer the FAQ document for trouble "
     "shooting this issue"},
    {6,
     "Your version of IBM Sametime is not compatible with Orvik. Please upgrade IBM Sametime to the latest "
     "version"},
    {7, "IBM Sametime is not running"},
    {8, "Not logged into IBM Sametime"},
    {10, "Not logged into IBM Sametime"},
    {9, "Ready"}};
const Texts kSkype{
    {0, "You have not selected an Orvik device in Skype Audio/Video Preferences"},
    {1, "Your Speaker and Microphone are not referring to the same audio device in Skype Audio/Video Preferences"},
    {3,
     "Orvik Sametime plug-in is not installed or working. Please refer the FAQ document for trouble shooting the "
     "issue"},
    {4,
     "Communication port seems to be used by some other process. Please refer the FAQ document for trouble "
     "shooting this issue"},
    {5, "Skype is not allowing access to Orvik. Go to Skype and allow access."},
    {6, "Your version of Skype is not compatible with Orvik. Please upgrade Skype to the latest version"},
    {7, "Skype is not running"},
    {8, "Not logged into Skype"},
    {10, "Not logged into Skype"},
    {9, "Ready"}};
const Texts kAvaya{
    {0, "You have not selected an Orvik device in the Avaya Audio menu"},
    {1, "Your Speaker and Microphone are not referring to the same audio device in Avaya Audio menu"},
    {6, "Your version of Avaya is not compatible with Orvik. Please upgrade Avaya to the latest version"},
    {7, "Avaya is not running"},
    {8, "Not logged into Avaya"},
    {10, "Not logged into Avaya"},
    {9, "Ready"}};

// An unknown state yields an empty string, not a null one; softphoneStatusText keeps null for the
// empty name.
QString fromTable(const Texts& texts, int state) {
    const auto found = texts.find(state);
    return found == texts.end() ? QStringLiteral("") : localized(QString::fromUtf8(found->second));
}

const QString kCounterPath = QStringLiteral("CounterPath ");

}  // namespace

QString localized(const QString& key) {
    static const orvik::Bundle bundle = orvik::Bundle::forProgram(kPaneProgram);
    const std::string text = bundle.localizedString(key.toStdString());
    // The bundle hands back the key when it has no text for it, so equality is taken as a miss. A
    // translation identical to its key also goes on to the shared table, which does no harm when
    // that has no entry either.
    if (text != key.toStdString())
        return QString::fromStdString(text);
    return QXSheetResources::localizedString(key);  // the texts the pane shares with the menu bar item
}

bool isShortenedCounterPathName(const QString& name) {
    return name.contains(kCounterPath) && !name.contains(QLatin1String("Bria")) &&
           !name.contains(QLatin1String("X-Lite"));
}

QString shownSoftphoneName(const QString& name) {
    if (!isShortenedCounterPathName(name))
        return name;
    QString shown = name;
    // remove works on the copy and takes out the word with its trailing space: "CounterPath
    // Softphone" becomes "Softphone", while "CounterPath Bria" has already been returned whole.
    return shown.remove(kCounterPath);
}

QString softphoneStatusText(const QString& name, int state) {
    if (name == QLatin1String("IBM Sametime"))
        return fromTable(kSametime, state);
    if (name == QLatin1String("Skype"))
        return fromTable(kSkype, state);
    if (name == QStringLiteral("Avaya one-X® Communicator") || name == QLatin1String("Avaya Equinox"))
        return fromTable(kAvaya, state);
    // Softphones handled by this rule know two lines only: state 9 is "Ready", and 7, 8 or an
    // unknown number are all "Not Ready".
    const auto bria = [&] { return localized(state == 9 ? QStringLiteral("Ready") : QStringLiteral("Not Ready")); };
    if (name.contains(kCounterPath))
        return bria();
    if (name == QLatin1String("Cisco Jabber")) {
        if (state == 9)
            return localized(QStringLiteral("Ready"));
        // Jabber has a line for 9 and 7 alone; state 8, for example, shows an empty line.
        return state == 7 ? localized(QStringLiteral("Not Ready")) : QStringLiteral("");
    }
    if (name.contains(QLatin1String("Softphone")))
        return bria();
    if (name.isEmpty())
        return {};
    if (state == 9)
        return localized(QStringLiteral("Ready"));
    return localized(state == 8 ? QStringLiteral("Not Ready") : QStringLiteral("Unknown"));
}

// The name is first reduced to the picture's base name, then the state adds the suffix.
// "CounterPath X-Lite" in state 8 gives "Bria_warning", and "Skype", which has no rule of its own,
// gives "Skype_inactive" in state 7.
QString softphoneImageName(const QString& name, int state) {
    QString base = name;
    if (name == QStringLiteral("Avaya one-X® Communicator"))
        base = QStringLiteral("Avaya");
    else if (name == QLatin1String("Avaya Equinox"))
        base = QStringLiteral("Equinox");
    else if (name.contains(kCounterPath))
        base = QStringLiteral("Bria");
    else if (name == QLatin1String("Cisco Jabber"))
        base = QStringLiteral("Jabber");
    else if (name.contains(QLatin1String("Softphone")))
        base = QStringLiteral("Softphone");
    if (state == 9)
        return base;
    return base + (state == 7 ? QStringLiteral("_inactive") : QStringLiteral("_warning"));
}

bool isCorvane(const QString& productId) {
    return productId == QLatin1String("QX0D40") || productId == QLatin1String("QX0D42");
}

bool isBrandor(const QString& productId) {
    return productId == QLatin1String("QX0D50") || productId == QLatin1String("QX0D52");
}

bool isHeadsetFamily(const QString& productId) {
    static const QStringList ids{"QX0A10", "QX0A11", "QX0A12", "QX0A13", "QX0F10", "QX0F11", "QX0F21"};
    return ids.contains(productId);
}

}  // namespace pane
