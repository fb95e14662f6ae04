#include "dfu_library/tests/dfu_file_builders.h"
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/QXFwuTandrilOfficeController.h"
#include "update_bench.h"

#include <algorithm>

namespace {

using namespace fwu_testing;
using namespace std::chrono_literals;
using orvik::hid::VirtualHeadset;

constexpr std::uint8_t kPort = 7;
constexpr std::uint16_t kBase = 0x0B56, kSitelUpdate = 0x0B52, kBlueCoreDfu = 0x0B53, kHeadsetDfu = 0x0B54,
                        kHeadset = 0x0B55;

// The TandrilOffice base at one port, showing in turn its identities: the base in normal mode (HID and a
// composite USB device), its docked headset in update mode and then in normal mode, its Sitel base in
// update mode (a DECT base) and its BlueCore chip in update mode. It switches on its own protocol events:
// a part's permission read, the headset's bus detach, the Sitel base's boot-normal, a DFU part's reset.
class TandrilProduct {
public:
    enum class Shows { base, headsetDfu, headset, sitel, blueCoreDfu, gone };

    explicit TandrilProduct(UpdateBenchAccess& bench) : bench_(bench) {}

    void showBase() {
        clear();
        auto config = bench_.headsetConfigAt(kBase, kPort);
        config.productTypeId = kBase;
        config.address = 0;
        hid_ = VirtualHeadset::create(config);
        hid_->setParameter(0x02, 0x14, deviceType);
        for (std::uint8_t sub = 0x40; sub <= 0x43; ++sub)
            hid_->setParameter(0x02, sub, {sub == 0x41 ? dockedPermission : std::uint8_t{0}});
        hid_->setParameter(0x02, 0x44, {});
        bench_.plugHid(hid_);
        usb_ = bench_.usbIdentityAt(kPort, kBase, false);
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
                if (reads(0x41) && headsetPending) {
                    headsetPending = false;
                    clear();
                    part_ = bench_.dfuPartAt(kPort, kHeadsetDfu, kHeadsetDfu);  // a CSR part keeps its id
                    shows = Shows::headsetDfu;
                } else if (reads(0x42) && sitelPending) {
                    sitelPending = false;
                    clear();
                    bench_.usbIdentityAt(kPort, kSitelUpdate, true);
                    base_ = &bench_.dectBaseAt(kPort, kSitelUpdate, kBase);
                    shows = Shows::sitel;
                } else if (reads(0x43) && blueCorePending) {
                    blueCorePending = false;
                    clear();
                    part_ = bench_.dfuPartAt(kPort, kBlueCoreDfu, kBlueCoreDfu);
                    shows = Shows::blueCoreDfu;
                }
                break;
            case Shows::headsetDfu:
                if (!part_->inDfuMode() && !afterReset()) {
                } else if (!part_->inDfuMode()) {  // manifested and reset: the headset runs its new firmware
                    headsetImage = part_->runningImage();
                    auto config = bench_.headsetConfigAt(kHeadset, kPort);
                    config.productTypeId = kHeadset;
                    config.address = 0;
                    hid_ = VirtualHeadset::create(config);
                    hid_->setParameter(0x02, 0x45, {});
                    bench_.plugHid(hid_);
                    shows = Shows::headset;
                }
                break;
            case Shows::headset:
                if (!UpdateBenchAccess::requestsOf(*hid_, 0x02, 0x45).empty())
                    showBase();  // off the bus: the base shows again
                break;
            case Shows::sitel: {
                std::uint16_t shown = 0;
                {
                    std::lock_guard lock(base_->mutex());
                    auto device = base_->usbDevice();
                    shown = device ? device->config().productId : 0;
                    sitelImage = base_->processor(2).read(0x100000, 0x2000);
                }
                if (shown == kBase)  // booted normally: the base in normal mode again
                    showBase();
                break;
            }
            case Shows::blueCoreDfu:
                if (!part_->inDfuMode() && !afterReset()) {
                } else if (!part_->inDfuMode()) {
                    blueCoreImage = part_->runningImage();
                    showBase();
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
    std::uint8_t dockedPermission = 0;
    bool headsetPending = true, sitelPending = true, blueCorePending = true;
    std::vector<std::uint8_t> headsetImage, blueCoreImage, sitelImage;
    std::shared_ptr<VirtualHeadset> hid_;
    int waitSteps = 0;

private:
    // A part that reset shows its normal-mode identity a moment later, once the DFU library saw it back.
    bool afterReset() {
        if (resetSeen_)
            return true;
        resetSeen_ = true;
        waitSteps = 120;
        return false;
    }
    bool reads(std::uint8_t sub) const { return hid_ && !UpdateBenchAccess::requestsOf(*hid_, 0x02, sub).empty(); }
    void clear() {
        if (hid_)
            bench_.unplugHid(hid_);
        hid_.reset();
        bench_.unplugPort(kPort);
        if (base_)
            bench_.dropDectBase(*base_);
        base_ = nullptr;
        usb_.reset();
        part_.reset();
        resetSeen_ = false;
    }

    UpdateBenchAccess& bench_;
    std::shared_ptr<orvik::usb::VirtualDfuDevice> usb_, part_;
    dect::testing::VirtualDectBase* base_ = nullptr;
    bool resetSeen_ = false;
};

std::shared_ptr<QXFwuTarget> target(std::int32_t id, std::int32_t protocol, const std::string& file) {
    auto t = std::make_shared<QXFwuTarget>(protocol);
    t->setTargetID(id);
    t->setTargetFile(file);
    return t;
}

class TandrilOffice : public UpdateBench, public UpdateBenchAccess {
protected:
    void SetUp() override {
        UpdateBench::SetUp();
        startList(configuration);
        dfu.listConnectedDFUDevices();
        settle();
    }
    void TearDown() override {
        if (tandril)
            tandril->stop();
        list->setControllerDelegate(&controller);  // the run's owner takes the reports back
        dfu.setControllerDelegate(&controller);
        tandril.reset();
        product.unplug();
        settle();
        UpdateBench::TearDown();
    }

    // ---- UpdateBenchAccess ----
    orvik::hid::VirtualHeadsetConfig headsetConfigAt(std::uint16_t productId, std::uint8_t port) override {
        return headsetConfig(productId, port);
    }
    void plugHid(const std::shared_ptr<VirtualHeadset>& device) override { plug(device); }
    void unplugHid(const std::shared_ptr<VirtualHeadset>& device) override { unplug(device); }
    std::shared_ptr<orvik::usb::VirtualDfuDevice> usbIdentityAt(std::uint8_t port, std::uint16_t productId,
                                                                bool raw) override {
        return usbIdentity(port, productId, raw);
    }
    std::shared_ptr<orvik::usb::VirtualDfuDevice> dfuPartAt(std::uint8_t port, std::uint16_t dfuProductId,
                                                            std::uint16_t runtimeProductId) override {
        return dfuPart(port, dfuProductId, runtimeProductId);
    }
    dect::testing::VirtualDectBase& dectBaseAt(std::uint8_t port, std::uint16_t productId,
                                               std::uint16_t mainModeProductId) override {
        auto& base = dectBase(port, productId, mainModeProductId);
        auto second = dect::testing::standardBase();
        second.address = 2;
        base.addProcessor(second);
        return base;
    }
    void unplugPort(std::uint8_t port) override { usb->unplug(1, {port}); }
    void dropDectBase(dect::testing::VirtualDectBase& base) override { base.unplug(); }

    std::string dfuFile(const std::string& name, std::uint16_t product, std::uint8_t fill,
                        std::vector<std::uint8_t>* image) {
        const auto bytes = dfu_test::csrImage("CSR-dfu2", 2, 104, name, {}, std::vector<std::uint8_t>(3000, fill));
        if (image)
            *image = bytes;
        const auto path = scratch / name;
        dect::testing::writeFile(path, dfu_test::withSuffix(bytes, orvik::hid::makerVendorId(), product, 0x0100));
        return path.string();
    }
    bool ended() const {
        return std::any_of(delegate.calls.begin(), delegate.calls.end(), [](const Call& c) {
            return c.kind == 'C' && (c.result != 0 || c.phase == QXFwu::QXFwuManifest);
        });
    }
    bool runUntilEnd(std::chrono::milliseconds bound = 300s) {
        return pumpUntil(
            [&] {
                product.step();
                return ended();
            },
            bound);
    }
    void runFor(std::chrono::milliseconds duration) {
        pumpUntil(
            [&] {
                product.step();
                return false;
            },
            duration);
    }
    std::vector<Call> completions() const { return delegate.of('C'); }

    QXFwuDfuInterface dfu;
    std::shared_ptr<QXFwuTandrilOfficeController> tandril;
    TandrilProduct product{*this};
};

TEST_F(TandrilOffice, UpdatesHeadsetSitelBaseAndBlueCoreThenReboots) {
    product.showBase();
    std::vector<std::uint8_t> headsetImage, blueCoreImage, sitelImage;
    const auto targets =
        std::vector{target(36, QXFwu::kProtocolCsrDfu, dfuFile("headset.dfu", kHeadsetDfu, 0x11, &headsetImage)),
                    target(17, QXFwu::kProtocolSitelHid, baseImageFile("base.hex", 7, &sitelImage)),
                    target(37, QXFwu::kProtocolCsrDfu, dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, &blueCoreImage))};
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    ASSERT_EQ(tandril->startDownloadtoDevice(kBase, location(kPort), targets), 0);
    ASSERT_TRUE(runUntilEnd()) << testing::PrintToString(completions());
    runFor(20s);

    EXPECT_EQ(product.headsetImage, headsetImage);
    EXPECT_EQ(product.blueCoreImage, blueCoreImage);
    EXPECT_EQ(product.sitelImage, sitelImage);
    const auto done = completions();
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), (Call{'C', 5, 7, 0}));  // the reboot is the last report
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.phase == 5; }), 1);
    EXPECT_FALSE(UpdateBenchAccess::requestsOf(*product.hid_, 0x02, 0x44).empty());
    const auto percents = delegate.downloadPercents();
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_NEAR(percents.back(), 100.0, 1e-9);
}

}  // namespace

