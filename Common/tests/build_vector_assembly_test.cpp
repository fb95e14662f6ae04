// Assembly of a package's build vector: which file plays which role, which version each
// sub-component gets, and the region and tune-pack choices.

#include "QXBuildVectorAssembly.h"

#include <gtest/gtest.h>

namespace {

// These three product IDs get special treatment only because rules() lists them. The default
// product of packageOf(), 0x0A1F, is in none of the lists and so shows the ordinary behaviour.
constexpr int kLanguagePackPid = 0x0B10;
constexpr int kPlainHeadsetPid = 0x0B20;
constexpr int kNoRegionsPid = 0x0B30;

// Each special product appears in exactly one list, so a test that uses it sees the effect of one
// rule at a time.
QXFwuProductRules rules() {
    QXFwuProductRules r;
    r.makerVendorId = QStringLiteral("1A2B");
    r.languagePackPids = {kLanguagePackPid};
    r.headsetVersionWithoutSubtargetPids = {kPlainHeadsetPid};
    r.regionListDroppedPids = {kNoRegionsPid};
    return r;
}

// Builds a file entry as the assembly expects it, a map from attribute name to text. A null
// pointer leaves its key out altogether, which differs from an empty value: a file without a
// subtarget has no subtarget key. Further attributes such as regionId or language come in through
// extra.
QVariantMap file(const char* name, const char* version, const char* content, const char* target,
                 const char* subtarget = nullptr, QVariantMap extra = {}) {
    QVariantMap entry = extra;
    // The null check has to come before the conversion, so that an absent attribute leaves no key
    // with an empty text behind.
    const auto put = [&](const char* key, const char* value) {
        if (value)
            entry.insert(QString::fromLatin1(key), QString::fromLatin1(value));
    };
    put("name", name);
    put("version", version);
    put("content", content);
    put("target", target);
    put("subtarget", subtarget);
    return entry;
}

// Wraps the files as the collected content of a local package. Region lists, region groups and
// language fields stay at their defaults, and tests that need them fill them in afterwards.
QXBuildVectorCollection packageOf(QList<QVariantMap> files, int productId = 0x0A1F) {
    QXBuildVectorCollection collected;
    collected.productId = productId;
    collected.isLocalBuildVector = true;
    collected.fileList = files;
    // An engaged but empty value asks for build vector output. The language pack test resets it,
    // and then the result has no buildVectorInfo entry.
    collected.buildVectorInfo = QXXmlBuildVectorInfo();
    return collected;
}

// Gives each region one supported language, English, which is the single entry the region test
// counts later.
QVariantMap region(const char* name, const char* id) {
    return {{QStringLiteral("name"), QString::fromLatin1(name)},
            {QStringLiteral("id"), QString::fromLatin1(id)},
            {QStringLiteral("languageSupported"),
             QVariantList{QVariantMap{{QStringLiteral("language"), QStringLiteral("English")}}}}};
}

// Mirrors one regions element of a package: the type and target say which files the regions belong
// to, and the regions themselves sit in a nested list.
QVariantMap group(const char* type, const char* target, QList<QVariantMap> regions) {
    QVariantList list;
    for (const QVariantMap& r : regions)
        list.append(r);
    // The region maps were copied into a QVariantList first because the value stored under
    // RegionInfo has to be a variant list, not a list of maps.
    return {{QStringLiteral("type"), QString::fromLatin1(type)},
            {QStringLiteral("target"), QString::fromLatin1(target)},
            {QStringLiteral("RegionInfo"), list}};
}

// Runs each row as a package with a single file, so a role or version can only come from that row.
// A role without a version key, as for base firmware with subtarget dect, means the file name is
// kept but no sub-component version is reported. Language packs are the reverse: a version and no
// role.
TEST(QXBuildVectorAssembly, eachKindOfFileTakesItsRoleAndVersionKey) {
    const struct {
        const char* content;
        const char* target;
        const char* subtarget;
        const char* role;  // none: the file has no role
        const char* versionKey;
    } rows[] = {
        {"firmware", "base", "dect", "baseProcessorFirmwareFilename", nullptr},
        {"firmware", "base", "arm", "baseProcessorFirmwareFilename", nullptr},
        {"firmware", "base", "headset", "baseProcessorFirmwareFilename", nullptr},
        {"firmware", "base", "arm-ext", "baseProcessorExtFlashFirmwareFilename", "CHILDADDRESS2"},
        {"firmware", "base", "bluecore", "bluetoothFirmwareFilename", "CHILDADDRESS2"},
        {"firmware", "base", "usb", "usbControllerFirmwareFilename", "CHILDADDRESS2"},
        {"firmware", "base", "mmi", "mmiFileName", "MMI"},
        {"firmware", "base", "st", nullptr, nullptr},
        {"firmware", "headset", nullptr, "headsetFirmwareFilename", nullptr},
        {"firmware", "headset", "bluecore", "headsetFirmwareFilename", "HEADSET"},
        {"firmware", "headset", "dect", "headsetFirmwareFilename", "HEADSET"},
        {"firmware", "headset", "arm", "headset2ndProcessorFilename", nullptr},
        {"firmware", "dongle", "usb", "dongleFirmwareFilename", nullptr},
        {"langpack", "base", nullptr, nullptr, "LANGUAGEPACK"},
        {"monolangpack", "headset", nullptr, nullptr, "LANGUAGEPACK"},
        {"graphics", "base", nullptr, "graphicsFilename", "GRAPHICS"},
        {"monographics", "headset", nullptr, "graphicsFilename", "GRAPHICS"},
        {"ps_keys", "base", "bluecore", "basePsKeysFilename", nullptr},
        {"ps_keys", "headset", "bluecore", "headsetPsKeysFilename", nullptr},
        {"ps_keys", "base", "usb", nullptr, nullptr},
        {"bootloaderloader", "base", nullptr, "BOOTLOADERLOADER", "BOOTLOADERLOADER"},
        {"bootloader", "headset", nullptr, "BOOTLOADER", "BOOTLOADER"},
        {"tunepack", "base", nullptr, "baseTunePackFilename", "BASETUNESPACK"},
        {"tunepack", "headset", nullptr, "headsetTunePackFilename", "HEADSETTUNESPACK"},
        {"tunepack", "dongle", nullptr, nullptr, nullptr},
        {"Firmware", "base", "dect", nullptr, nullptr},
    };
    // The last row differs from the first only in the capital F of its content, and it gets no
    // role: contents are compared with case.
    for (const auto& row : rows) {
        QXBuildVectorCollection collected = packageOf({file("f.bin", "1.2.3", row.content, row.target, row.subtarget)});
        QVariantMap dict;
        // A file that matches no role is not an error. The assembly still succeeds and leaves both
        // maps empty for it.
        ASSERT_TRUE(QXAssembleBuildVector(collected, dict, rules())) << row.content << " " << row.target;
        const auto build = dict.value(QStringLiteral("buildVectorInfo")).value<QXXmlBuildVectorInfo>();
        // The expected maps hold at most one entry and are compared whole, so a file that also
        // took a second role or version key would fail the row.
        QMap<QString, QString> roles;
        if (row.role)
            roles.insert(QString::fromLatin1(row.role), QStringLiteral("f.bin"));
        QVariantMap versions;
        if (row.versionKey)
            versions.insert(QString::fromLatin1(row.versionKey), QStringLiteral("1.2.3"));
        // Streaming a null character pointer is undefined, so a dash stands for a missing
        // subtarget in the failure messages.
        const char* subtarget = row.subtarget ? row.subtarget : "-";
        EXPECT_EQ(build.firmwareFileNames, roles) << row.content << " " << row.target << " " << subtarget;
        EXPECT_EQ(dict.value(QStringLiteral("subversions")).toMap(), versions)
            << row.content << " " << row.target << " " << subtarget;
    }
}

// Two files compete for the same role, and the order in the list decides. For bluecore the name
// comes from the last file and the version from the first, so the result pairs bt_b.dfu with 7.1.
// For the bootloader both come from the last file, bl2.bin with 1.1.
TEST(QXBuildVectorAssembly, firstVersionAndLastNameWinWhereTheyShould) {
    QXBuildVectorCollection collected = packageOf({
        file("bt_a.dfu", "7.1", "firmware", "base", "bluecore"),
        file("bt_b.dfu", "7.2", "firmware", "base", "bluecore"),
        file("bl1.bin", "1.0", "bootloader", "base"),
        file("bl2.bin", "1.1", "bootloader", "base"),
    });
    QVariantMap dict;
    ASSERT_TRUE(QXAssembleBuildVector(collected, dict, rules()));
    const auto build = dict.value(QStringLiteral("buildVectorInfo")).value<QXXmlBuildVectorInfo>();
    EXPECT_EQ(build.firmwareFileNames.value(QStringLiteral("bluetoothFirmwareFilename")), QStringLiteral("bt_b.dfu"));
    EXPECT_EQ(build.firmwareFileNames.value(QStringLiteral("BOOTLOADER")), QStringLiteral("bl2.bin"));
    const QVariantMap versions = dict.value(QStringLiteral("subversions")).toMap();
    EXPECT_EQ(versions.value(QStringLiteral("CHILDADDRESS2")).toString(), QStringLiteral("7.1"));
    EXPECT_EQ(versions.value(QStringLiteral("BOOTLOADER")).toString(), QStringLiteral("1.1"));
}

TEST(QXBuildVectorAssembly, configuredProductsReadHeadsetVersionsAndLanguagesTheirWay) {
    // The table test shows that headset firmware without a subtarget normally reports no version.
    // This product is listed in headsetVersionWithoutSubtargetPids, so the same kind of entry
    // yields HEADSET 3.0.1.
    QXBuildVectorCollection plain = packageOf({file("hs.bin", "3.0.1", "firmware", "headset")}, kPlainHeadsetPid);
    QVariantMap dict;
    ASSERT_TRUE(QXAssembleBuildVector(plain, dict, rules()));
    EXPECT_EQ(dict.value(QStringLiteral("subversions")).toMap().value(QStringLiteral("HEADSET")).toString(),
              QStringLiteral("3.0.1"));

    // The language and its id travel as extra attributes of the firmware file, since for this
    // product each headset firmware file stands for one language.
    const QVariantMap english{{QStringLiteral("language"), QStringLiteral("English")},
                              {QStringLiteral("id"), QStringLiteral("0409")}};
    const QVariantMap german{{QStringLiteral("language"), QStringLiteral("Deutsch")},
                             {QStringLiteral("id"), QStringLiteral("0407")}};
    QXBuildVectorCollection languagePack =
        packageOf({file("hs_en.bin", "3.1.0", "firmware", "headset", "dect", english),
                   file("hs_de.bin", "3.1.1", "firmware", "headset", "dect", german)},
                  kLanguagePackPid);
    // The language fields are engaged and the build vector is disengaged, which makes the assembly
    // deliver languageInfo in place of buildVectorInfo.
    languagePack.buildVectorInfo.reset();
    languagePack.currentLanguage = QXXmlLanguageInfo();
    languagePack.languageInfoList.emplace();
    // The map still holds the result for the plain headset, which would hide what the second
    // assembly leaves out.
    dict.clear();
    ASSERT_TRUE(QXAssembleBuildVector(languagePack, dict, rules()));
    // Asks for the key itself, because value() on a missing entry would return a default object
    // and look like an empty result.
    EXPECT_FALSE(dict.contains(QStringLiteral("buildVectorInfo")));
    // Entries keep the file order and carry name, language id, language and version. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(dict.value(QStringLiteral("languageInfo")).value<QList<QXXmlLanguageInfo>>(),
              (QList<QXXmlLanguageInfo>{{QStringLiteral("hs_en.bin"), QStringLiteral("0409"), QStringLiteral("English"),
                                         QStringLiteral("3.1.0")},
                                        {QStringLiteral("hs_de.bin"), QStringLiteral("0407"), QStringLiteral("Deutsch"),
                                         QStringLiteral("3.1.1")}}));
    // Both files have the subtarget dect and so supply a headset version; the first one wins,
    // 3.1.0 over 3.1.1.
    EXPECT_EQ(dict.value(QStringLiteral("subversions")).toMap().value(QStringLiteral("HEADSET")).toString(),
              QStringLiteral("3.1.0"));
}

