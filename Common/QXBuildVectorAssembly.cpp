/*
 * Matches the package files, language packs and regions gathered by the XML reader and stores the
 * result in the parsed dictionary. QXAssembleBuildVector() first walks the file list, sorting
 * files by content, target and subtarget into roles and versions and setting language and tune
 * packs aside. It then joins those packs to the regions by region id, and writes to the dictionary
 * last. The file pass must come first because the joins read the pack lists it fills.
 * buildVectorInfo is optional in the collection, and whatever would be stored in it is skipped
 * when it is absent.
 */
#include "QXBuildVectorAssembly.h"

#include "platform/hid/vendor_id.h"

namespace {

// A missing key gives a null string, which callers tell apart from an attribute that is present
// but empty: a headset file with an empty subtarget is not treated as one without a subtarget.
QString textOf(const QVariantMap& entry, const QString& key) {
    const auto found = entry.constFind(key);
    return found == entry.constEnd() ? QString() : found->toString();
}

QList<QVariantMap> mapsOf(const QVariant& value) {
    QList<QVariantMap> maps;
    for (const QVariant& item : value.toList())
        maps.append(item.toMap());
    return maps;
}

// A pack file of the package: {"id": its region id, "fileName", "version"}.
QVariantMap packEntry(const QString& regionId, const QString& name, const QString& version) {
    QVariantMap entry{{QStringLiteral("fileName"), name}, {QStringLiteral("version"), version}};
    if (!regionId.isNull())
        entry.insert(QStringLiteral("id"), regionId);
    return entry;
}

// The pack of a region: the last pack whose id is the region's id.
std::optional<QVariantMap> packForRegion(const QList<QVariantMap>& packs, const QString& regionId) {
    std::optional<QVariantMap> match;
    // Two null strings compare equal, so without this check a region lacking an id would take the
    // last pack that lacks one too.
    if (regionId.isNull())
        return match;
    for (const QVariantMap& pack : packs) {
        if (textOf(pack, QStringLiteral("id")) == regionId)
            match = pack;
    }
    return match;
}

// The regions of the last group with these attributes; none when no group has them.
QList<QVariantMap> regionsOfGroup(const QList<QVariantMap>& groups, const QString& type, const QString& target = {}) {
    QList<QVariantMap> regions;
    for (const QVariantMap& group : groups) {
        if (textOf(group, QStringLiteral("type")) != type)
            continue;
        // A null target means any target will do; the language-pack lookup passes none, the
        // tune-pack lookups pass base or headset.
        if (!target.isNull() && textOf(group, QStringLiteral("target")) != target)
            continue;
        // Assigned, not appended: of two matching groups holding 3 and 2 regions the caller gets
        // the last 2.
        regions = mapsOf(group.value(QStringLiteral("RegionInfo")));
    }
    return regions;
}

QList<QXXmlBuildVectorTunesInfo> tunesOf(const QList<QVariantMap>& regions, const QList<QVariantMap>& packs,
                                         const QString& target) {
    QList<QXXmlBuildVectorTunesInfo> tunes;
    for (const QVariantMap& region : regions) {
        QXXmlBuildVectorTunesInfo info;
        info.regionName = textOf(region, QStringLiteral("name"));
        info.regionId = textOf(region, QStringLiteral("id"));
        info.supportedTunesLanguages = mapsOf(region.value(QStringLiteral("languageSupported")));
        info.regionType = QStringLiteral("tunepack");
        info.regionTarget = target;
        // A region without a matching pack still goes into the list, with its name and languages
        // but no file name or version set here.
        if (auto pack = packForRegion(packs, info.regionId)) {
            info.regionfileName = textOf(*pack, QStringLiteral("fileName"));
            info.availableTunesVersion = textOf(*pack, QStringLiteral("version"));
        }
        tunes.append(info);
    }
    return tunes;
}

}  // namespace

QXFwuProductRules QXFwuProductRules::defaults() {
    QXFwuProductRules rules;
    // Zero-padded to four digits and upper-cased, so 0x2ab becomes "02AB".
    rules.makerVendorId = QStringLiteral("%1").arg(orvik::hid::makerVendorId(), 4, 16, QLatin1Char('0')).toUpper();
    // No product is singled out until the maker's product ids are configured: a guessed id could
    // make a real product's package read the wrong way.
    return rules;
}

