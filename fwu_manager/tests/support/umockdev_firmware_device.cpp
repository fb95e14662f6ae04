// umockdev-firmware-device: one of the virtual products the suite updates, behind the /dev/hidraw and
// /dev/bus/usb nodes of one umockdev testbed, with a program run inside that testbed, so the program meets the
// product as it meets a real one: libudev, the hidraw backend in the product's normal mode, libusb on usbfs in
// its update mode. For the installed-package scenario (packaging/tests/installed_firmware_test.sh) and the demo
// (./run.sh --demo); test support, never installed.
//
//     umockdev-firmware-device <product> --files <folder>
//         writes the product's new firmware as its maker ships it (<folder>/firmware.dfu or firmware.zip, whose
//         path it prints), the image the product must hold once updated (<folder>/new.image) and the one it
//         holds before (<folder>/old.image)
//     cmake/umockdev_run.sh umockdev-firmware-device <product> [--refuse] [--image <file>] -- <program> [args...]
//         plugs the product and runs the program; when the program ends, writes the image the product holds
//         to <file>, says on standard output in which mode the product runs and with which firmware, and ends
//         with the program's status (1 when it crashed)
//
// Products: "solenne", the Solenne 20 USB headset (CSR DFU: switched from its normal mode on hidraw to its update
// mode on usbfs, written, restarted, back in its normal mode with the new version); "serel", the Serel 30 USB
// headset (a Conexant chip written from S-records in place, over its firmware-data reports); "varnok", the Varnok
// 60 base (its STM32, a DfuSe part, and its BlueCore, a CSR part); "taldor", the Taldor 50 DECT base (in its
// update mode, written over its HID interface's interrupt endpoints, back in its normal mode). --refuse makes the
// Solenne, the Serel or the Taldor refuse the firmware halfway through the write. ORVIK_HID_VENDOR_ID, when unset, is
// set to 0x2D1F for this program and the one it runs.

// GLib's headers before Qt's, whose "signals" keyword they use as a name.
#include "platform/tests/support/umockdev_bed.h"

#include "dect_updater/tests/support/test_images.h"
#include "dect_updater/tests/support/virtual_dect_base.h"
#include "dfu_library/tests/dfu_file_builders.h"
#include "firmware_assistant/tests/package_writer.h"
#include "fwu_manager/tests/srecord_lines.h"
#include "platform/app/quit_signals.h"
#include "platform/hid/simulated/virtual_conexant.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/hid/vendor_id.h"
#include "platform/tests/support/umockdev_hid.h"
#include "platform/tests/support/umockdev_usb.h"
#include "platform/usb/simulated/virtual_dfu_device.h"
#include "platform/usb/simulated/virtual_dfuse_device.h"
#include "platform/usb_location/location_id.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <sys/prctl.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using orvik::hid::VirtualHeadset;
using orvik::hid::VirtualHeadsetConfig;
using orvik::usb::VirtualDfuDevice;

constexpr std::uint8_t kPort = 5;

// The QXP requests the headset received for (main, sub).
bool asked(const VirtualHeadset& headset, std::uint8_t main, std::uint8_t sub) {
    for (const auto& request : headset.requests())
        if (request.size() >= 6 && request[4] == main && request[5] == sub)
            return true;
    return false;
}

void say(const std::string& line) {
    std::printf("[device] %s\n", line.c_str());
    std::fflush(stdout);
}

bool writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

VirtualHeadsetConfig headsetConfig(std::uint16_t productId, const std::string& name, const std::string& version,
                                   std::uint8_t port = kPort) {
    VirtualHeadsetConfig config;
    config.properties.productId = productId;
    config.properties.product = name;
    const std::array<std::uint8_t, 1> ports{port};
    config.properties.locationId = orvik::usb::locationId(1, ports);
    config.productTypeId = productId;
    config.firmwareVersion = version;
    return config;
}

