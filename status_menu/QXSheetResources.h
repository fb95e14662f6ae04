#pragma once
// The resources the sheets of the menu bar item, the preference pane and FirmwareAssistant share: the
// library's resource folder share/orvik/status_menu/ with the device pictures (PNG, or enciphered "enc"
// resources deciphered with the suite's data-file key), the English string table and the help book.
// Stateless; call from the GUI thread (pictures are QPixmaps). A missing string shows its key; a missing
// picture falls back as the sheets need it; nothing throws.
//
//     label->setPixmap(QXSheetResources::devicePicture(imageName));
//     button->setText(QXSheetResources::localizedString("Close"));

#include "platform/bundle/bundle.h"

#include <QPixmap>
#include <QString>

class QMessageBox;
#include <filesystem>

namespace QXSheetResources {

// The library's resource folder.
orvik::Bundle bundle();

// The key of the note the device lists show while DeviceHub has given no list.
inline constexpr char kNoDeviceListNote[] = "Devices show here once the device service answers.";
// And the note they show once DeviceHub has answered with no device.
inline constexpr char kNoDeviceAttachedNote[] = "No Orvik device is attached.";

// The English text of a key; the key itself when the table lacks it.
QString localizedString(const QString& key);

// A picture "<name>.png" of the folder; a null pixmap when there is none or it does not read.
QPixmap png(const QString& name);
// Gives an alert the suite's icon "ZQSIcon" (none when the picture is missing), named for a screen reader
// as the suite's name: the picture says whose alert it is, the alert's own text what happened.
void setSuiteIcon(QMessageBox& alert);
// What an alert tells: news such as "Software is up to date.", or a failure.
enum class AlertKind { news, failure };
// Gives an alert the icon of its kind: news the information style with the suite's icon (above), a failure
// the warning style and its picture, named "Warning" for a screen reader; the suite's icon would tell a
// failure as news.
void setAlertIcon(QMessageBox& alert, AlertKind kind);
// The suite's one form of a short alert, the same from the menu bar item and the settings window: titled
// with the suite's name, the message as plain text, the icon of its kind (above) and one button "OK" (the
// caller's translation). The caller owns the alert and shows it.
QMessageBox* shortAlert(const QString& message, AlertKind kind, const QString& ok, QWidget* parent = nullptr);
// A device picture as the update sheets show it: "<name>.png", else "<name>.enc" deciphered, else
// "DefaultDevice.enc" deciphered (traced). A picture that does not decipher or read is a null pixmap.
QPixmap devicePicture(const QString& name, const orvik::Bundle& from = bundle());

// The help book's page; its anchors are "main_help_page", "overViewPage", "settingsPage" and "aboutPage".
std::filesystem::path helpPage();
// Opens the help page at an anchor in the user's browser; false (traced) when it cannot.
bool openHelpAnchor(const QString& anchor);

}  // namespace QXSheetResources
