#pragma once
// The device-selection page in a running chain (offscreen window, or none in command-line mode) on a
// controller without an update manager: the test attaches device records as the controller's tracking
// would list them and tells the page, and delivers firmware information through the real reader.
// Alerts are answered by a scripted presenter; quitting is recorded.

#include "Common/QXFwuXmlController.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuUIDeviceSelection.h"
#include "firmware_assistant/tests/scripted_alerts.h"

#include <gtest/gtest.h>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

// The pages that follow device selection, as far as these tests need them.
class NextStep : public QXFwuUIBaseAssistant {
public:
    std::int32_t prepareAssistant() override {
        setView(new QWidget);
        return 0;
    }
};

class ConfigureStep : public NextStep {};

// Answers a shown file dialog with this path, typed into its name field, and presses Select. selectFile()
// leaves the name field alone once the shown dialog has given it the focus, and the dialog then selects
// nothing: typing is what the user does.
inline void answerFileDialog(QFileDialog* panel, const QString& path) {
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(path);
    static_cast<QDialog*>(panel)->accept();  // as the Select button does
}

inline QByteArray firmwareInfo(const QString& version, const QString& downloadUrl, const QString& extra = {}) {
    return QStringLiteral(
               "<?xml version=\"1.0\"?><firmwareVersionInfo><productName>Solenne 20</productName>"
               "<version>%1</version><releaseNotesUrl>https://notes.example/solenne</releaseNotesUrl>"
               "<downloadUrl>%2</downloadUrl>%3</firmwareVersionInfo>")
        .arg(version, downloadUrl, extra)
        .toUtf8();
}

inline const QString kHeadsetLanguages = QStringLiteral(
    "<headsetLanguages><language id=\"0409\">English</language><language id=\"040C\">French</language>"
    "</headsetLanguages>");
inline const QString kRegions = QStringLiteral(
    "<regions type=\"langpack\"><region name=\"Europe\" id=\"1\"><languages><language>English</language>"
    "</languages></region><region name=\"Asia\" id=\"2\"><languages><language>Japanese</language></languages>"
    "</region></regions>");

class SelectionFixture : public ::testing::Test {
protected:
    static constexpr int kSolenne = 0x0A10;
    static constexpr int kSolenneUpdateMode = 0x0A19;

    SelectionFixture() {
        controller.quitApplication = [this](int status) { quits.push_back(status); };
        page->makeConfigureAssistant = [] { return std::make_shared<ConfigureStep>(); };
    }

    // Runs the chain: the page, then the update page's stand-in.
    void run() {
        ASSERT_EQ(controller.addAssistant(page), 0);
        ASSERT_EQ(controller.addAssistant(std::make_shared<NextStep>()), 0);
        controller.run();
    }

    static std::shared_ptr<QXFwuUINormalDevice> normalDevice(const std::string& name, int productId,
                                                             int firmwareModePid, int protocol,
                                                             const std::string& version, std::uint64_t location) {
        auto device = std::make_shared<QXFwuUINormalDevice>();
        device->setDeviceName(name);
        device->setProductID(productId);
        device->setFirmwareModePID(firmwareModePid);
        device->setUpdateProtocol(protocol);
        device->setCurrentFwVersion(version);
        device->setLocationID(location);
        return device;
    }
    static std::shared_ptr<QXFwuUINormalDevice> solenne(std::uint64_t location = 0x01100000,
                                                        const std::string& version = "1.2.3") {
        return normalDevice("Solenne 20", kSolenne, kSolenneUpdateMode, 1, version, location);
    }

    void attach(std::shared_ptr<QXFwuUIDevice> device) {
        controller.attachedDeviceList.push_back(std::move(device));
        page->updateAssistant(controller.attachedDeviceList);
    }

    // The firmware information for the product, as a finished fetch hands it to the page.
    void deliver(const QByteArray& document, int productId = kSolenne) {
        QXFwuXmlController reader;
        reader.setParserDelegate(page.get());
        controller.isAutomaticEnabled = true;  // a fetch is running
        reader.parseDelivered({document}, productId);
    }

    bool configureStepInserted() const {
        for (const auto& assistant : controller.assistants())
            if (std::dynamic_pointer_cast<ConfigureStep>(assistant))
                return true;
        return false;
    }
    std::vector<std::int64_t> alertCodes() const {
        std::vector<std::int64_t> codes;
        for (const auto& alert : alerts.shown)
            codes.push_back(alert.code);
        return codes;
    }
    template <typename T = QWidget>
    T* pageChild(const char* name) const {
        return page->view() ? page->view()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    ScriptedAlerts alerts;
    QXFwuUIController controller;
    std::shared_ptr<QXFwuUIDeviceSelection> page = std::make_shared<QXFwuUIDeviceSelection>();
    std::vector<int> quits;
};
