#include "dfu_library/tests/dfu_file_builders.h"
#include "firmware_assistant/QXFwuUIController/QXFwuInterfaceFiles.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuUIConfigureFirmware.h"
#include "fwu_manager/tests/update_bench.h"
#include "hid_device_library/Sources/QXProductTable.h"
#include "platform/tests/support/temp_dir.h"
#include "platform/workers/worker_pool.h"
#include "scripted_alerts.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cmath>

namespace {

// The steps around the configure step: plain views, as the device selection and the update would have.
class Neighbour : public QXFwuUIBaseAssistant {
public:
    explicit Neighbour(QString step) : step_(std::move(step)) {}
    QString assistantNib() const override { return "ConfigureNeighbour"; }
    QStringList orderedSteps() const override { return {step_}; }
    void start() override { ++started; }

    int started = 0;

private:
    QString step_;
};

QList<QVariantMap> languagesNamed(const QStringList& names) {
    QList<QVariantMap> out;
    for (const auto& name : names)
        out << QVariantMap{{"language", name}};
    return out;
}

QXXmlLanguageInfo language(const QString& name, const QString& code, const QString& file) {
    QXXmlLanguageInfo info;
    info.languageName = name;
    info.languageCode = code;
    info.firmwareFileName = file;
    return info;
}

QXXmlBuildVectorRegionInfo region(const QString& name, const QString& id, const QStringList& languages) {
    QXXmlBuildVectorRegionInfo info;
    info.regionName = name;
    info.regionId = id;
    info.regionfileName = id + ".bin";
    info.supportedRegLanguages = languagesNamed(languages);
    return info;
}

const QList<QXXmlLanguageInfo> kLanguages = {
    language("German", "0407", "de.dfu"),
    language("English", "0409", "en.dfu"),
    language("Chinese", "0804", "zh.dfu"),
};

QList<QXXmlBuildVectorRegionInfo> regions() {
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QString("Language %1").arg(i);
    return {
        region("Americas", "2", {"English", "Spanish"}),
        region("Europe", "1", {"English", "French", "German", "Spanish", "Italian"}),
        region("Everywhere", "7", many),
    };
}

// A controller with a device and a package, and the chain around the configure step.
struct Scene {
    explicit Scene(const QXFwuUIController::ManagerFactory& makeManager = {}) : controller(makeManager) {
        QXFwuInterfaceFiles::registerInterface("ConfigureNeighbour", [](QObject*) {
            auto* view = new QWidget;
            view->resize(480, 310);
            return view;
        });
        controller.quitApplication = [this](int status) { quitStatus = status; };
        controller.isAutomaticEnabled = true;
        controller.languageInfoList = kLanguages;
        controller.regionInfoList = regions();
        controller.buildVectorInfo = QXXmlBuildVectorInfo();
        controller.buildVectorInfo->availableRegionInfo = regions();
        device(0x0B20, 0x0B21, "1.0.0");
    }

    void device(int productId, int firmwareModePid, const std::string& version) {
        auto record = std::make_shared<QXFwuUINormalDevice>();
        record->setProductID(productId);
        record->setFirmwareModePID(firmwareModePid);
        record->setCurrentFwVersion(version);
        record->setFirmwareVersionAvailable("2.0.0");
        record->setLocationID(0x01200000);
        controller.currentDevice = record;
        controller.currentDfuPID = {firmwareModePid};
    }

    // Runs the chain up to the configure step of the given type.
    void openStep(std::int32_t type) {
        controller.configType = type;
        controller.addAssistant(before);
        controller.addAssistant(configure);
        controller.addAssistant(after);
        ASSERT_TRUE(controller.run());
        controller.runNextAssistant();
    }

    bool onStep() const { return controller.currAssistant() == configure.get(); }
    QXFwuFrame frameInView(const QWidget* widget) const {
        return frameOf(widget->geometry(), configure->view()->height());
    }

