// A flash front on the simulated chip, with the transport opened on a link straight to it and the
// suite's clock replaced by a virtual one: the loader's waits and time-outs pass in virtual time.
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/flashdll.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashinternal.h"
#include "dect_updater/csr_spi_loader/tests/support/chip_link.h"
#include "dect_updater/tests/support/test_images.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace chiputil::testing {

class FlashFixture : public ::testing::Test {
public:
    static constexpr std::uint32_t kSector = 4096;

    dect::testing::ScratchDir dir;
    orvik::time::VirtualClock clock;
    std::unique_ptr<orvik::time::ScopedClock> scopedClock = std::make_unique<orvik::time::ScopedClock>(clock);
    BlueCoreConfig config;
    std::unique_ptr<VirtualBlueCore> chip;
    std::unique_ptr<ChipLink> link;
    std::unique_ptr<TransportScope> scope;
    FlashImage image{1025};
    std::vector<std::string> messages;  // level 1 and above
    std::vector<std::string> debug;     // level 0
    std::vector<int> percents;          // what a poller reads at each step of the loader, then at the end
    std::vector<int> operations;        // the front's current operation at each message
    int operationAfterBurn = -1;        // burn(): the front's operation and burn time once it ended
    std::int64_t burnTimeMs = -1;
    int flashTarget = 0;

    void SetUp() override { writeBootPrograms(dir / "bluecore"); }
    void TearDown() override { scope.reset(); }

    void open() {
        scope.reset();  // the old scope would close the new link
        chip = std::make_unique<VirtualBlueCore>(config);
        link = std::make_unique<ChipLink>(chip.get());
        scope = std::make_unique<TransportScope>(link.get(), 2);
    }
    void fill(std::uint32_t sector, std::uint16_t seed) {
        for (std::uint32_t i = 0; i < kSector; ++i)
            image.Write(sector * kSector + i, static_cast<std::uint16_t>(seed + i));
    }
    static int percentOf(const flash& f) { return static_cast<int>(f.GetProgress() * 100 / (f.GetProgressMax() + 1)); }
    // The percentage is noted, as the update worker computes it, on the loader's own thread each time the
    // loader reports progress: a poller in real time may sleep through a whole burn in virtual time on a
    // loaded machine and see no step at all.
    void listen(flash& f) {
        f.SetFlashTarget(flashTarget);
        f.SetCallbackFn([this, &f](int level, int, const std::string& text) {
            // A line about the operation as a whole names no chip: only chips 0-15 exist.
            EXPECT_NE(text.rfind("Device -", 0), 0u) << text;
            operations.push_back(f.GetCurrentOperation());
            (level >= 1 ? messages : debug).push_back(text);
        });
        f.SetProgressFn([this, &f](std::uint32_t, std::uint32_t) { percents.push_back(percentOf(f)); });
    }
    // An engine's front whose lines (level 1 and above, as the loader's caller shows them) are noted.
    void listen(FlashInternal& front) {
        front.messageFn = [this](int level, int, const std::string& text) {
            if (level >= 1)
                messages.push_back(text);
        };
    }
    // Waits (bounded, in real time) for the front's operation to end and notes its last percentage;
    // returns the error code.
    int finish(flash& f) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (f.IsBusy() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(f.IsBusy());
        percents.push_back(percentOf(f));
        return f.GetErrorCode();
    }
    // Runs a burn to its end as the update worker does; returns the error code.
    int burn() {
        flash f;
        f.SetXapCrystalSpeedMhz(26);
        listen(f);
        f.UseImage(&image);
        EXPECT_TRUE(f.flash_burn());
        const int code = finish(f);
        operationAfterBurn = f.GetCurrentOperation();
        burnTimeMs = f.flash_get_burn_time();
        return code;
    }
    static bool contains(const std::vector<std::string>& lines, const std::string& text) {
        for (const auto& m : lines) {
            if (m.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    bool said(const std::string& text) const { return contains(messages, text); }
    int countSaid(const std::string& text) const {
        int n = 0;
        for (const auto& m : messages)
            n += m.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    bool flashHolds(const FlashImage& wanted) const {
        for (std::uint32_t s = 0; s < config.sectors; ++s) {
            if (!wanted.IsSectorUsed(s))
                continue;
            for (std::uint32_t i = 0; i < kSector; ++i) {
                if (chip->flash[s * kSector + i] != wanted.SectorWords(s)[i])
                    return false;
            }
        }
        return true;
    }
    bool flashHoldsImage() const { return flashHolds(image); }
};

// The fixture's sector, for helpers outside its tests.
inline constexpr std::uint32_t kFlashSector = FlashFixture::kSector;

}  // namespace chiputil::testing
