// Pictures of the configure step with fixed data, for review:
//
//     configure_screenshots <folder>     (scripts/screenshots.sh runs it under xvfb-run)
//
// Writes configure-type-1.png, configure-type-2.png and configure-type-4.png (a region whose language list
// scrolls); fails (exit 1) when one is missing or holds a single colour.

#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuUIConfigureFirmware.h"
#include "platform/tests/support/layout_check.h"
#include "platform/tests/support/screenshot_check.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <cstdio>

namespace {

// Renders the configure step once per type and saves each rendering as a PNG. For each type, main
// has picture() refill the one shared controller with fixed data, run the step as its only
// assistant, and grab the window. Layout faults from all the pictures gather in this one object,
// and main reports them at the end, so they count towards the exit code.
orvik::testing::LayoutFaults layout;

// Each name becomes a map under the key "language", the key getSupportedLangString reads; entries
// without it are left out of the region's text.
QList<QVariantMap> languages(const QStringList& names) {
    QList<QVariantMap> out;
    for (const auto& name : names)
        out << QVariantMap{{"language", name}};
    return out;
}

QXXmlBuildVectorRegionInfo region(const QString& name, const QString& id, const QStringList& names) {
    QXXmlBuildVectorRegionInfo info;
    info.regionName = name;
    info.regionId = id;
    info.supportedRegLanguages = languages(names);
    return info;
}

QXXmlLanguageInfo language(const QString& name, const QString& code) {
    QXXmlLanguageInfo info;
    info.languageName = name;
    info.languageCode = code;
    return info;
}

bool picture(QXFwuUIController& controller, const QString& folder, std::int32_t type) {
    // The controller still carries the previous type's run, so it is reset before the data is set
    // again.
    controller.reset();
    auto device = std::make_shared<QXFwuUINormalDevice>();
    device->setProductID(0x0B20);
    device->setFirmwareModePID(0x0B21);
    device->setCurrentFwVersion("3.12.0");
    device->setFirmwareVersionAvailable("3.14.2");
    controller.currentDevice = device;
    controller.configType = type;
    controller.isAutomaticEnabled = true;
    controller.languageInfoList = {language("Deutsch", "0407"), language("English", "0409"),
                                   language("Français", "040C"), language("Italiano", "0410")};
    const QStringList europe = {"English", "Français", "Deutsch", "Italiano", "Español",   "Nederlands", "Svenska",
                                "Dansk",   "Norsk",    "Suomi",   "Polski",   "Português", "Čeština",    "Magyar"};
    const auto regions = QList<QXXmlBuildVectorRegionInfo>{
        region(type == 4 ? "Europe" : "Western Europe", "1",
               type == 4 ? europe : QStringList{"English", "Français", "Deutsch", "Italiano", "Español"}),
        region("North America", "2", {"English", "Español", "Français"}),
    };
    controller.regionInfoList = regions;
    // The info has to exist before the next line reaches into it.
    controller.buildVectorInfo = QXXmlBuildVectorInfo();
    controller.buildVectorInfo->availableRegionInfo = regions;
    controller.addAssistant(std::make_shared<QXFwuUIConfigureFirmware>());
    if (!controller.run())
        return false;
    // Lets pending layout and paint events run, so that the grab shows the settled window.
    QApplication::processEvents();
    const QImage image = controller.window()->grab().toImage();
    layout.check(controller.window(), QString("configure-type-%1").arg(type));
    return orvik::testing::savePicture(image, QDir(folder).filePath(QString("configure-type-%1.png").arg(type)));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    orvik::testing::applyFontScale();
    if (argc < 2) {
        std::fprintf(stderr, "usage: configure_screenshots <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // One controller for all: the process has one, as the application does.
    QXFwuUIController controller;
    bool all = true;
    for (const std::int32_t type : {1, 2, 4})
        all = picture(controller, folder, type) && all;
    return all && layout.report("configure_screenshots") ? 0 : 1;
}
