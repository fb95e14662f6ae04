// Pictures of the update step with fixed data, for review:
//
//     firmware_assistant_update_screenshots <folder>     (scripts/screenshots.sh runs it under xvfb-run)
//
// The step runs in the real window; the stages are reported to it as the controller would. Writes one PNG
// per state and fails (exit 1) when one is missing or holds a single colour.

#include "firmware_assistant/QXFwuUIController/QXFwuAlertPresenter.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuUIUpdateFirmware.h"
#include "platform/tests/support/layout_check.h"
#include "platform/tests/support/screenshot_check.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

orvik::testing::LayoutFaults layout;

// No alert is drawn: the device of these pictures is not attached, which the step would report.
struct SilentAlerts : QXFwuAlertPresenter {
    long present(const QXFwuAlert&, QWidget*) override { return kFirstButton; }
};

void settle() {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 100)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The instructions scroll only once the window has reached the screen's height: below it, the window grows.
void checkInstructionsWhole(const QWidget& window, const QTextBrowser& instructions, const QString& name) {
    const QScreen* screen = window.screen();
    const bool couldGrow = screen && window.frameGeometry().height() < screen->availableGeometry().height();
    if (couldGrow && instructions.verticalScrollBar()->maximum() > 0)
        layout.add(name, QStringLiteral("the instructions scroll by %1 px in a window that could grow")
                             .arg(instructions.verticalScrollBar()->maximum()));
}

// The instructions' text follows the desktop's font, as their heading does.
void checkInstructionsFont(const QTextBrowser& instructions, const QString& name) {
    const QTextDocument* text = instructions.document();
    const qreal desktop = QApplication::font().pointSizeF();
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() > 0)
            continue;
        for (auto part = block.begin(); !part.atEnd(); ++part) {
            const qreal shown = part.fragment().charFormat().font().resolve(text->defaultFont()).pointSizeF();
            if (qAbs(shown - desktop) > 0.01) {
                layout.add(name,
                           QStringLiteral("the instructions' \"%1\" are drawn at %2 pt, the desktop's font is %3 pt")
                               .arg(part.fragment().text().left(30))
                               .arg(shown)
                               .arg(desktop));
                return;
            }
        }
    }
}

// The window with the update step for a device of the given protocol, after `stage` has been played.
bool picture(QXFwuUIController& controller, const QString& folder, const QString& name, int protocol,
             const std::function<void(QXFwuUIController&, QXFwuUIUpdateFirmware&)>& stage) {
    auto device = std::make_shared<QXFwuUINormalDevice>();
    device->setDeviceName("Solenne 20");
    device->setProductID(0x0A10);
    device->setUpdateProtocol(protocol);
    device->setCurrentFwVersion("1.2.3");
    device->setFirmwareVersionAvailable("2.0.0");
    controller.currentDevice = device;
    auto update = std::make_shared<QXFwuUIUpdateFirmware>();
    controller.addAssistant(update);
    controller.run();
    settle();
    update->prepFwuMessageText->setText(fwuLocalized("Preparing FWU Message"));
    stage(controller, *update);
    settle();
    const QImage image = controller.window()->grab().toImage();
    layout.check(controller.window(), name);
    if (update->manualDfuView) {
        checkInstructionsWhole(*controller.window(), *update->manualDfuView, name);
        checkInstructionsFont(*update->manualDfuView, name);
    }
    controller.reset();
    return orvik::testing::savePicture(image, folder + "/" + name + ".png");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    orvik::testing::applyFontScale();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);
    SilentAlerts alerts;
    QXFwuAlertPresenter::install(&alerts);
    // One controller for every picture, as the application has.
    QXFwuUIController controller;
    controller.quitApplication = [](int) {};

    bool ok = true;
    ok &= picture(controller, folder, "update_downloading", 1,
                  [](QXFwuUIController& controller, QXFwuUIUpdateFirmware& update) {
                      update.prepFwuMessageText->setText(fwuLocalized("Download Firmware From Server"));
                      update.fwuStateText->clear();
                      update.progressBar->setRange(0, 100 * QXFwuUIUpdateFirmware::kBarSteps);
                      update.progressBar->setValue(40 * QXFwuUIUpdateFirmware::kBarSteps);
                      update.progressInfo->setText("12.29 of 30.72 MB");
                      controller.nextButton()->setText("Cancel");
                      controller.nextButton()->setEnabled(true);
                  });
    // The device being prepared: the state line says so, the bar has not moved yet.
    ok &= picture(controller, folder, "update_preparing", 1, [](QXFwuUIController&, QXFwuUIUpdateFirmware& update) {
        update.fwuStateText->setText(fwuLocalized("Prepare FWU Text"));
        update.fwuStateText->show();
    });
    ok &= picture(controller, folder, "update_50_percent", 1, [](QXFwuUIController&, QXFwuUIUpdateFirmware& update) {
        update.onFwuOperationCompleted(2);
        update.fwuOperationProgress(4, 0.5, 1);
    });
    ok &= picture(controller, folder, "update_manifest", 1, [](QXFwuUIController&, QXFwuUIUpdateFirmware& update) {
        update.onFwuOperationCompleted(2);
        update.onFwuOperationCompleted(4);
        update.fwuOperationProgress(5, 0.5, 1);
    });
    ok &= picture(controller, folder, "update_summary", 1,
                  [](QXFwuUIController&, QXFwuUIUpdateFirmware& update) { update.onFwuOperationCompleted(5); });
    ok &= picture(controller, folder, "update_reconnect", QXFwuUIUpdateFirmware::kConexantProtocol,
                  [](QXFwuUIController&, QXFwuUIUpdateFirmware& update) { update.onFwuOperationCompleted(5); });
    ok &= picture(
        controller, folder, "update_manual_instructions", 1, [](QXFwuUIController&, QXFwuUIUpdateFirmware& update) {
            for (auto* label : {update.prepFwuMessageText.data(), update.fwuStateText.data(), update.alertText.data()})
                label->hide();
            update.progressBar->hide();
            if (update.progressInfo)
                update.progressInfo->hide();
            update.showManualDfuMessage();
        });
    QXFwuAlertPresenter::install(nullptr);
    return ok && layout.report("firmware_assistant_update_screenshots") ? 0 : 1;
}