// A headset in its normal mode, at a port: a composite USB device (an audio interface, and the HID interface
// its hidraw node belongs to), as the DFU library finds it present before an update.
std::shared_ptr<VirtualDfuDevice> plugComposite(orvik::testing::UmockdevUsb& usb, orvik::testing::UmockdevHid& hid,
                                                const std::shared_ptr<VirtualHeadset>& headset,
                                                std::uint8_t port = kPort) {
    const auto& properties = headset->properties();
    VirtualDfuDevice::Config config;
    config.vendorId = properties.vendorId;
    config.runtimeProductId = properties.productId;
    config.productName = properties.product;
    config.runtimeConfiguration = Bytes{9, 2, 32,   0, 1,  1, 0, 0x80, 50,  //
                                        9, 4, 0,    0, 2,  1, 0, 0,    0,   //
                                        7, 5, 0x81, 3, 64, 0, 1,            //
                                        7, 5, 0x01, 3, 64, 0, 1};
    auto device = std::make_shared<VirtualDfuDevice>(config);
    usb.plug(device, {.bus = 1, .port = port});
    const std::string node = hid.plug(headset, {.bus = 1, .usbDevice = usb.syspath(device.get())});
    say(properties.product + " " + headset->config().firmwareVersion + ": in its normal mode behind " + node);
    return device;
}

// A product as the testbed shows it, played on a timer of the main loop.
class Product {
public:
    virtual ~Product() = default;
    virtual std::string firmwareName() const = 0;
    virtual bool writeFiles(const std::filesystem::path& folder) const = 0;
    virtual void plug() = 0;
    virtual void play() = 0;
    virtual Bytes image() const = 0;
    virtual std::string state() const = 0;
};

// The Solenne 20 USB: a CSR headset, 0x0A10 in its normal mode and 0x0A11 in its update mode. It leaves for its
// update mode on the mode command (QXP 0x07 0x00); after its manifest and reset it runs the new image, which the
// DFU library looks at once more, then shows in its normal mode again with the new version.
class Solenne : public Product {
public:
    // The testbed's layers are needed only to plug it.
    Solenne(orvik::testing::UmockdevHid* hid, orvik::testing::UmockdevUsb* usb, bool refuse)
        : hid_(hid), usb_(usb), refuse_(refuse) {}

    std::string firmwareName() const override { return "firmware.dfu"; }
    bool writeFiles(const std::filesystem::path& folder) const override {
        return writeBytes(folder / "firmware.dfu",
                          dfu_test::withSuffix(newImage(), orvik::hid::makerVendorId(), kUpdatePid, 0x0100)) &&
               writeBytes(folder / "new.image", newImage()) && writeBytes(folder / "old.image", oldImage());
    }
    void plug() override { showNormalMode(kOldVersion); }
    void play() override {
        if (headset_ && asked(*headset_, 0x07, 0x00)) {
            hid_->unplug(headset_);
            headset_.reset();
            usb_->unplug(normalUsb_.get());
            normalUsb_.reset();
            auto config = VirtualDfuDevice::csrConfig(orvik::hid::makerVendorId(), kUpdatePid);
            config.productName = "Solenne 20 USB";
            config.startInDfuMode = true;
            config.image = oldImage();
            part_ = std::make_shared<VirtualDfuDevice>(config);
            say("Solenne 20 USB: switched to its update mode behind " + usb_->plug(part_, {.bus = 1, .port = kPort}));
            return;
        }
        if (!part_)
            return;
        // Halfway through the blocks (each a download and a status request).
        if (refuse_ && !refused_ && part_->classRequests() > int(newImage().size() / 1024)) {
            refused_ = true;
            part_->setFaults({.blockStatus = orvik::usb::dfu::errWRITE});
            say("Solenne 20 USB: refusing the next block");
        }
        if (part_->inDfuMode()) {
            restartMark_.reset();
            return;
        }
        // Restarted into its new image: back in its normal mode once the DFU library had its look.
        const auto log = part_->requestLog();
        if (!restartMark_)
            restartMark_ = log.size();
        bool looked = false;
        for (std::size_t i = *restartMark_; i < log.size(); ++i)
            looked = looked || log[i].request == orvik::usb::dfu::GETSTATUS;
        if (!looked)
            return;
        running_ = part_->runningImage();
        usb_->unplug(part_.get());
        part_.reset();
        showNormalMode(kNewVersion);
    }
    Bytes image() const override { return part_ ? part_->runningImage() : running_; }
    std::string state() const override {
        if (part_)
            return std::string("in its update mode (DFU state ") + std::to_string(part_->state()) + ")";
        return "in its normal mode, firmware " + version_;
    }

private:
    static constexpr std::uint16_t kNormalPid = 0x0A10, kUpdatePid = 0x0A11;
    static constexpr const char* kOldVersion = "1.2.3";
    static constexpr const char* kNewVersion = "2.0.0";

