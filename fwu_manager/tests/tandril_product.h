#pragma once
// The TandrilOffice base as a scripted product on an update bench (see update_bench.h).

#include "update_bench.h"

namespace fwu_testing {

using orvik::hid::VirtualHeadset;

constexpr std::uint8_t kTandrilPort = 7;
constexpr std::uint16_t kBase = 0x0B56, kSitelUpdate = 0x0B52, kBlueCoreDfu = 0x0B53, kHeadsetDfu = 0x0B54,
                        kHeadset = 0x0B55;

// The TandrilOffice base at one port, showing in turn its identities: the base in normal mode (HID and a
// composite USB device), its docked headset in update mode and then in normal mode, its Sitel base in
// update mode (a DECT base) and its BlueCore chip in update mode. It switches on its own protocol events:
// a part's permission read, the headset's bus detach, the Sitel base's boot-normal, a DFU part's reset, and
// the command that ends the update, after which the base reboots: it leaves and shows again.
class TandrilProduct {
public:
    enum class Shows { base, headsetNormal, headsetDfu, headset, sitel, blueCoreDfu, gone };
    // What the Sitel base does when it restarts after its parts: comes back in normal mode, comes back in its
    // update mode (its new image did not start), or does not come back.
    enum class AfterRestart { normalMode, updateMode, gone };

    explicit TandrilProduct(UpdateBenchAccess& bench) : bench_(bench) {}

    void showBase() {
        clear();
        auto config = bench_.headsetConfigAt(kBase, kTandrilPort);
        config.productTypeId = kBase;
        config.address = 0;
        config.firmwareProductId = firmwareProductId;
        config.firmwareVersion = firmwareVersion;
        hid_ = VirtualHeadset::create(config);
        hid_->setParameter(0x02, 0x14, deviceType);
        for (std::uint8_t sub = 0x40; sub <= 0x43; ++sub)
            if (sub == 0x41 || sub != refusedPermission)
                hid_->setParameter(0x02, sub, {std::uint8_t{sub == refusedPermission}});
        hid_->setParameter(0x02, 0x44, {});
        bench_.plugHid(hid_);
        usb_ = bench_.usbIdentityAt(kTandrilPort, kBase, false);
        shows = Shows::base;
    }

    // Called between steps of the clock: reacts to what the host did since.
    void step() {
        if (waitSteps > 0) {
            --waitSteps;
            return;
        }
        switch (shows) {
            case Shows::base:
                if (reads(0x41) && headsetPending)
                    ++headsetAsks;
                if (reads(0x41) && headsetPending && headsetRefusals > 0) {
                    --headsetRefusals;
                    showBase();  // the docked headset did not go to its update mode: the base shows again
                } else if (reads(0x41) && headsetPending && headsetNormalFirst) {
                    clear();
                    showHeadset(headsetSpeaksQxp);  // the docked headset restarted in its normal mode
                    shows = Shows::headsetNormal;
                } else if (reads(0x41) && headsetPending) {
                    headsetPending = false;
                    clear();
                    showDfuPart(swapsParts ? kBlueCoreDfu : kHeadsetDfu);
                } else if (reads(0x42) && sitelPending) {
                    sitelPending = false;
                    clear();
                    bench_.usbIdentityAt(kTandrilPort, kSitelUpdate, true);
                    base_ = &bench_.dectBaseAt(kTandrilPort, kSitelUpdate,
                                               afterRestart == AfterRestart::updateMode ? kSitelUpdate : kBase);
                    {
                        std::lock_guard lock(base_->mutex());
                        sitelDevice_ = base_->usbDevice();
                    }
                    sitelRestarted = false;
                    if (onSitelBase)
                        onSitelBase(*base_);
                    shows = Shows::sitel;
                } else if (reads(0x43) && blueCorePending) {
                    blueCorePending = false;
                    clear();
                    showDfuPart(swapsParts ? kHeadsetDfu : kBlueCoreDfu);
                } else if (reads(0x44)) {
                    ++reboots;
                    showBase();
                }
                break;
            case Shows::headsetDfu:
                if (manifestCheck_.passed(*part_)) {  // manifested and reset: the headset runs its new firmware
                    headsetImage = part_->runningImage();
                    showHeadset(true);
                    shows = Shows::headset;
                }
                break;
            case Shows::headsetNormal:
                if (!UpdateBenchAccess::requestsOf(*hid_, 0x07, 0x00).empty()) {  // told to switch: it does
                    headsetPending = false;
                    clear();
                    showDfuPart(kHeadsetDfu);
                }
                break;
            case Shows::headset:
                if (!UpdateBenchAccess::requestsOf(*hid_, 0x02, 0x45).empty()) {
                    if (baseComesBack)
                        showBase();  // off the bus: the base shows again
                    else
                        unplug();
                }
                break;
            case Shows::sitel: {
                std::uint16_t shown = 0;
                bool restarted = false;
                {
                    std::lock_guard lock(base_->mutex());
                    auto device = base_->usbDevice();
                    shown = device ? device->config().productId : 0;
                    restarted = device != sitelDevice_;
                    sitelDevice_ = device;
                    sitelImage = base_->processor(2).read(0x100000, 0x2000);
                }
                if (!restarted)
                    break;
                sitelRestarted = true;
                if (afterRestart == AfterRestart::gone) {
                    unplug();
                } else if (shown == kBase) {  // booted normally: the base in normal mode again
                    showBase();
                } else {  // back in its update mode: its USB identity leaves and comes back
                    bench_.unplugPort(kTandrilPort);
                    bench_.usbIdentityAt(kTandrilPort, kSitelUpdate, true);
                }
                break;
            }
            case Shows::blueCoreDfu:
                if (manifestCheck_.passed(*part_)) {
                    blueCoreImage = part_->runningImage();
                    if (baseComesBack)
                        showBase();
                    else
                        unplug();
                }
                break;
            case Shows::gone:
                break;
        }
    }