TEST(QXBuildVectorAssembly, regionsComeFromTheLanguagePackGroupAndTunesNeedTwoGroups) {
    // A pack is tied to a region by its regionId: lp_1.bin serves region 1 and tb_5.bin region 5.
    // No pack names region 3.
    const QList<QVariantMap> packs{
        file("lp_1.bin", "1.0.1", "langpack", "base", nullptr, {{QStringLiteral("regionId"), QStringLiteral("1")}}),
        file("tb_5.bin", "0.9", "tunepack", "base", nullptr, {{QStringLiteral("regionId"), QStringLiteral("5")}})};
    const QList<QVariantMap> langRegions{region("Europe", "1"), region("Americas", "3")};
    const QList<QVariantMap> tuneRegions{region("United States", "5")};

    QXBuildVectorCollection twoGroups = packageOf(packs);
    twoGroups.regionList = tuneRegions;  // the last group's regions, as the reader leaves them
    twoGroups.regionGroupList =
        QList<QVariantMap>{group("langpack", "base", langRegions), group("tunepack", "base", tuneRegions)};
    QVariantMap dict;
    ASSERT_TRUE(QXAssembleBuildVector(twoGroups, dict, rules()));
    auto build = dict.value(QStringLiteral("buildVectorInfo")).value<QXXmlBuildVectorInfo>();
    // Two regions prove that the langpack group was used, since regionList holds only the one tune
    // region.
    ASSERT_EQ(build.availableRegionInfo.size(), 2);
    EXPECT_EQ(build.availableRegionInfo[0].regionfileName, QStringLiteral("lp_1.bin"));
    EXPECT_EQ(build.availableRegionInfo[0].supportedRegLanguages.size(), 1);
    EXPECT_TRUE(build.availableRegionInfo[1].regionfileName.isNull());  // no pack for region 3
    ASSERT_EQ(build.availableTunesInfo.size(), 1);
    EXPECT_EQ(build.availableTunesInfo[0].regionfileName, QStringLiteral("tb_5.bin"));
    // There is a tunepack group for the base but none for the headset, so the headset list stays
    // empty.
    EXPECT_TRUE(build.availableHSTunesInfo.isEmpty());

    // With a single group the tune pack gets no tune entry, although its file and region match.
    // The regions are then taken from regionList, so United States turns up as an ordinary region.
    QXBuildVectorCollection oneGroup = packageOf(packs);
    oneGroup.regionList = tuneRegions;
    oneGroup.regionGroupList = QList<QVariantMap>{group("tunepack", "base", tuneRegions)};
    dict.clear();
    ASSERT_TRUE(QXAssembleBuildVector(oneGroup, dict, rules()));
    build = dict.value(QStringLiteral("buildVectorInfo")).value<QXXmlBuildVectorInfo>();
    EXPECT_TRUE(build.availableTunesInfo.isEmpty());
    ASSERT_EQ(build.availableRegionInfo.size(), 1);
    EXPECT_EQ(build.availableRegionInfo[0].regionName, QStringLiteral("United States"));

    // The regions are present in the input, so the empty result comes from the
    // regionListDroppedPids rule alone.
    QXBuildVectorCollection dropped = packageOf(packs, kNoRegionsPid);
    dropped.regionList = langRegions;
    dict.clear();
    ASSERT_TRUE(QXAssembleBuildVector(dropped, dict, rules()));
    EXPECT_TRUE(
        dict.value(QStringLiteral("buildVectorInfo")).value<QXXmlBuildVectorInfo>().availableRegionInfo.isEmpty());
}

TEST(QXBuildVectorAssembly, anIncompleteFileEntryStopsTheAssembly) {
    // Name, version, target and content are all required. A subtarget is not, as the entry built
    // here has none and would otherwise be complete.
    for (const char* missing : {"name", "version", "target", "content"}) {
        QVariantMap broken = file("x.bin", "1.0", "graphics", "base");
        broken.remove(QString::fromLatin1(missing));
        // The complete entry stands first, so the assembly has already met a usable file when it
        // reaches the broken one. The result must still be empty, with nothing from g.bin left in
        // it.
        QXBuildVectorCollection collected = packageOf({file("g.bin", "2.0", "graphics", "base"), broken});
        QVariantMap dict;
        EXPECT_FALSE(QXAssembleBuildVector(collected, dict, rules())) << missing;
        EXPECT_TRUE(dict.isEmpty()) << missing;
    }
}

}  // namespace