    static Bytes oldImage() {
        return dfu_test::csrImage("CSR-dfu2", 2, 104, "solenne 1.2.3", {}, fwu_testing::pattern(40000, 0x11));
    }
    static Bytes newImage() {
        return dfu_test::csrImage("CSR-dfu2", 2, 104, "solenne 2.0.0", {}, fwu_testing::pattern(48000, 0x5A));
    }
    void showNormalMode(const std::string& version) {
        auto config = headsetConfig(kNormalPid, "Solenne 20 USB", version);
        config.firmwareProductId = kUpdatePid;
        headset_ = VirtualHeadset::create(config);
        version_ = version;
        if (running_.empty())
            running_ = oldImage();
        normalUsb_ = plugComposite(*usb_, *hid_, headset_);
    }

    orvik::testing::UmockdevHid* hid_;
    orvik::testing::UmockdevUsb* usb_;
    const bool refuse_;
    bool refused_ = false;
    std::shared_ptr<VirtualHeadset> headset_;
    std::shared_ptr<VirtualDfuDevice> normalUsb_, part_;
    std::optional<std::size_t> restartMark_;
    Bytes running_;
    std::string version_;
};

// The Serel 30 USB: a Conexant chip written in place from the S-records of its package, in its normal mode.
class Serel : public Product {
public:
    Serel(orvik::testing::UmockdevHid* hid, orvik::testing::UmockdevUsb* usb, bool refuse)
        : hid_(hid), usb_(usb), refuse_(refuse) {}

    std::string firmwareName() const override { return "firmware.zip"; }
    bool writeFiles(const std::filesystem::path& folder) const override {
        std::string records = "S00600004844521B\n";
        for (std::uint32_t k = 0; k < kLines; ++k)
            records += fwu_testing::s3Line(kStart + k * 32, line(k)) + "\n";
        records += "S70500000000FA\n";
        const QByteArray info = package_testing::serelPackageInfo();
        Bytes expected = chip()->initialMemory();
        for (std::uint32_t k = 0; k < kLines; ++k) {
            const Bytes bytes = line(k);
            std::copy(bytes.begin(), bytes.end(), expected.begin() + kStart + k * 32);
        }
        return package_testing::writeZip(folder / "firmware.zip",
                                         {{"info.xml", info}, {"chip.s3", QByteArray::fromStdString(records)}}) &&
               writeBytes(folder / "new.image", expected) && writeBytes(folder / "old.image", chip()->initialMemory());
    }
    void plug() override {
        chip_ = chip();
        if (refuse_)
            chip_->setFaults({.wrongReadBack = kLines / 2});
        plugComposite(*usb_, *hid_, chip_->headset());
    }
    void play() override {}
    Bytes image() const override { return chip_->memory(); }
    std::string state() const override { return "in its normal mode"; }

private:
    static constexpr std::uint32_t kStart = 0x1000, kLines = 64;