    ScriptedAlerts alerts;
    QXFwuUIController controller;
    std::shared_ptr<Neighbour> before = std::make_shared<Neighbour>("Select Device");
    std::shared_ptr<QXFwuUIConfigureFirmware> configure = std::make_shared<QXFwuUIConfigureFirmware>();
    std::shared_ptr<Neighbour> after = std::make_shared<Neighbour>("Update");
    int quitStatus = -1;
    orvik::testing::TempDir scratch;
};

struct ConfigureTest : ::testing::Test, Scene {};

// Each choice starts at what the device uses now; a device that does not tell gets the defaults.
TEST_F(ConfigureTest, PresetsFollowTheDevice) {
    struct Row {
        const char* name;
        std::int32_t type;
        int productId, firmwareModePid;
        std::string version;
        QString language;  // the pop-up's item and the controller's choice; empty: no language pop-up
        QString region;
    };
    const int coded = QXProductTable::k_versionCodedLanguageDfuProductId;
    const int tunes = QXProductTable::k_tunePackProductIds[0];
    const Row rows[] = {
        {"no codes: English and region 1", 4, 0x0B20, 0x0B21, "1.0.0", "English", "Europe"},
        {"language from the version's last part", 1, 0x0A10, coded, "2.1.3", "Chinese", ""},
        {"version part 0 asks the device", 1, 0x0A10, coded, "2.1.0", "English", ""},
        {"tune-pack product: region 7", 2, tunes, 0x0B21, "1.0.0", "", "Everywhere"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scene fresh;
        fresh.device(row.productId, row.firmwareModePid, row.version);
        fresh.openStep(row.type);
        ASSERT_TRUE(fresh.onStep());
        const auto& c = fresh.controller;
        if (!row.language.isEmpty()) {
            EXPECT_EQ(fresh.configure->popUpLangSelectButton()->currentText(), row.language);
            ASSERT_TRUE(c.selectedLanguageInfo);
            EXPECT_EQ(c.selectedLanguageInfo->languageName, row.language);
        }
        if (!row.region.isEmpty()) {
            EXPECT_EQ(fresh.configure->popUpRegnSelectButton()->currentText(), row.region);
            ASSERT_TRUE(c.selectedRegionInfo);
            EXPECT_EQ(c.selectedRegionInfo->regionName, row.region);
        } else {
            EXPECT_FALSE(c.selectedRegionInfo);
        }
    }

    // No entry with the device's code: the pop-up shows its first item, the earlier choice stays until the
    // user picks one.
    controller.languageInfoList = {kLanguages[0], kLanguages[2]};
    controller.selectedLanguageInfo = kLanguages[2];
    openStep(1);
    EXPECT_EQ(configure->popUpLangSelectButton()->currentText(), "German");
    EXPECT_EQ(controller.selectedLanguageInfo, kLanguages[2]);
    configure->popUpLangSelectButton()->setCurrentIndex(0);
    emit configure->popUpLangSelectButton()->activated(0);
    EXPECT_EQ(controller.selectedLanguageInfo, kLanguages[0]);
}

TEST_F(ConfigureTest, RegionLanguageListTextAndScroller) {
    EXPECT_EQ(QXFwuUIConfigureFirmware::getSupportedLangString({}), "");
    EXPECT_EQ(QXFwuUIConfigureFirmware::getSupportedLangString(languagesNamed({"English"})), "English");
    EXPECT_EQ(
        QXFwuUIConfigureFirmware::getSupportedLangString(
            {QVariantMap{{"language", "English"}}, QVariantMap{{"code", "x"}}, QVariantMap{{"language", "Welsh"}}}),
        "English, Welsh");

    openStep(2);
    const auto* text = configure->supportedLanguagesInRgn();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "English, French, German, Spanish, Italian");

    // Picking a region: the choice, the text and the scroller follow; one line needs no scroller, forty
    // names do.
    auto* popUp = configure->popUpRegnSelectButton();
    popUp->setCurrentIndex(0);
    emit popUp->activated(0);
    EXPECT_EQ(controller.selectedRegionInfo->regionId, "2");
    EXPECT_EQ(text->text(), "English, Spanish");
    EXPECT_LE(text->height(), 30);
    EXPECT_EQ(configure->scrollingText()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    popUp->setCurrentIndex(2);
    emit popUp->activated(2);
    EXPECT_EQ(controller.selectedRegionInfo->regionId, "7");
    EXPECT_TRUE(text->text().endsWith("Language 38, Language 39"));
    EXPECT_GT(text->height(), 30);
    EXPECT_EQ(configure->scrollingText()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(ConfigureTest, BoxAndPopUpsArePlacedByType) {
    struct Row {
        std::int32_t type;
        QXFwuFrame box;
    };
    for (const Row& row : {Row{1, {44, 60, 370, 90}}, Row{2, {44, 25, 370, 140}}, Row{4, {44, 15, 370, 190}}}) {
        SCOPED_TRACE(row.type);
        Scene fresh;
        fresh.openStep(row.type);
        auto& step = *fresh.configure;
        EXPECT_EQ(fresh.frameInView(step.languageOrRegionPackBox()), row.box);
        const QXFwuFrame label = step.frameInBox(step.langOrRegionLabel());
        if (row.type == 1) {
            EXPECT_EQ(step.langOrRegionLabel()->text(), "Headset voice pack:");
            EXPECT_EQ(step.frameInBox(step.popUpLangSelectButton()),
                      (QXFwuFrame{label.x + 125, label.y - 15, 145, 30}));
            continue;
        }
        EXPECT_EQ(step.langOrRegionLabel()->text(), "Region:");
        const QXFwuFrame region = step.frameInBox(step.popUpRegnSelectButton());
        EXPECT_EQ(region, (QXFwuFrame{label.x + 60, label.y - 15, 145, 30}));
        const QXFwuFrame available = step.frameInBox(step.availbeLangLabel());
        EXPECT_EQ(available.y, region.y - 20);
        const QXFwuFrame list = step.frameInBox(step.scrollingText());
        // As wide as the box minus 30, but never past 15 points before its right edge.
        EXPECT_EQ(list, (QXFwuFrame{available.x, available.y - 50, std::min(340.0, 355 - available.x), 50}));
        // Every part lies inside the box.
        for (const QWidget* part :
             {static_cast<const QWidget*>(step.popUpRegnSelectButton()),
              static_cast<const QWidget*>(step.scrollingText()), static_cast<const QWidget*>(step.availbeLangLabel())})
            EXPECT_TRUE(step.languageOrRegionPackBox()->rect().contains(part->geometry()));
        if (row.type == 4) {
            const QXFwuFrame languageLabel = step.frameInBox(step.languageLabel());
            EXPECT_EQ(languageLabel.x, label.x);
            EXPECT_EQ(languageLabel.y, std::trunc(list.y - 15));
            EXPECT_EQ(step.frameInBox(step.popUpLangSelectButton()),
                      (QXFwuFrame{list.x, languageLabel.y - 40, 145, 30}));
            EXPECT_TRUE(step.languageOrRegionPackBox()->rect().contains(step.popUpLangSelectButton()->geometry()));
        }
    }
}

TEST_F(ConfigureTest, NextWithTheHeadsetOutOfItsBaseAsksFirst) {
    controller.subVersionInfo = {{"HEADSET", "3.0"}};
    openStep(4);
    alerts.answers = {QXFwuAlertPresenter::kFirstButton};
    QTest::mouseClick(controller.nextButton(), Qt::LeftButton);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].code, 401);
    EXPECT_TRUE(onStep());
    EXPECT_EQ(configure->popUpRegnSelectButton()->count(), 3);

    // The other answer goes on; the step leaves its pop-ups empty.
    alerts.answers = {QXFwuAlertPresenter::kSecondButton};
    controller.nextPressed(nullptr);
    EXPECT_EQ(controller.currAssistant(), after.get());
    EXPECT_EQ(configure->popUpRegnSelectButton()->count(), 0);
    EXPECT_EQ(configure->availbeLangLabel(), nullptr);
}

TEST_F(ConfigureTest, NextWithAPackagePickedByHand) {
    controller.isAutomaticEnabled = false;
    controller.manualFilePath = QString::fromStdString(scratch.path().string());

    // Language only: the chosen language's file, checked as the device's firmware; a bad one keeps the step.
    openStep(1);
    controller.nextPressed(nullptr);
    EXPECT_EQ(controller.dfuFile, controller.manualFilePath + "/en.dfu");
    EXPECT_TRUE(controller.isDfuFile);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].code, 104);
    EXPECT_TRUE(onStep());
    EXPECT_EQ(configure->popUpLangSelectButton()->count(), 3);

