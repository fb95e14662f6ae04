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
// mode on usbfs, written, restarted, back in its normal mode with the new version), and "serel", the Serel 30 USB
// headset (a Conexant chip written from S-records in place, over its firmware-data reports). --refuse makes the
// product refuse the firmware halfway through the write. ORVIK_HID_VENDOR_ID, when unset, is set to 0x2D1F for
// this program and the one it runs.

// GLib's headers before Qt's, whose "signals" keyword they use as a name.
#include "platform/tests/support/umockdev_bed.h"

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

VirtualHeadsetConfig headsetConfig(std::uint16_t productId, const std::string& name, const std::string& version) {
    VirtualHeadsetConfig config;
    config.properties.productId = productId;
    config.properties.product = name;
    const std::array<std::uint8_t, 1> ports{kPort};
    config.properties.locationId = orvik::usb::locationId(1, ports);
    config.productTypeId = productId;
    config.firmwareVersion = version;
    return config;
}

// A headset in its normal mode, at kPort: a composite USB device (an audio interface, and the HID interface
// its hidraw node belongs to), as the DFU library finds it present before an update.
std::shared_ptr<VirtualDfuDevice> plugComposite(orvik::testing::UmockdevUsb& usb, orvik::testing::UmockdevHid& hid,
                                                const std::shared_ptr<VirtualHeadset>& headset) {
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
    usb.plug(device, {.bus = 1, .port = kPort});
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
        const QByteArray info = R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="3.0.0">
    <usbPid>0A30</usbPid>
    <files>
        <file name="chip.s3" content="firmware" target="headset" version="3.0.0"/>
    </files>
</buildVector>
)";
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
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv(orvik::hid::vendorIdVariable, "0x2D1F", 0);
    QCoreApplication application(argc, argv);
    const auto arguments = argumentsOf(application.arguments());
    if (!arguments || (arguments->product != "solenne" && arguments->product != "serel")) {
        std::fprintf(stderr,
                     "usage: umockdev-firmware-device solenne|serel --files <folder>\n"
                     "       umockdev-firmware-device solenne|serel [--refuse] [--image <file>] -- <program> "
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
    QObject::connect(&program, &QProcess::finished, [&](int code, QProcess::ExitStatus how) {
        finish(how == QProcess::CrashExit ? 1 : code);
    });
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
