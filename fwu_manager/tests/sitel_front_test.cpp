/*
 * Checks how statuses of the DECT engine reach the program through two fronts. QXFwuSitelInterface
 * passes them to a delegate, while QXFwuPostedFront holds them until the main loop is dispatched.
 * One test lets the engine open the fixture's base; the others call SitelFwuStatus themselves with
 * a front's engineContext(), so they decide exactly which status comes when. That context ties a
 * status to one front, and once the front is destroyed its statuses must reach nobody.
 */
#include "dect_updater/tests/support/engine_fixture.h"
#include "fwu_manager/QXFwuPostedFront.h"
#include "fwu_manager/QXFwuSitelInterface.h"
#include "platform/main_loop/main_loop.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using dect::testing::EngineFixture;
using dect::testing::kPlainBaseProductId;
using namespace dect;

struct RecordingSitelDelegate : QXFwuSitelLibDelegate {
    // Guards statuses, which a test may poll through has() while reports still come in.
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> statuses;
    void QXFwuProgress(void* context, std::uint64_t status, std::uint64_t value) override {
        EXPECT_EQ(context, nullptr);
        std::lock_guard lock(mutex);
        statuses.push_back({status, value});
    }
    bool has(std::uint64_t status) {
        std::lock_guard lock(mutex);
        for (const auto& s : statuses)
            if (s.first == status)
                return true;
        return false;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return statuses.size();
    }
};

class SitelFront : public EngineFixture {
protected:
    void SetUp() override {
        makeBase();
        engine = std::make_unique<dect::ScopedEngine>(backend);
    }
    RecordingSitelDelegate delegate;
};

TEST_F(SitelFront, OpensTheBaseAtItsLocationAndRelaysStatuses) {
    QXFwuSitelInterface front(vendorId, kPlainBaseProductId, base->usbDevice()->config().locationId, &delegate);
    ASSERT_TRUE(runUntil([&] { return delegate.has(QXFST_DEVICE_CONNECTED); }, std::chrono::seconds(5)));
    // Needs no wait of its own: by the time the connection is reported, the start must already be
    // recorded.
    EXPECT_TRUE(delegate.has(QXFST_STARTING));

    // A path longer than the engine takes is a bad file, not a shorter path.
    front.SitelUpdate(3, "/" + std::string(5000, 'x'));
    ASSERT_TRUE(runUntil([&] { return delegate.has(QXFST_BAD_FILE); }, std::chrono::seconds(5)));
    front.SitelClose();
    settle();
}

TEST_F(SitelFront, StatusesWithoutDelegateOrAfterTheFrontWentAreDropped) {
    void* oldContext = nullptr;
    {
        QXFwuSitelInterface front(vendorId, kPlainBaseProductId, 0x0F000000, nullptr);
        oldContext = front.engineContext();
        SitelFwuStatus(oldContext, QXFST_WRITING, 10);  // no delegate yet
        front.setQxFwuSitelLibDelegate(&delegate);
        SitelFwuStatus(oldContext, QXFST_WRITING, -1);
        // One entry, not two: the 10 sent before the delegate was set is dropped, not kept for it.
        // The assertion also protects the read of statuses[0] below.
        ASSERT_EQ(delegate.count(), 1u);
        // The int -1 must arrive as 64 one bits; widened without its sign it would be 0xFFFFFFFF.
        EXPECT_EQ(delegate.statuses[0].second, ~std::uint64_t{0});  // widened with its sign
        settle();
    }
    SitelFwuStatus(oldContext, QXFST_WRITING, 20);
    // A newer front does not take the statuses meant for one that went.
    QXFwuSitelInterface newer(vendorId, kPlainBaseProductId, 0x0F000000, &delegate);
    // Counted after the newer front is made, since opening it may already have reported statuses
    // of its own.
    const std::size_t before = delegate.count();
    SitelFwuStatus(oldContext, QXFST_WRITING, 30);
    EXPECT_EQ(delegate.count(), before);
    settle();
}

}  // namespace

namespace {

TEST_F(SitelFront, PostedStatusesArriveInOrderAndNotAfterTheirFrontWent) {
    std::vector<std::pair<int, std::uint64_t>> seen;
    auto front =
        QXFwuPostedFront::open(vendorId, kPlainBaseProductId, 0x0F000000, [&](int status, std::uint64_t value) {
            // Opening a front brings statuses too, such as QXFST_STARTING, which would upset the
            // exact comparison below.
            if (status == QXFST_WRITING || status == QXFST_VERIFYING)
                seen.push_back({status, value});
        });
    void* context = front->front().engineContext();
    SitelFwuStatus(context, QXFST_WRITING, 10);
    SitelFwuStatus(context, QXFST_WRITING, 20);
    EXPECT_TRUE(seen.empty());  // on the main loop, never inside the engine's report
    orvik::dispatchMainLoop();
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint64_t>>{{QXFST_WRITING, 10}, {QXFST_WRITING, 20}}));
    SitelFwuStatus(context, QXFST_VERIFYING, 100);
    front.reset();  // posted, but its front went before the loop turned
    orvik::dispatchMainLoop();
    // Still the two writes: a delivered QXFST_VERIFYING would make it three.
    EXPECT_EQ(seen.size(), 2u);
    settle();
}

}  // namespace