    static Bytes line(std::uint32_t k) { return fwu_testing::pattern(32, std::uint8_t(k + 1)); }
    static std::shared_ptr<orvik::hid::VirtualConexant> chip() {
        return orvik::hid::VirtualConexant::create(headsetConfig(0x0A30, "Serel 30 USB", "1.2.3"), 0x8000, 0x20);
    }

    orvik::testing::UmockdevHid* hid_;
    orvik::testing::UmockdevUsb* usb_;
    const bool refuse_;
    std::shared_ptr<orvik::hid::VirtualConexant> chip_;
};

// The Varnok 60 base: in its normal mode a HID device (QXP) on a composite USB device. Once the host has read
// its four update permissions it turns into its parts in their update mode: its BlueCore (a CSR part at the
// base's own place, 0x0E02), its docked headset (a CSR part, 0x0E01) and its STM32 (a DfuSe part, 0x0E03, back
// in its boot loader after each written target). Once every part its package carries is written, it shows in
// its normal mode again with the new version, and the host's completion command reboots it once more.
class Varnok : public Product {
public:
    Varnok(orvik::testing::UmockdevHid* hid, orvik::testing::UmockdevUsb* usb) : hid_(hid), usb_(usb) {}

    std::string firmwareName() const override { return "firmware.zip"; }
    bool writeFiles(const std::filesystem::path& folder) const override {
        const QByteArray info = R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="6.0.0">
    <usbPid>0E02</usbPid>
    <files>
        <file name="base.dfu" content="firmware" target="base" subtarget="arm" version="6.0.0"/>
        <file name="bt.dfu" content="firmware" target="base" subtarget="bluecore" version="7.1"/>
    </files>
</buildVector>
)";
        const Bytes stm = dfu_test::dfuseFile({{kStmAddress, stmImage()}}, kStmPid);
        const Bytes blueCore = dfu_test::withSuffix(blueCoreImage(), orvik::hid::makerVendorId(), kBlueCorePid, 0x0100);
        const Bytes blueCoreBytes = blueCoreImage();
        Bytes expected = stmImage(), old(stmImage().size(), 0);  // the STM32's flash as shipped holds zeros
        expected.insert(expected.end(), blueCoreBytes.begin(), blueCoreBytes.end());
        return package_testing::writeZip(
                   folder / "firmware.zip",
                   {{"info.xml", info},
                    {"base.dfu", QByteArray(reinterpret_cast<const char*>(stm.data()), qsizetype(stm.size()))},
                    {"bt.dfu",
                     QByteArray(reinterpret_cast<const char*>(blueCore.data()), qsizetype(blueCore.size()))}}) &&
               writeBytes(folder / "new.image", expected) && writeBytes(folder / "old.image", old);
    }
    void plug() override { showBase(kOldVersion); }
    void play() override {
        if (headset_ && inParts_ == false) {
            // It answers the last permission the host reads, and leaves once the host has had the answer.
            if (!partsShown_ && asked(*headset_, 0x02, 0x43)) {
                const auto now = std::chrono::steady_clock::now();
                if (!permissionsRead_)
                    permissionsRead_ = now;
                if (now - *permissionsRead_ < std::chrono::milliseconds(500))
                    return;
                partsShown_ = true;
                showParts();
            } else if (asked(*headset_, 0x02, 0x44)) {
                say("Varnok 60 base: rebooting");
                showBase(version_);
            }
            return;
        }
        if (!inParts_ || !everyPartWritten())
            return;
        // The STM32 is seen back in its boot loader before the base restarts.
        const auto now = std::chrono::steady_clock::now();
        if (!written_) {
            written_ = now;
            return;
        }
        if (now - *written_ < std::chrono::seconds(3))
            return;
        stmFlash_ = stm_->read(kStmAddress, stmImage().size());
        blueCoreRunning_ = blueCore_->runningImage();
        showBase(kNewVersion);
    }
    Bytes image() const override {
        Bytes held = stm_ ? stm_->read(kStmAddress, stmImage().size()) : stmFlash_;
        if (held.empty())
            held.assign(stmImage().size(), 0);
        const Bytes blueCore = blueCore_ ? blueCore_->runningImage() : blueCoreRunning_;
        held.insert(held.end(), blueCore.begin(), blueCore.end());
        return held;
    }
    std::string state() const override {
        return inParts_ ? "in its update mode" : "in its normal mode, firmware " + version_;
    }