namespace {

TEST_F(TandrilOffice, StartTable) {
    const auto targets =
        std::vector{target(36, QXFwu::kProtocolCsrDfu, "h.dfu"), target(17, QXFwu::kProtocolSitelHid, "b.hex")};
    struct Case {
        const char* name;
        std::int32_t productId;
        std::uint64_t locationId;
        bool empty;
        bool plugged;
        std::vector<std::uint8_t> deviceType;
        std::uint8_t dockedPermission;
        int result;
        std::vector<int> reads;  // permission reads, in order
    };
    const std::uint64_t here = location(kPort);
    const Case cases[] = {
        {"zero location", kBase, 0, false, true, {0x00, 0x43}, 0, 2, {}},
        {"zero product", 0, here, false, true, {0x00, 0x43}, 0, 2, {}},
        {"no targets", kBase, here, true, true, {0x00, 0x43}, 0, 2, {}},
        {"gone", kBase, here, false, false, {0x00, 0x43}, 0, 29, {}},
        {"another product starts nothing", 0x0B20, here, false, true, {0x00, 0x43}, 0, 29, {}},
        {"headset needed and granted", kBase, here, false, true, {0x00, 0x43}, 0, 0, {0x40, 0x41}},
        {"headset needed and refused", kBase, here, false, true, {0x00, 0x43}, 1, 1, {0x40, 0x41}},
        {"recovery: refused headset is skipped", kBase, here, false, true, {0x00, 0x10}, 1, 0, {0x41, 0x42}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        product.dockedPermission = c.dockedPermission;
        product.deviceType = c.deviceType;
        if (c.plugged)
            product.showBase();
        tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
        EXPECT_EQ(tandril->startDownloadtoDevice(c.productId, c.locationId,
                                                 c.empty ? QXFwuTandrilOfficeController::Targets{} : targets),
                  c.result);
        std::vector<int> reads;
        if (product.hid_)
            for (const auto& request : product.hid_->requests())
                if (request[4] == 0x02 && request[5] >= 0x40 && request[5] <= 0x43)
                    reads.push_back(request[5]);
        EXPECT_EQ(reads, c.reads);
        tandril->stop();
        product.unplug();
        settle();
    }
}

TEST_F(TandrilOffice, UnplugDuringTheHeadsetPartFailsOnce) {
    product.showBase();
    const auto targets =
        std::vector{target(36, QXFwu::kProtocolCsrDfu, dfuFile("headset.dfu", kHeadsetDfu, 0x11, nullptr)),
                    target(37, QXFwu::kProtocolCsrDfu, dfuFile("bluecore.dfu", kBlueCoreDfu, 0x22, nullptr))};
    tandril = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
    ASSERT_EQ(tandril->startDownloadtoDevice(kBase, location(kPort), targets), 0);
    ASSERT_TRUE(pumpUntil(
        [&] {
            product.step();
            return product.shows == TandrilProduct::Shows::headsetDfu && !delegate.of('S').empty();
        },
        30s));
    product.unplug();
    ASSERT_TRUE(runUntilEnd(120s));
    runFor(60s);
    const auto done = completions();
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const Call& c) { return c.result != 0; }), 1);
    EXPECT_NE(done.back().result, 0);
}

}  // namespace
