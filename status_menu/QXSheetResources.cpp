/*
 * Finds the sheets' shared resources in the status_menu bundle and turns them into texts, pixmaps
 * and ready alerts. Lookups go through bundle(), except that devicePicture can be given another
 * bundle. shortAlert builds a message box and leaves its icon to setAlertIcon, which uses
 * setSuiteIcon for news. No state is kept between calls.
 */
#include "status_menu/QXSheetResources.h"

#include "Common/QXTrace.h"
#include "Common/QXUtilities.h"
#include "platform/desktop/desktop.h"

#include <QLabel>
#include <QMessageBox>

namespace QXSheetResources {

namespace {

constexpr int kStatusCategory = 19;

QString pathText(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Deciphers in memory and lets QPixmap detect the image format from the bytes. If either step
// fails, the pixmap stays null.
QPixmap deciphered(const std::filesystem::path& path) {
    QPixmap picture;
    if (const auto plain = QXUtilities::decryptFile(pathText(path)))
        picture.loadFromData(*plain);
    return picture;
}

}  // namespace

orvik::Bundle bundle() {
    return orvik::Bundle::forProgram("status_menu");
}

QString localizedString(const QString& key) {
    return QString::fromStdString(bundle().localizedString(key.toStdString()));
}

QPixmap png(const QString& name) {
    const auto path = bundle().resource(name.toStdString(), "png");
    return path ? QPixmap(pathText(*path)) : QPixmap();
}

// Returns before touching the alert when the picture is missing, so an icon set earlier by the
// caller stays.
void setSuiteIcon(QMessageBox& alert) {
    const QPixmap icon = png(QStringLiteral("ZQSIcon"));
    if (icon.isNull())
        return;
    alert.setIconPixmap(icon);
    // The message box's picture is a label of Qt's own, known by this name.
    if (auto* picture = alert.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
        picture->setAccessibleName(localizedString(QStringLiteral("Orvik Lumadesk")));
}

void setAlertIcon(QMessageBox& alert, AlertKind kind) {
    if (kind == AlertKind::news) {
        // The standard icon goes first: it remains as the fallback when the suite's picture is
        // missing, and setting it afterwards would replace that picture.
        alert.setIcon(QMessageBox::Information);
        setSuiteIcon(alert);
        return;
    }
    alert.setIcon(QMessageBox::Warning);
    if (auto* picture = alert.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
        picture->setAccessibleName(localizedString(QStringLiteral("Warning")));
}

QMessageBox* shortAlert(const QString& message, AlertKind kind, const QString& ok, QWidget* parent) {
    auto* alert = new QMessageBox(QMessageBox::NoIcon, localizedString(QStringLiteral("Orvik Lumadesk")), message,
                                  QMessageBox::NoButton, parent);
    // Without this Qt guesses the format, and a message containing something like "<b>" could be
    // drawn as markup.
    alert->setTextFormat(Qt::PlainText);
    alert->addButton(ok, QMessageBox::AcceptRole);
    setAlertIcon(*alert, kind);
    return alert;
}

// Each step depends on whether a file is found, not on whether it reads. A "<name>.png" that is
// found but damaged therefore gives a null pixmap, without trying the "enc" file or the default
// picture.
QPixmap devicePicture(const QString& name, const orvik::Bundle& resources) {
    if (const auto path = resources.resource(name.toStdString(), "png"))
        return QPixmap(pathText(*path));
    if (const auto path = resources.resource(name.toStdString(), "enc"))
        return deciphered(*path);
    QXTrace::writeLine(QStringLiteral("PopUp View :Encrypted Image not found for %1 ").arg(name), kStatusCategory, 2);
    if (const auto path = resources.resource("DefaultDevice", "enc"))
        return deciphered(*path);
    return {};
}

// Only joins the path; whether the page exists is not checked here.
std::filesystem::path helpPage() {
    return bundle().folder() / "OrvikLumadeskHelp.html";
}

bool openHelpAnchor(const QString& anchor) {
    std::string why;
    if (orvik::desktop::openHelpPage(helpPage(), anchor.toStdString(), &why))
        return true;
    QXTrace::writeLine(QStringLiteral("Help page could not be opened: %1").arg(QString::fromStdString(why)),
                       kStatusCategory, 2);
    return false;
}

}  // namespace QXSheetResources