private:
    static constexpr std::uint8_t kHeadsetPort = 10, kStmPort = 11;
    static constexpr std::uint16_t kBasePid = 0x0E20, kHeadsetPid = 0x0E01, kBlueCorePid = 0x0E02, kStmPid = 0x0E03;
    static constexpr std::uint32_t kStmAddress = 0x08000000;
    static constexpr const char* kOldVersion = "5.0.0";
    static constexpr const char* kNewVersion = "6.0.0";

    static Bytes stmImage() { return fwu_testing::pattern(40000, 0x31); }
    static Bytes blueCoreImage() {
        return dfu_test::csrImage("CSR-dfu2", 2, 104, "varnok bt 7.1", {}, fwu_testing::pattern(30000, 0x30));
    }
    void clear() {
        if (headset_)
            hid_->unplug(headset_);
        headset_.reset();
        for (const auto& device : {normalUsb_, headsetPart_, blueCore_})
            if (device)
                usb_->unplug(device.get());
        if (stm_)
            usb_->unplug(stm_.get());
        normalUsb_.reset();
        headsetPart_.reset();
        blueCore_.reset();
        stm_.reset();
        inParts_ = false;
    }
    void showBase(const std::string& version) {
        clear();
        auto config = headsetConfig(kBasePid, "Varnok 60 base", version);
        config.firmwareProductId = kBlueCorePid;
        headset_ = VirtualHeadset::create(config);
        for (std::uint8_t sub = 0x40; sub <= 0x43; ++sub)
            headset_->setParameter(0x02, sub, {std::uint8_t(sub == 0x41 ? 4 : 0)});
        headset_->setParameter(0x02, 0x44, {});
        headset_->setParameter(0x02, 0x28, {'1', '.', '4', '.', '0', 0});
        version_ = version;
        normalUsb_ = plugComposite(*usb_, *hid_, headset_);
    }
    std::shared_ptr<VirtualDfuDevice> csrPart(std::uint16_t productId, std::uint8_t port) {
        auto config = VirtualDfuDevice::csrConfig(orvik::hid::makerVendorId(), productId);
        config.startInDfuMode = true;
        auto part = std::make_shared<VirtualDfuDevice>(config);
        say("Varnok 60 base: a part in its update mode behind " + usb_->plug(part, {.bus = 1, .port = port}));
        return part;
    }
    void showParts() {
        clear();
        headsetPart_ = csrPart(kHeadsetPid, kHeadsetPort);
        blueCore_ = csrPart(kBlueCorePid, kPort);
        orvik::usb::VirtualDfuSeDevice::Config config;
        config.vendorId = orvik::hid::makerVendorId();
        config.productId = kStmPid;
        config.returnInDfuMode = true;
        stm_ = std::make_shared<orvik::usb::VirtualDfuSeDevice>(config);
        say("Varnok 60 base: its STM32 in its update mode behind " + usb_->plug(stm_, {.bus = 1, .port = kStmPort}));
        inParts_ = true;
        written_.reset();
    }
    // The BlueCore has its image once it manifested and was reset; the STM32's target ends with a zero-length
    // download.
    bool everyPartWritten() const {
        if (blueCore_->runningImage().empty())
            return false;
        for (const auto& setup : stm_->requestLog())
            if (setup.request == orvik::usb::dfu::DNLOAD && setup.length == 0)
                return true;
        return false;
    }

    orvik::testing::UmockdevHid* hid_;
    orvik::testing::UmockdevUsb* usb_;
    std::shared_ptr<VirtualHeadset> headset_;
    std::shared_ptr<VirtualDfuDevice> normalUsb_, headsetPart_, blueCore_;
    std::shared_ptr<orvik::usb::VirtualDfuSeDevice> stm_;
    bool partsShown_ = false, inParts_ = false;
    std::optional<std::chrono::steady_clock::time_point> permissionsRead_, written_;
    Bytes stmFlash_, blueCoreRunning_;
    std::string version_;
};