    // A language file outside the package is no firmware of it, whatever lies there.
    controller.selectedLanguageInfo->firmwareFileName = "../en.dfu";
    controller.nextPressed(nullptr);
    EXPECT_EQ(alerts.shown.size(), 2u);
    EXPECT_TRUE(onStep());

    // No language chosen: nothing to check, the step waits for the choice.
    controller.selectedLanguageInfo.reset();
    controller.nextPressed(nullptr);
    EXPECT_EQ(alerts.shown.size(), 2u);
    EXPECT_TRUE(onStep());
}

TEST_F(ConfigureTest, NextWithARegionPackagePickedByHand) {
    controller.isAutomaticEnabled = false;
    controller.manualFilePath = "/work/unpacked";
    controller.buildVectorInfo->availableRegionInfo = {regions()[0]};  // no region 1: nothing preset
    openStep(2);
    controller.nextPressed(nullptr);
    EXPECT_TRUE(onStep());
    EXPECT_TRUE(alerts.shown.empty());

    emit configure->popUpRegnSelectButton()->activated(0);
    controller.nextPressed(nullptr);
    EXPECT_EQ(controller.dfuFile, "/work/unpacked");
    EXPECT_EQ(controller.currAssistant(), after.get());
}

TEST_F(ConfigureTest, CommandLineConfirmsThePresetsOrEnds) {
    controller.isRunningFromCmd = true;
    openStep(4);
    EXPECT_EQ(controller.currAssistant(), after.get());
    EXPECT_EQ(controller.selectedRegionInfo->regionId, "1");
    EXPECT_EQ(quitStatus, -1);

    // A command-line run cannot wait for a headset: it ends with a failure status.
    Scene undocked;
    undocked.controller.isRunningFromCmd = true;
    undocked.controller.subVersionInfo = {{"HEADSET", "3.0"}};
    undocked.openStep(4);
    EXPECT_EQ(undocked.quitStatus, 1);
    EXPECT_TRUE(undocked.alerts.shown.empty());
}

