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
#include <QSet>
#include <QTest>

#include <algorithm>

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

// What the choice box shows as the user sees it: its visible parts row by row from the top, each row from
// the left (a label by its text, anything else by its name, "" for an empty first column). The parts stand
// in two columns with one left edge each.
struct Arrangement {
    QList<QStringList> rows;
    int columns = 0;
    bool overlaps = false, outside = false;
};

Arrangement arrangementOf(const QGroupBox* box) {
    std::vector<const QWidget*> parts;
    QSet<int> edges;
    for (const QWidget* child : box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible()) {
            parts.push_back(child);
            edges.insert(child->x());
        }
    std::sort(parts.begin(), parts.end(),
              [](const QWidget* a, const QWidget* b) { return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x()); });
    Arrangement out;
    out.columns = int(edges.size());
    const int firstColumn = edges.isEmpty() ? 0 : *std::min_element(edges.begin(), edges.end());
    QRect row;
    for (const QWidget* part : parts) {
        const QRect area = part->geometry();
        // Parts side by side share a row: their heights overlap.
        if (out.rows.isEmpty() || area.top() > row.bottom()) {
            out.rows.append(area.x() == firstColumn ? QStringList() : QStringList{""});
            row = area;
        }
        row |= area;
        const auto* label = qobject_cast<const QLabel*>(part);
        out.rows.last() << (label ? label->text() : part->objectName());
        out.outside = out.outside || !box->contentsRect().contains(area);
        for (const QWidget* other : parts)
            out.overlaps = out.overlaps || (other != part && other->geometry().intersects(area));
    }
    return out;
}

// Rows as one readable line: parts of a row joined by " | ", rows by " / ".
std::string describe(const QList<QStringList>& rows) {
    QStringList lines;
    for (const auto& row : rows)
        lines << row.join(" | ");
    return lines.join(" / ").toStdString();
}

// Per type, the choice box's rows, at the desktop's font and at one half larger: the label of a choice
// before its pop-up, the region's languages under the region's pop-up, the language last.
TEST_F(ConfigureTest, BoxAndPopUpsArePlacedByType) {
    const QList<QStringList> regionRows = {
        {"Region:", "popUpRegnSelectButton"}, {"", "Available Languages in the Region:"}, {"", "scrollingText"}};
    struct Row {
        std::int32_t type;
        QList<QStringList> rows;
    };
    const Row rows[] = {
        {1, {{"Headset voice pack:", "popUpLangSelectButton"}}},
        {2, regionRows},
        {4, regionRows + QList<QStringList>{{"Headset voice pack:", "popUpLangSelectButton"}}},
    };
    const QFont desktop = QApplication::font();
    for (const double scale : {1.0, 1.5}) {
        QFont font = desktop;
        font.setPointSizeF(desktop.pointSizeF() * scale);
        QApplication::setFont(font);
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "type " << row.type << " at font x" << scale);
            Scene fresh;
            fresh.openStep(row.type);
            for (int pass = 0; pass < 3; ++pass)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            auto& step = *fresh.configure;
            EXPECT_TRUE(step.versionInfoBox()->isVisible());
            EXPECT_LT(step.versionInfoBox()->geometry().bottom(), step.languageOrRegionPackBox()->y());
            const Arrangement arrangement = arrangementOf(step.languageOrRegionPackBox());
            EXPECT_EQ(describe(arrangement.rows), describe(row.rows));
            EXPECT_EQ(arrangement.columns, 2);
            EXPECT_FALSE(arrangement.overlaps);
            EXPECT_FALSE(arrangement.outside);
            // The texts follow the desktop's font, whatever its size.
            EXPECT_DOUBLE_EQ(step.langOrRegionLabel()->font().pointSizeF(), font.pointSizeF() * 12 / 13);
            if (row.type != 1) {
                EXPECT_DOUBLE_EQ(step.supportedLanguagesInRgn()->font().pointSizeF(), font.pointSizeF() * 10 / 13);
                // The language list shows whole lines at any font: none cut in half at its foot.
                const int line = step.supportedLanguagesInRgn()->fontMetrics().lineSpacing();
                const int shown = step.scrollingText()->viewport()->height();
                EXPECT_GE(shown, 2 * line);
                EXPECT_LE(shown % line, 2) << shown << " points show lines of " << line;
            }
            // The texts lie on their boxes' own background: none paints a pale rectangle of its own (the
            // language list keeps its scroller's white).
            for (const QGroupBox* box : {step.versionInfoBox(), step.languageOrRegionPackBox()})
                for (const QLabel* label : box->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
                    EXPECT_FALSE(label->isVisible() && label->autoFillBackground()) << label->text().toStdString();
            // A screen reader names each pop-up by its label.
            EXPECT_EQ(step.langOrRegionLabel()->buddy(),
                      row.type == 1 ? step.popUpLangSelectButton() : step.popUpRegnSelectButton());
            if (row.type == 4) {
                EXPECT_EQ(step.languageLabel()->buddy(), step.popUpLangSelectButton());
            }
        }
    }
    QApplication::setFont(desktop);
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