// The Taldor 50 DECT base, plugged in its update mode (0x0B21): a HID interface whose interrupt endpoints carry
// the fragment protocol of its processors' firmware updates (the virtual DECT base of the DECT engine's tests).
// Each time the base re-enumerates, its new USB device takes the old one's place; once its main processor is
// sent to its main mode, it shows in its normal mode (0x0B20: a HID device speaking QXP on a composite USB
// device) with the new version.
class Taldor : public Product {
public:
    Taldor(orvik::testing::UmockdevHid* hid, orvik::testing::UmockdevUsb* usb, bool refuse)
        : hid_(hid), usb_(usb), refuse_(refuse) {}
    ~Taldor() override {
        if (plugged_)
            usb_->unplug(plugged_.get());
    }

    std::string firmwareName() const override { return "firmware.zip"; }
    bool writeFiles(const std::filesystem::path& folder) const override {
        const Bytes image = newImage();
        const QByteArray info = package_testing::taldorBasePackageInfo();
        return package_testing::writeZip(
                   folder / "firmware.zip",
                   {{"info.xml", info},
                    {"base.hex", QByteArray::fromStdString(dect::testing::toIntelHex(kArea, image))}}) &&
               writeBytes(folder / "new.image", image) && writeBytes(folder / "old.image", oldImage());
    }
    // The command line takes a base in its update mode, as its user switches it there on the base itself.
    void plug() override { showUpdateMode(); }
    void play() override {
        if (headset_)
            return;
        if (!base_)
            return;
        bool mainMode = false;
        {
            std::lock_guard lock(base_->mutex());
            mainMode = base_->processor(1).mainMode;
            if (refuse_ && !refused_ && base_->processor(1).writes > kImageSize / 0x200 / 2) {
                refused_ = true;
                base_->processor(1).writeStatus = 3;
                say("Taldor 50 base: refusing the next write");
            }
        }
        // Sent to its main mode, the base confirms, then leaves and comes back as a new device: only then does it
        // show in its normal mode.
        if (mainMode && base_->usbDevice() != plugged_) {
            held_ = heldImage();
            usb_->unplug(plugged_.get());
            plugged_.reset();
            base_.reset();
            showNormalMode(kNewVersion);
            return;
        }
        // A restart re-enumerates the base: its new device takes the old one's node.
        const auto current = base_->usbDevice();
        if (current != plugged_) {
            if (plugged_)
                usb_->unplug(plugged_.get());
            plugged_ = current;
            say("Taldor 50 base: in its update mode behind " + usb_->plug(plugged_, {.bus = 1, .port = kPort}));
        }
    }
    Bytes image() const override { return base_ ? heldImage() : held_; }
    std::string state() const override {
        if (!base_)
            return "in its normal mode, firmware " + version_;
        // What of the engine's link reached it, for a run that went wrong.
        return "in its update mode (link: " + std::to_string(base_->syncsReceived()) + " syncs, " +
               std::to_string(base_->reportsSeen()) + " reports in, " + std::to_string(base_->reportsSent()) +
               " out, " + std::to_string(base_->messagesHandled()) + " messages)";
    }

private:
    static constexpr std::uint16_t kNormalPid = 0x0B20, kUpdatePid = 0x0B21;
    static constexpr std::uint32_t kBaseId = 0x00B20010, kArea = 0x100000, kImageSize = 0x8000;
    static constexpr const char* kOldVersion = "5.0.0";
    static constexpr const char* kNewVersion = "5.1.0";

