#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/QXFwuSitelBootLoaderController.h"
#include "update_bench.h"

#include <algorithm>

namespace {

using namespace fwu_testing;
using namespace std::chrono_literals;

constexpr std::uint16_t kBootLoaderPid = 0x0B32;
constexpr std::uint8_t kPort = 6;

std::shared_ptr<QXFwuTarget> target(std::int32_t id, const std::string& file) {
    auto t = std::make_shared<QXFwuTarget>(QXFwu::kProtocolSitelHid);
    t->setTargetID(id);
    t->setTargetFile(file);
    return t;
}

class BootLoader : public UpdateBench {
protected:
    void SetUp() override {
        UpdateBench::SetUp();
        startList(configuration);
    }
    void TearDown() override {
        if (controller)
            controller->stop();
        controller.reset();
        settle();
        UpdateBench::TearDown();
    }
    void make() { controller = QXFwuSitelBootLoaderController::create(&delegate, *list, dfu, kBootLoaderPid); }
    std::shared_ptr<QXFwuUIDfuDevice> inBootLoader() {
        auto device = std::make_shared<QXFwuUIDfuDevice>();
        device->setIsDfuDevice(true);
        device->setProductID(kBootLoaderPid);
        device->setLocationID(location(kPort));
        return device;
    }
    bool flashHolds(dect::testing::VirtualDectBase& base, const std::vector<std::uint8_t>& image) {
        std::lock_guard lock(base.mutex());
        return base.processor(1).read(0x100000, image.size()) == image;
    }
    bool ended() const {
        return std::any_of(delegate.calls.begin(), delegate.calls.end(), [](const Call& c) {
            return c.kind == 'C' && (c.result != 0 || c.phase == QXFwu::QXFwuManifest);
        });
    }

    QXFwuDfuInterface dfu;
    std::shared_ptr<QXFwuSitelBootLoaderController> controller;
};

TEST_F(BootLoader, WritesEveryTargetAfterTheFirstWhenAlreadyInTheBootLoader) {
    usbIdentity(kPort, kBootLoaderPid, true);
    auto& base = dectBase(kPort, kBootLoaderPid, kBootLoaderPid, true);
    std::vector<std::uint8_t> second, third;
    const auto targets = std::vector{target(38, baseImageFile("a.hex", 1)), target(39, baseImageFile("b.hex", 2, &second)),
                                     target(38, baseImageFile("c.hex", 3, &third))};
    make();
    ASSERT_EQ(controller->startDownloadtoDevice(inBootLoader(), targets), 0);
    ASSERT_TRUE(pumpUntil([&] { return ended(); }, 120s));
    pump(5s);  // nothing more after the last completion

    const auto completions = delegate.of('C');
    ASSERT_FALSE(completions.empty());
    EXPECT_EQ(completions.back(), (Call{'C', 5, 6, 0}));
    EXPECT_EQ(std::count(completions.begin(), completions.end(), Call{'C', 5, 6, 0}), 1);
    EXPECT_EQ(std::count(completions.begin(), completions.end(), Call{'C', 2, 4, 0}), 2);  // one per opened target
    EXPECT_EQ(std::count(completions.begin(), completions.end(), Call{'C', 4, 10, 0}), 1);
    EXPECT_TRUE(flashHolds(base, third));
    EXPECT_FALSE(targets[0]->isTargetNeedsUpdate() == false);  // skipped, never written
    EXPECT_FALSE(targets[2]->isTargetNeedsUpdate());

    const auto percents = delegate.downloadPercents();
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_NEAR(percents.back(), 100.0, 1e-9);
}

}  // namespace
