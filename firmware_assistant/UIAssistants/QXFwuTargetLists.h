#pragma once
// The ordered update targets of the selected device: which parts of it are written, from which file of
// the firmware (a single DFU file or an unpacked package folder), with which target id and protocol. The
// update manager works through the list from its first target, so the order here is the update's order.
//
// A pure function of its inputs: the device facts it may need (component set, device-type bytes) are
// asked through callbacks, only for the families that read them. Main thread (the callbacks' thread).
// Failure: a package file name that is not one path component is invalid firmware (alert 104); a target
// whose file is not there stops the update before it starts (critical alert 106); both build no list.
//
//     auto built = QXFwuBuildTargetList(inputs);
//     if (built.alert) controller.showCriticalErrorMessage(*built.alert);
//     else if (built.targets) controller.updateTargetList = *built.targets;

#include "Common/QXFwuXmlModel.h"
#include "fwu_manager/QXFwuRecords.h"

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct QXFwuTargetListInputs {
    std::int32_t updateProtocol = 0;
    std::int32_t dfuProductId = 0;  // the first DFU-mode product id of the device, 0 without one
    int productID = 0;
    bool isDfuDevice = false;
    std::string deviceType;  // the record's device-type bytes; set only for a device in recovery
    QString currentFwVersion;
    QString firmwareVersionAvailable;
    QString dfuFile;  // the single DFU file, or the unpacked package's folder
    bool isDfuFile = false;
    std::optional<QXXmlBuildVectorInfo> buildVector;
    QVariantMap subVersionInfo;
    std::optional<QXXmlBuildVectorRegionInfo> selectedRegion;
    std::optional<QXXmlLanguageInfo> selectedLanguage;
    std::optional<int> bootLoaderPID;
    bool isBootLoaderUpdateNeeded = false;
    // The component set of the package against the device (keys only are read).
    std::function<QVariantMap()> componentsForUpdate;
    // The manager's device-type bytes for the device's location.
    std::function<std::optional<std::vector<std::uint8_t>>()> deviceTypeBytes;
};

struct QXFwuTargetListResult {
    // None: the controller's list is left as it was. An empty list replaces it too.
    std::optional<std::vector<std::shared_ptr<QXFwuTarget>>> targets;
    // The device's update protocol afterwards (the Varnok BlueCore part is a protocol-3 device).
    std::int32_t updateProtocol = 0;
    // The manager must learn the boot-loader product id before the start.
    bool giveBootLoaderPID = false;
    // 104 or 106 when the firmware cannot be written as it stands, with the reason.
    std::optional<std::int64_t> alert;
    QString reason;
};

QXFwuTargetListResult QXFwuBuildTargetList(const QXFwuTargetListInputs& inputs);