    static Bytes imageWith(std::uint8_t seed, const std::string& version) {
        dect::testing::ImageSpec spec;
        spec.address = kArea;
        spec.size = kImageSize;
        spec.deviceId = kBaseId;
        spec.version = version;
        spec.seed = seed;
        return dect::testing::makeImage(spec);
    }
    static Bytes oldImage() { return imageWith(3, kOldVersion); }
    static Bytes newImage() { return imageWith(9, kNewVersion); }
    Bytes heldImage() const {
        std::lock_guard lock(base_->mutex());
        return base_->processor(1).read(kArea, kImageSize);
    }
    void showNormalMode(const std::string& version) {
        auto config = headsetConfig(kNormalPid, "Taldor 50 base", version);
        config.firmwareProductId = kUpdatePid;
        headset_ = VirtualHeadset::create(config);
        version_ = version;
        normalUsb_ = plugComposite(*usb_, *hid_, headset_);
    }
    void showUpdateMode() {
        held_ = oldImage();
        dect::testing::VirtualBaseConfig config;
        config.vendorId = orvik::hid::makerVendorId();
        config.productId = kUpdatePid;
        config.mainModeProductId = kNormalPid;
        const std::array<std::uint8_t, 1> ports{kPort};
        config.locationId = static_cast<std::uint32_t>(orvik::usb::locationId(1, ports));
        base_ = std::make_unique<dect::testing::VirtualDectBase>(interrupts_, config);
        dect::testing::VirtualProcessor processor;
        processor.address = 1;
        processor.deviceId = kBaseId;
        processor.areas[0] =
            dect::testing::VirtualArea{kArea, 0x40000, {2024, 1, 2, 3, 4, 5}, "Taldor Base", kOldVersion};
        processor.areas[1] = dect::testing::VirtualArea{0x200000, 0x10000, {}, "Language", "L1"};
        processor.areas[2] = dect::testing::VirtualArea{0x300000, 0x10000, {}, "Graphics", "G1"};
        processor.areas[3] = dect::testing::VirtualArea{0x400000, 0x20000, {}, "Prompts", "V1"};
        processor.load(kArea, oldImage());
        base_->addProcessor(processor);
        // Its USB processor, which a Taldor 50 carries beside its DECT one.
        base_->addProcessor(dect::testing::taldorUsbProcessor());
        base_->plug();
        play();
    }

    orvik::testing::UmockdevHid* hid_;
    orvik::testing::UmockdevUsb* usb_;
    const bool refuse_;
    bool refused_ = false;
    // The base's own bus, which only its re-enumerations go through: its devices are shown on the testbed's.
    orvik::usb::SimulatedInterruptBackend interrupts_;
    std::unique_ptr<dect::testing::VirtualDectBase> base_;
    std::shared_ptr<orvik::usb::SimulatedInterruptDevice> plugged_;
    std::shared_ptr<VirtualHeadset> headset_;
    std::shared_ptr<VirtualDfuDevice> normalUsb_;
    Bytes held_;
    std::string version_;
};

struct Arguments {
    std::string product;
    std::optional<std::filesystem::path> files, image;
    bool refuse = false;
    QStringList command;
};

std::optional<Arguments> argumentsOf(const QStringList& all) {
    Arguments a;
    if (all.size() < 2)
        return std::nullopt;
    a.product = all[1].toStdString();
    for (qsizetype i = 2; i < all.size(); ++i) {
        if (all[i] == "--") {
            a.command = all.mid(i + 1);
            break;
        }
        if (all[i] == "--refuse")
            a.refuse = true;
        else if (all[i] == "--files" && i + 1 < all.size())
            a.files = all[++i].toStdString();
        else if (all[i] == "--image" && i + 1 < all.size())
            a.image = all[++i].toStdString();
        else
            return std::nullopt;
    }
    if (a.files.has_value() == !a.command.isEmpty())
        return std::nullopt;
    return a;
}