    void unplug() {
        clear();
        shows = Shows::gone;
    }

    Shows shows = Shows::gone;
    std::vector<std::uint8_t> deviceType{0x00, 0x43};
    // What the base answers when asked for its update-mode product id (none by default).
    std::uint16_t firmwareProductId = 0;
    // The permission the base refuses: its docked headset's (0x41) by its answer, its Sitel base's (0x42) or its
    // chip's (0x43) by leaving the read unanswered.
    std::uint8_t refusedPermission = 0;
    std::string firmwareVersion = "1.2.3";  // what the base tells from its next showing on
    int reboots = 0;
    AfterRestart afterRestart = AfterRestart::normalMode;
    bool sitelRestarted = false;  // the Sitel base restarted since it showed
    bool headsetPending = true, sitelPending = true, blueCorePending = true;
    // The docked headset shows in its normal mode when asked for, and goes to its update mode on the mode
    // command, which it understands only when it speaks QXP.
    bool headsetNormalFirst = false, headsetSpeaksQxp = true;
    bool swapsParts = false;    // asked for its docked headset it shows its chip in update mode, and the other way
    int headsetRefusals = 0;    // times the base shows again instead of its headset in update mode
    int headsetAsks = 0;        // the docked headset's permission reads the base took
    bool baseComesBack = true;  // the base shows again once its written headset left the bus or its chip reset
    std::vector<std::uint8_t> headsetImage, blueCoreImage, sitelImage;
    std::shared_ptr<VirtualHeadset> hid_;
    int waitSteps = 0;
    // Called as the Sitel base in update mode shows, before the engine can reach it: a test's faults go here.
    std::function<void(dect::testing::VirtualDectBase&)> onSitelBase;

private:
    void showDfuPart(std::uint16_t id) {
        part_ = bench_.dfuPartAt(kTandrilPort, id, id);  // a CSR part keeps its id
        shows = id == kHeadsetDfu ? Shows::headsetDfu : Shows::blueCoreDfu;
    }
    void showHeadset(bool qxp) {
        auto config = bench_.headsetConfigAt(kHeadset, kTandrilPort);
        config.productTypeId = kHeadset;
        config.address = 0;
        if (!qxp)
            config.reportDescriptor = orvik::hid::headsetReportDescriptor(0x0B, false);
        hid_ = VirtualHeadset::create(config);
        hid_->setParameter(0x02, 0x45, {});
        bench_.plugHid(hid_);
    }
    // A permission read the base took and granted: it switches to that part.
    bool reads(std::uint8_t sub) const {
        return sub != refusedPermission && hid_ && !UpdateBenchAccess::requestsOf(*hid_, 0x02, sub).empty();
    }
    void clear() {
        if (hid_)
            bench_.unplugHid(hid_);
        hid_.reset();
        bench_.unplugPort(kTandrilPort);
        if (base_)
            bench_.dropDectBase(*base_);
        base_ = nullptr;
        sitelDevice_.reset();
        usb_.reset();
        part_.reset();
        manifestCheck_ = {};
    }

    UpdateBenchAccess& bench_;
    std::shared_ptr<orvik::usb::VirtualDfuDevice> usb_, part_;
    dect::testing::VirtualDectBase* base_ = nullptr;
    std::shared_ptr<orvik::usb::SimulatedInterruptDevice> sitelDevice_;  // the Sitel base's USB device before a restart
    ManifestCheck manifestCheck_;
};

}  // namespace fwu_testing
