#pragma once
// The Varnok 60 base as a scripted product on an update bench (see update_bench.h).

#include "update_bench.h"

#include "platform/usb/simulated/virtual_dfuse_device.h"

#include <optional>

namespace fwu_testing {

constexpr std::uint8_t kVarnokPort = 9, kVarnokHeadsetPort = 10, kVarnokStmPort = 11;
constexpr std::uint16_t kVarnokBase = 0x0E20, kVarnokHeadsetDfu = 0x0E01, kVarnokBlueCoreDfu = 0x0E02,
                        kVarnokStmDfu = 0x0E03;

// The base in normal mode (HID and a composite USB device) turns, once the host has read its four update
// permissions, into its three parts in update mode: the docked headset and the BlueCore chip (CSR parts,
// the chip at the base's own place) and the STM32 (a DfuSe part that comes back in its boot loader after
// each written target). The parts stay until every part the run writes is written, whichever comes last
// (the host writes the STM32 before the BlueCore when it writes both); then the base shows in normal mode
// again, and the completion command reboots it, so it leaves and shows once more.
class VarnokProduct {
public:
    explicit VarnokProduct(UpdateBenchAccess& bench) : bench_(bench) {}

    void showBase() {
        clear();
        auto config = bench_.headsetConfigAt(kVarnokBase, kVarnokPort);
        config.productTypeId = kVarnokBase;
        config.firmwareProductId = kVarnokBlueCoreDfu;
        hid_ = VirtualHeadset::create(config);
        for (std::uint8_t sub = 0x40; sub <= 0x43; ++sub)
            hid_->setParameter(0x02, sub, {sub == 0x41 ? dockedPermission : std::uint8_t{0}});
        hid_->setParameter(0x02, 0x44, {});
        std::vector<std::uint8_t> version(dockedHeadsetVersion.begin(), dockedHeadsetVersion.end());
        version.push_back(0);
        hid_->setParameter(0x02, 0x28, version);
        if (refusesCompletion && timesShown > 0)
            hid_->failOutputReports(orvik::hid::Result::error);
        bench_.plugHid(hid_);
        usb_ = bench_.usbIdentityAt(kVarnokPort, kVarnokBase, false);
        shows = Shows::base;
        ++timesShown;
    }

    // Called between steps of the clock: reacts to what the host did since.
    void step() {
        if (waitSteps > 0 && --waitSteps > 0)
            return;
        if (shows == Shows::parts && !resetAsked_ && !blueCore_->runningImage().empty())
            resetAsked_ = blueCore_->requestLog().size();
        if (shows == Shows::base) {
            if (partsPending && reads(0x43)) {
                partsPending = false;
                showParts();
            } else if (!UpdateBenchAccess::requestsOf(*hid_, 0x02, 0x44).empty()) {
                ++reboots;
                showBase();  // rebooted in normal mode
            }
        } else if (shows == Shows::parts && everyPartWritten()) {
            if (!leaving_) {
                // The base restarts only once the host has seen its BlueCore part back from the reset: a real
                // base takes seconds, the host's watch for the part microseconds to arm, but a loaded machine
                // may hold the host's thread back for as many steps of this clock.
                if (blueCoreReturns && writesBlueCore && blueCore_->requestLog().size() == resetAsked_.value_or(0))
                    return;
                leaving_ = true;
                waitSteps = 120;  // the STM32 is seen back in its boot loader before the base restarts
                return;
            }
            if (headset_)
                headsetImage = headset_->runningImage();
            blueCoreImage = blueCore_->runningImage();
            if (stm_)
                stmFlash = stm_->read(0x08000000, stmBytes);
            if (holdsReturn) {
                clear();
                shows = Shows::restarting;
                return;
            }
            showBase();
        } else if (shows == Shows::restarting && !holdsReturn) {
            showBase();
        }
    }

    const std::shared_ptr<VirtualHeadset>& hid() const { return hid_; }
    // The base already in its update mode, as a run started after an earlier switch finds it.
    void showPartsNow() {
        partsPending = false;
        showParts();
    }

    enum class Shows { gone, base, parts, restarting };
    Shows shows = Shows::gone;
    std::uint8_t dockedPermission = 4;
    std::string dockedHeadsetVersion = "1.4.0";
    bool partsPending = true;
    int timesShown = 0, reboots = 0;
    std::size_t stmBytes = 0;
    // What the run writes: the base leaves its update mode only once all of it is written.
    bool writesHeadset = true, writesBlueCore = true;
    // Whether the STM32 part shows in the update mode at all (without it, set stmTargets to 0), and whether the
    // docked headset's part does (a headset taken from the base while it restarts; without it, clear
    // writesHeadset).
    bool showsStm = true, showsHeadset = true;
    int stmTargets = 1;
    // Back in normal mode after its parts, the base takes no request: the command that ends the update fails.
    bool refusesCompletion = false;
    // Once its parts are written and gone, the base stays away (Shows::restarting) until this is cleared, so
    // that something else may show at its place first.
    bool holdsReturn = false;
    // Whether the BlueCore part comes back on the bus after the reset that ends its download.
    bool blueCoreReturns = true;
    std::vector<std::uint8_t> headsetImage, blueCoreImage, stmFlash;

private:
    void showParts() {
        clear();
        if (showsHeadset)
            headset_ = bench_.dfuPartAt(kVarnokHeadsetPort, kVarnokHeadsetDfu, kVarnokHeadsetDfu);
        blueCore_ = bench_.dfuPartAt(kVarnokPort, kVarnokBlueCoreDfu, kVarnokBlueCoreDfu);
        if (!blueCoreReturns)
            blueCore_->setFaults({.noReturn = true});
        orvik::usb::VirtualDfuSeDevice::Config c;
        c.vendorId = orvik::hid::makerVendorId();
        c.productId = kVarnokStmDfu;
        c.returnInDfuMode = true;
        if (showsStm)
            stm_ = bench_.dfuSePartAt(kVarnokStmPort, c);
        shows = Shows::parts;
    }
    // A CSR part has its image once it manifested and was reset; a DfuSe target ends with a zero-length
    // download.
    bool everyPartWritten() const {
        if (writesHeadset && (!headset_ || headset_->runningImage().empty()))
            return false;
        if (writesBlueCore && blueCore_->runningImage().empty())
            return false;
        int stmWritten = 0;
        for (const auto& setup : stm_ ? stm_->requestLog() : std::vector<orvik::usb::SetupPacket>{})
            if (setup.request == orvik::usb::dfu::DNLOAD && setup.length == 0)
                ++stmWritten;
        return stmWritten >= stmTargets;
    }
    bool reads(std::uint8_t sub) const { return hid_ && !UpdateBenchAccess::requestsOf(*hid_, 0x02, sub).empty(); }
    void clear() {
        if (hid_)
            bench_.unplugHid(hid_);
        hid_.reset();
        for (auto port : {kVarnokPort, kVarnokHeadsetPort, kVarnokStmPort})
            bench_.unplugPort(port);
        usb_.reset();
        headset_.reset();
        leaving_ = false;
        resetAsked_.reset();
    }

    UpdateBenchAccess& bench_;
    std::shared_ptr<VirtualHeadset> hid_;
    std::shared_ptr<orvik::usb::VirtualDfuDevice> usb_, headset_, blueCore_;
    std::shared_ptr<orvik::usb::VirtualDfuSeDevice> stm_;
    bool leaving_ = false;
    // The requests the BlueCore part had taken when its new image was first seen.
    std::optional<std::size_t> resetAsked_;
    int waitSteps = 0;
};

}  // namespace fwu_testing
