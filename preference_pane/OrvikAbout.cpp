// The About tab: versions of the installed components, the support link, and the uninstall.

#include "Common/QXTrace.h"
#include "Common/QXUtilities.h"
#include "platform/apps/administrator.h"
#include "platform/bundle/bundle.h"
#include "platform/paths/paths.h"
#include "preference_pane/Orvik.h"
#include "preference_pane/PaneText.h"
#include "status_menu/QXHyperlinkLabel.h"
#include "status_menu/QXSheetResources.h"
#include "ui_OrvikMainView.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

void trace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, pane::kPrefCategory, severity);
}

// Absent or empty: enabled; otherwise only the exact "TRUE" enables.
bool enabledBy(const char* key) {
    const QString value = QXUtilities::getValueFromUserDefaultForKey(QString::fromLatin1(key)).toString();
    const bool enabled = value.isEmpty() || value == QLatin1String("TRUE");
    trace(QStringLiteral("%1 : \"%2\" -> %3\n").arg(QLatin1String(key), value, enabled ? "enabled" : "disabled"));
    return enabled;
}

}  // namespace

std::filesystem::path Orvik::uninstallScript() {
    return ORVIK_UNINSTALL_SCRIPT;
}

void Orvik::setupAboutTab() {
    ui_->uninstallButton->setEnabled(enabledBy("uninstallButton"));
    ui_->checkUpdate->setEnabled(enabledBy("checkUpdateButton"));
    ui_->aboutVersionString->setText(
        QStringLiteral("%1 %2").arg(pane::localized(QStringLiteral("Version")), QXUtilities::getBundleVersion()));

    struct Component {
        QLabel* label;
        const char* program;
        const char* key;
    };
    const Component components[] = {
        {ui_->installedComponent2, "Orvik menu bar item", "Orvik preference pane"},
        {ui_->installedComponent, "SkypeBridge", "Skype Integration"},
        {ui_->installedComponent3, "SametimeBridge", "IBM Sametime Integration"},
        {ui_->installedComponent4, "OneXBridge", "Avaya one-X® Communicator Integration"},
        {ui_->installedComponent5, "EquinoxBridge", "Avaya Equinox Integration"},
        {ui_->installedComponent6, "BriaBridge", "CounterPath Softphone Integration"},
        {ui_->installedComponent7, "FirmwareAssistant", "Orvik Firmware Assistant"},
    };
    for (const Component& component : components) {
        const orvik::Bundle bundle = orvik::Bundle::forProgram(component.program);
        std::error_code ec;
        component.label->hide();
        if (!std::filesystem::is_regular_file(bundle.folder() / "Info.plist", ec))
            continue;  // not installed: no line, no place
        QString line;
        if (bundle.infoString("CFBundleName")) {
            const QString label = pane::localized(QString::fromUtf8(component.key));
            const QString version =
                QString::fromStdString(bundle.infoString("CFBundleShortVersionString").value_or(""));
            line = QStringLiteral("• %1\n").arg(
                QStringLiteral("%1 - %2 %3").arg(label, pane::localized(QStringLiteral("Version")), version));
        }
        // One line each: the line's own end would show as an empty second line.
        component.label->setText(line.endsWith(u'\n') ? line.chopped(1) : line);
        component.label->show();
    }

    // The suite's picture is kept once, with the sheets' pictures, where the pane's bundle never had it; at
    // its own size it fits the place the window keeps for it at any font.
    ui_->orvikImageView->setPixmap(QXSheetResources::png(QStringLiteral("orvik_youre_on")));
    ui_->orvikImageView->setAlignment(Qt::AlignCenter);
    ui_->orvikImageView->setAccessibleName(pane::localized(QStringLiteral("Orvik Lumadesk")));
    ui_->checkUpdate->setText(pane::localized(QStringLiteral("Check for updates")));
    // A real link in the label's place: a keyboard reaches it with Tab on the way to Uninstall and a screen
    // reader follows it; the address from the bundle's settings is checked when opened.
    const QString address =
        QString::fromStdString(orvik::Bundle::forProgram(pane::kPaneProgram).infoString("SupportURL").value_or(""));
    QLabel* support = qxHyperlinkLabel(pane::localized(QStringLiteral("Orvik Support")), address, ui_->aboutTab);
    support->setObjectName(QStringLiteral("orvikSupport"));
    delete ui_->aboutLayout->replaceWidget(ui_->orvikSupport, support);
    delete ui_->orvikSupport;
    ui_->orvikSupport = support;
    QWidget::setTabOrder(support, ui_->uninstallButton);
    QWidget::setTabOrder(ui_->uninstallButton, ui_->checkUpdate);
    QWidget::setTabOrder(ui_->checkUpdate, ui_->helpButton);
}

void Orvik::unInstallOrvik() {
    auto* alert = new QMessageBox(sheetParent());
    alert->setWindowTitle(QStringLiteral("Orvik Lumadesk"));
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(pane::localized(QStringLiteral("Uninstall Orvik Lumadesk")));
    alert->setInformativeText(
        pane::localized(QStringLiteral("Are you sure you want to uninstall Orvik Lumadesk Software?")));
    QPushButton* no = alert->addButton(pane::localized(QStringLiteral("No")), QMessageBox::RejectRole);
    QPushButton* yes = alert->addButton(pane::localized(QStringLiteral("Yes")), QMessageBox::AcceptRole);
    no->setObjectName(QStringLiteral("noButton"));
    yes->setObjectName(QStringLiteral("yesButton"));
    alert->setDefaultButton(no);
    alert->setEscapeButton(no);
    QXSheetResources::setSuiteIcon(*alert);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this,
            [this, alert, yes](int) { cleanUpAllZQSCommponents(alert->clickedButton() == yes ? 1001 : 1000); });
    openAlert = alert;
    alert->open();
}

void Orvik::cleanUpAllZQSCommponents(int returnCode) {
    if (returnCode != 1001)
        return;
    trace(QStringLiteral("cleanUpAllZQSCommponents: Enter \n "), 2);
    selectTab(0);
    std::string why;
    const auto result = orvik::apps::runAsAdministrator(uninstallScript(), &why);
    if (result == orvik::apps::AdminResult::ran)
        trace(QStringLiteral("cleanUpAllZQSCommponents: Uninstallation Successful \n "), 2);
    else
        trace(QStringLiteral("cleanUpAllZQSCommponents: %1\n").arg(QString::fromStdString(why)), 2);
    if (host_)
        host_->terminate();
}