TEST_F(ConfigureTest, GoingBackTakesTheStepOutOfTheChain) {
    openStep(2);
    EXPECT_EQ(controller.prevButton()->text(), "Go Back");
    EXPECT_TRUE(controller.stepView() != nullptr);
    std::weak_ptr<QXFwuUIConfigureFirmware> step = configure;
    configure.reset();
    QTest::mouseClick(controller.prevButton(), Qt::LeftButton);
    EXPECT_EQ(controller.currAssistant(), before.get());
    EXPECT_EQ(before->started, 2);
    EXPECT_EQ(controller.assistants().size(), 2u);
    EXPECT_TRUE(step.expired());

    // A package without the list its type needs goes back at once, and the step does nothing more.
    Scene missing;
    missing.controller.languageInfoList.clear();
    missing.openStep(4);
    EXPECT_EQ(missing.controller.currAssistant(), missing.before.get());
    EXPECT_EQ(missing.controller.assistants().size(), 2u);
    EXPECT_EQ(missing.configure->popUpRegnSelectButton()->count(), 0);
    EXPECT_FALSE(missing.controller.selectedRegionInfo);
}

// The step on the update manager's bench: a Taldor base on the simulated HID bus tells its region, its
// language and whether its headset sits in it over QXP, as the real base does.
class ConfigureOnBench : public fwu_testing::UpdateBench {
protected:
    static constexpr std::uint8_t kPort = 4;
    static constexpr std::uint8_t kRegionCommand = 0x60, kLanguageCommand = 0x61, kDockedCommand = 0x15;

    void SetUp() override {
        UpdateBench::SetUp();
        // The base's region and language as the maker's bases carry them (not in our shipped configuration).
        const std::string dictionary = "<parameters>";
        configuration.insert(configuration.find(dictionary) + dictionary.size(),
                             "<parameter id=\"0x60\" name=\"REGION_CODE\"><datatype>int</datatype>"
                             "<access>ReadOnly</access></parameter>"
                             "<parameter id=\"0x61\" name=\"LANGUAGE_CODE\"><datatype>int</datatype>"
                             "<access>ReadOnly</access></parameter>");
        const auto base = configuration.find("<parameters>", configuration.find("productId=\"QX0B20\""));
        ASSERT_NE(base, std::string::npos);
        configuration.insert(base + dictionary.size(),
                             "<parameter name=\"REGION_CODE\"><deviceDatatype>int16</deviceDatatype>"
                             "<deviceAccess>ReadOnly</deviceAccess><qxpCommand attribute=\"read\" mainCmd=\"0x02\" "
                             "subCmd=\"0x60\" type=\"int16\" dataStart=\"0x06\" dataLength=\"0x02\"/></parameter>"
                             "<parameter name=\"LANGUAGE_CODE\"><deviceDatatype>int16</deviceDatatype>"
                             "<deviceAccess>ReadOnly</deviceAccess><qxpCommand attribute=\"read\" mainCmd=\"0x02\" "
                             "subCmd=\"0x61\" type=\"int16\" dataStart=\"0x06\" dataLength=\"0x02\"/></parameter>");
        startList(configuration);
        scene = std::make_unique<Scene>([this](QXFwuControllerDelegate* delegate) {
            return std::make_unique<QXFwuManager>(delegate, std::move(list), pool);
        });
        settle();
    }
    void TearDown() override {
        scene.reset();
        settle();
        pool.waitIdle();
        UpdateBench::TearDown();
    }