std::unique_ptr<Product> productOf(const Arguments& a, orvik::testing::UmockdevHid* hid,
                                   orvik::testing::UmockdevUsb* usb) {
    if (a.product == "solenne")
        return std::make_unique<Solenne>(hid, usb, a.refuse);
    if (a.product == "serel")
        return std::make_unique<Serel>(hid, usb, a.refuse);
    if (a.product == "varnok")
        return std::make_unique<Varnok>(hid, usb);
    if (a.product == "taldor")
        return std::make_unique<Taldor>(hid, usb, a.refuse);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv(orvik::hid::vendorIdVariable, "0x2D1F", 0);
    QCoreApplication application(argc, argv);
    const auto arguments = argumentsOf(application.arguments());
    if (!arguments || !productOf(*arguments, nullptr, nullptr)) {
        std::fprintf(
            stderr,
            "usage: umockdev-firmware-device solenne|serel|varnok|taldor --files <folder>\n"
            "       umockdev-firmware-device solenne|serel|varnok|taldor [--refuse] [--image <file>] -- <program> "
            "[arguments...]\n");
        return 2;
    }
    if (arguments->files) {
        // The files need no testbed: the products are made only to be described.
        const auto product = productOf(*arguments, nullptr, nullptr);
        if (!product->writeFiles(*arguments->files))
            return 1;
        std::printf("%s\n", (*arguments->files / product->firmwareName()).c_str());
        return 0;
    }
    if (!orvik::testing::UmockdevBed::available()) {
        std::fprintf(stderr, "umockdev-firmware-device: run it under umockdev's preload (cmake/umockdev_run.sh)\n");
        return 2;
    }
    std::unique_ptr<orvik::testing::UmockdevBed> bed;
    std::unique_ptr<orvik::testing::UmockdevHid> hid;
    std::unique_ptr<orvik::testing::UmockdevUsb> usb;
    try {
        bed = std::make_unique<orvik::testing::UmockdevBed>();
        hid = std::make_unique<orvik::testing::UmockdevHid>(*bed);
        usb = std::make_unique<orvik::testing::UmockdevUsb>(*bed);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "umockdev-firmware-device: %s\n", e.what());
        return 1;
    }
    auto product = productOf(*arguments, hid.get(), usb.get());
    product->plug();
    // The product answers the program's requests on the testbed's thread; what it does between them (leaving
    // for its update mode, coming back) follows what it was asked, looked at here.
    QTimer player;
    QObject::connect(&player, &QTimer::timeout, [&] { product->play(); });
    player.start(20);

    QProcess program;
    std::optional<int> status;
    auto finish = [&](int code) {
        if (status)
            return;
        status = code;
        QObject::disconnect(&program, nullptr, nullptr, nullptr);
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(10000)) {
                program.kill();
                program.waitForFinished(5000);
            }
        }
        QCoreApplication::exit(code);
    };
    orvik::app::QuitSignals quitSignals([&] { finish(130); }, orvik::app::QuitSignals::armedByProgram);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // Killed outright, this program takes the other with it: it would outlive its testbed.
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    QObject::connect(&program, &QProcess::finished,
                     [&](int code, QProcess::ExitStatus how) { finish(how == QProcess::CrashExit ? 1 : code); });
    QObject::connect(&program, &QProcess::errorOccurred, [&](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        std::fprintf(stderr, "umockdev-firmware-device: cannot start %s: %s\n", qPrintable(program.program()),
                     qPrintable(program.errorString()));
        finish(1);
    });
    program.start(arguments->command.front(), arguments->command.mid(1));
    const int code = status ? *status : QCoreApplication::exec();
    player.stop();
    // What the product came to: its mode and firmware, and its image for a byte-for-byte comparison.
    product->play();
    say("the product is " + product->state());
    const bool written = !arguments->image || writeBytes(*arguments->image, product->image());
    // The HID interfaces before the USB devices they hang under.
    product.reset();
    hid.reset();
    usb.reset();
    if (!written) {
        std::fprintf(stderr, "umockdev-firmware-device: cannot write %s\n", arguments->image->c_str());
        return 1;
    }
    return code;
}