bool QXAssembleBuildVector(QXBuildVectorCollection& collected, QVariantMap& firmwareInfoDict,
                           const QXFwuProductRules& rules) {
    // Created on demand, so a successful run stores "subversions" even when it is empty. Versions
    // the reader already collected are kept.
    if (!collected.subVersionInfo)
        collected.subVersionInfo.emplace();
    QVariantMap& versions = *collected.subVersionInfo;
    std::optional<QXXmlBuildVectorInfo>& buildVector = collected.buildVectorInfo;
    QList<QVariantMap> languagePacks;
    QList<QVariantMap> baseTunePacks;
    QList<QVariantMap> headsetTunePacks;

    if (collected.isLocalBuildVector) {
        for (const QVariantMap& file : collected.fileList.value_or(QList<QVariantMap>())) {
            const QString name = textOf(file, QStringLiteral("name"));
            const QString version = textOf(file, QStringLiteral("version"));
            const QString target = textOf(file, QStringLiteral("target"));
            const QString content = textOf(file, QStringLiteral("content"));
            // Only absence is refused here: an attribute that is present but empty passes.
            // Returning at this point leaves firmwareInfoDict as it was, because it is written
            // only at the end, though collected may already have been changed by earlier entries.
            if (name.isNull() || version.isNull() || target.isNull() || content.isNull())
                return false;
            const QString subtarget = textOf(file, QStringLiteral("subtarget"));
            const QString regionId = textOf(file, QStringLiteral("regionId"));

            // Without a buildVectorInfo, as for a language-pack product, no roles are kept, yet
            // the versions below are still recorded.
            const auto role = [&](const QString& key) {
                if (buildVector)
                    buildVector->firmwareFileNames.insert(key, name);
            };
            // The first file of a kind gives the version of its sub-component...
            const auto firstVersion = [&](const QString& key) {
                if (!versions.contains(key))
                    versions.insert(key, version);
            };
            // ...except where the last one does.
            const auto lastVersion = [&](const QString& key) { versions.insert(key, version); };

            if (content == u"firmware" && target == u"base") {
                if (subtarget == u"dect" || subtarget == u"arm" || subtarget == u"headset") {
                    role(QStringLiteral("baseProcessorFirmwareFilename"));
                    if (buildVector)
                        buildVector->availbleBaseProcessorFwVersion = version;
                } else if (subtarget == u"arm-ext") {
                    role(QStringLiteral("baseProcessorExtFlashFirmwareFilename"));
                    // Three kinds of base file share this key and the first in the list decides:
                    // arm-ext 12 followed by usb 30 leaves 12.
                    firstVersion(QStringLiteral("CHILDADDRESS2"));
                } else if (subtarget == u"bluecore") {
                    role(QStringLiteral("bluetoothFirmwareFilename"));
                    firstVersion(QStringLiteral("CHILDADDRESS2"));
                } else if (subtarget == u"usb") {
                    role(QStringLiteral("usbControllerFirmwareFilename"));
                    firstVersion(QStringLiteral("CHILDADDRESS2"));
                } else if (subtarget == u"mmi") {
                    role(QStringLiteral("mmiFileName"));
                    firstVersion(QStringLiteral("MMI"));
                }
            } else if (content == u"firmware" && target == u"headset") {
                // A file that names a language counts as a language file only while a
                // currentLanguage exists; otherwise it falls through to the subtarget checks like
                // an ordinary headset file.
                if (file.contains(QStringLiteral("language")) && collected.currentLanguage) {
                    QXXmlLanguageInfo& language = *collected.currentLanguage;
                    language.firmwareFileName = name;
                    language.languageCode = textOf(file, QStringLiteral("id"));
                    language.languageName = textOf(file, QStringLiteral("language"));
                    language.languageVersion = version;
                    if (collected.languageInfoList)
                        collected.languageInfoList->append(language);
                    // The appended entry is a copy, so starting afresh keeps one file's values
                    // from showing up in the next.
                    collected.currentLanguage = QXXmlLanguageInfo();
                    firstVersion(QStringLiteral("HEADSET"));
                } else if (subtarget.isNull()) {
                    role(QStringLiteral("headsetFirmwareFilename"));
                    // For other products the file name is recorded but no HEADSET version; the set
                    // is empty by default.
                    if (rules.headsetVersionWithoutSubtargetPids.contains(collected.productId)) {
                        firstVersion(QStringLiteral("HEADSET"));
                    }
                } else if (subtarget == u"bluecore" || subtarget == u"dect") {
                    role(QStringLiteral("headsetFirmwareFilename"));
                    firstVersion(QStringLiteral("HEADSET"));
                } else if (subtarget == u"arm") {
                    role(QStringLiteral("headset2ndProcessorFilename"));
                }
            } else if (content == u"firmware" && target == u"dongle") {
                role(QStringLiteral("dongleFirmwareFilename"));
            } else if (content == u"langpack" || content == u"monolangpack") {
                // Packs get no role of their own; the region loop further down finds them by id.
                // The first pack's version stands for all of them under LANGUAGEPACK.
                languagePacks.append(packEntry(regionId, name, version));
                firstVersion(QStringLiteral("LANGUAGEPACK"));
            } else if (content == u"graphics" || content == u"monographics") {
                role(QStringLiteral("graphicsFilename"));
                firstVersion(QStringLiteral("GRAPHICS"));
            } else if (content == u"ps_keys" && subtarget == u"bluecore" && target == u"base") {
                role(QStringLiteral("basePsKeysFilename"));
            } else if (content == u"ps_keys" && subtarget == u"bluecore" && target == u"headset") {
                role(QStringLiteral("headsetPsKeysFilename"));
            } else if (content == u"bootloaderloader") {
                role(QStringLiteral("BOOTLOADERLOADER"));
                lastVersion(QStringLiteral("BOOTLOADERLOADER"));
            } else if (content == u"bootloader") {
                role(QStringLiteral("BOOTLOADER"));
                lastVersion(QStringLiteral("BOOTLOADER"));
            } else if (content == u"tunepack" && target == u"base") {
                role(QStringLiteral("baseTunePackFilename"));
                baseTunePacks.append(packEntry(regionId, name, version));
                lastVersion(QStringLiteral("BASETUNESPACK"));
            } else if (content == u"tunepack" && target == u"headset") {
                role(QStringLiteral("headsetTunePackFilename"));
                headsetTunePacks.append(packEntry(regionId, name, version));
                lastVersion(QStringLiteral("HEADSETTUNESPACK"));
            }
        }
    } else if (collected.fileList) {
        // A firmware-information document lists the headset languages it offers.
        collected.languageInfoList.emplace();
        for (const QVariantMap& entry : *collected.fileList) {
            // An entry without an id gives no language code, so it is left out of the offered
            // languages.
            if (!entry.contains(QStringLiteral("id")))
                continue;
            QXXmlLanguageInfo language;
            language.languageCode = textOf(entry, QStringLiteral("id"));
            language.languageName = textOf(entry, QStringLiteral("language"));
            collected.languageInfoList->append(language);
        }
    }

    const QList<QVariantMap> groups = collected.regionGroupList.value_or(QList<QVariantMap>());
    // Only the region choice is dropped. The tune packs are built from groups, which this leaves
    // alone.
    if (rules.regionListDroppedPids.contains(collected.productId))
        collected.regionList.reset();
    if (collected.regionList) {
        // The reader restarts regionList at each "regions" element, so with several groups it
        // holds just the last one's regions, possibly tune-pack ones. Two or more groups are
        // therefore searched for the langpack type; with a single group the list is taken as it
        // is.
        const QList<QVariantMap> regions =
            groups.size() >= 2 ? regionsOfGroup(groups, QStringLiteral("langpack")) : *collected.regionList;
        QList<QXXmlBuildVectorRegionInfo> available;
        for (const QVariantMap& region : regions) {
            QXXmlBuildVectorRegionInfo info;
            info.regionName = textOf(region, QStringLiteral("name"));
            info.regionId = textOf(region, QStringLiteral("id"));
            info.supportedRegLanguages = mapsOf(region.value(QStringLiteral("languageSupported")));
            // languagePacks is filled only from a local build vector, so regions of a
            // firmware-information document get no file name or version here.
            if (auto pack = packForRegion(languagePacks, info.regionId)) {
                info.regionfileName = textOf(*pack, QStringLiteral("fileName"));
                info.availableRegionVersion = textOf(*pack, QStringLiteral("version"));
            }
            available.append(info);
        }
        if (!available.isEmpty() && buildVector)
            buildVector->availableRegionInfo = available;
    }

    // With fewer than two groups both tune lists are left as they were, even if the one group is
    // of type tunepack.
    if (groups.size() >= 2 && buildVector) {
        const QString tunepack = QStringLiteral("tunepack");
        buildVector->availableTunesInfo =
            tunesOf(regionsOfGroup(groups, tunepack, QStringLiteral("base")), baseTunePacks, QStringLiteral("base"));
        buildVector->availableHSTunesInfo = tunesOf(regionsOfGroup(groups, tunepack, QStringLiteral("headset")),
                                                    headsetTunePacks, QStringLiteral("headset"));
    }

    // The dictionary receives copies, so versions and buildVectorInfo must be complete by now; a
    // later change to either would not reach it.
    firmwareInfoDict.insert(QStringLiteral("subversions"), versions);
    if (buildVector)
        firmwareInfoDict.insert(QStringLiteral("buildVectorInfo"), QVariant::fromValue(*buildVector));
    if (collected.languageInfoList) {
        firmwareInfoDict.insert(QStringLiteral("languageInfo"), QVariant::fromValue(*collected.languageInfoList));
    }
    return true;
}