    // The Taldor base as the controller lists it once plugged.
    std::shared_ptr<orvik::hid::VirtualHeadset> plugBase() {
        auto config = headsetConfig(0x0B20, kPort);
        config.productTypeId = 0x0B20;
        config.firmwareProductId = 0x0B21;
        config.address = 4;  // a DECT base talks as address 4
        auto base = orvik::hid::VirtualHeadset::create(config);
        base->setParameter(0x02, kRegionCommand, {0x02, 0x00});  // little-endian on the wire
        base->setParameter(0x02, kLanguageCommand, {0x0C, 0x04});
        base->setParameter(0x02, kDockedCommand, {0x00});
        plug(base);
        settle();
        for (const auto& device : scene->controller.attachedDeviceList)
            if (device->locationID() == location(kPort))
                scene->controller.currentDevice = device;
        return base;
    }

    orvik::WorkerPool pool{1};
    std::unique_ptr<Scene> scene;
};

TEST_F(ConfigureOnBench, PresetsAndDockingComeFromTheBase) {
    auto base = plugBase();
    ASSERT_TRUE(scene->controller.currentDevice);
    auto& c = scene->controller;
    c.languageInfoList.append(language("French", "040C", "fr.dfu"));
    c.subVersionInfo = {{"HEADSET", "3.0"}};
    scene->openStep(4);
    EXPECT_EQ(scene->configure->popUpRegnSelectButton()->currentText(), "Americas");
    ASSERT_TRUE(c.selectedRegionInfo && c.selectedLanguageInfo);
    EXPECT_EQ(c.selectedRegionInfo->regionId, "2");
    EXPECT_EQ(scene->configure->popUpLangSelectButton()->currentText(), "French");
    EXPECT_EQ(c.selectedLanguageInfo->languageCode, "040C");

    // The headset is out of its base: the step asks, and stays on the answer OK.
    c.nextPressed(nullptr);
    ASSERT_EQ(scene->alerts.shown.size(), 1u);
    EXPECT_EQ(scene->alerts.shown[0].code, 401);
    EXPECT_TRUE(scene->onStep());

    base->setParameter(0x02, kDockedCommand, {0x01});
    c.nextPressed(nullptr);
    EXPECT_EQ(scene->alerts.shown.size(), 1u);
    EXPECT_EQ(c.currAssistant(), scene->after.get());
}

// A language-only package picked by hand: the chosen language's file must be a DFU file of this base.
TEST_F(ConfigureOnBench, AHandPickedLanguageFileMustBeTheBasesFirmware) {
    auto base = plugBase();
    base->setParameter(0x02, kDockedCommand, {0x01});
    auto& c = scene->controller;
    c.isAutomaticEnabled = false;
    c.manualFilePath = QString::fromStdString(scene->scratch.path().string());
    c.languageInfoList.append(language("French", "040C", "fr.dfu"));
    const auto write = [&](std::uint16_t product) {
        const auto image = dfu_test::csrImage("CSR-dfu2", 2, 104, "Taldor 3.1.0", {});
        dect::testing::writeFile(scene->scratch / "fr.dfu",
                                 dfu_test::withSuffix(image, orvik::hid::makerVendorId(), product, 0x0100));
    };
    write(0x0A11);  // the Solenne's
    scene->openStep(1);
    ASSERT_EQ(c.selectedLanguageInfo->firmwareFileName, "fr.dfu");
    c.nextPressed(nullptr);
    ASSERT_EQ(scene->alerts.shown.size(), 1u);
    EXPECT_EQ(scene->alerts.shown[0].code, 104);
    EXPECT_TRUE(scene->onStep());

    write(0x0B21);
    c.nextPressed(nullptr);
    EXPECT_EQ(scene->alerts.shown.size(), 1u);
    EXPECT_EQ(c.currAssistant(), scene->after.get());
    EXPECT_EQ(c.dfuFile, c.manualFilePath + "/fr.dfu");
    EXPECT_TRUE(c.isDfuFile);
    EXPECT_EQ(c.currentDevice->firmwareVersionAvailable(), "3.1.0");
}

}  // namespace
