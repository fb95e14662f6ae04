// The virtual DFU device against the USB DFU 1.1 state table, through a plain handle on the simulated bus.

#include "platform/tests/support/simulated_usb.h"

namespace {

using namespace orvik::usb;
using namespace orvik::usb::dfu;

class VirtualDfuDeviceTest : public orvik::testing::SimulatedUsb {
protected:
    std::unique_ptr<DeviceHandle> open(const std::shared_ptr<VirtualDfuDevice>& device) {
        std::unique_ptr<DeviceHandle> h;
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. A failed
        // open is therefore recorded while the test goes on.
        EXPECT_EQ(bus->attached(device)->open(h), Result::success);
        return h;
    }
    // Sends one class request to interface 0. The same buffer is the payload of a download and the
    // space for a reply, and its 0xAB filling is what a downloaded image is later compared with.
    static Result send(DeviceHandle& h, std::uint8_t request, std::uint16_t value = 0, std::uint16_t length = 0,
                       std::vector<std::uint8_t>* in = nullptr) {
        std::vector<std::uint8_t> buffer(length, 0xAB);
        // GETSTATUS, GETSTATE and UPLOAD read from the device, so they carry the direction bit:
        // 0xA1 instead of 0x21.
        std::uint8_t type = (request == GETSTATUS || request == GETSTATE || request == UPLOAD) ? 0xA1 : 0x21;
        auto r = h.control({type, request, value, 0, length}, buffer, Milliseconds(5000), nullptr);
        // Handed back whatever the result was and at the full requested length, so bytes the
        // device did not write still read 0xAB.
        if (in)
            *in = buffer;
        return r;
    }
};

TEST_F(VirtualDfuDeviceTest, RequestsMoveThroughTheStandardStates) {
    struct Case {
        std::uint8_t from;
        std::uint8_t request;
        std::uint16_t length;
        Result result;
        std::uint8_t to;
        std::uint8_t status;
    };
    // A request that does not fit the state stalls and moves the device to dfuERROR with
    // errSTALLEDPKT, except in dfuMANIFEST_WAIT_RESET, which stalls and stays as it is. An empty
    // DNLOAD ends a download from dfuDNLOAD_IDLE but is an error from dfuIDLE, where no block has
    // been sent yet.
    const Case cases[] = {
        {dfuIDLE, DNLOAD, 16, Result::success, dfuDNLOAD_SYNC, OK},
        {dfuIDLE, DNLOAD, 0, Result::pipeStalled, dfuERROR, errSTALLEDPKT},
        {dfuIDLE, UPLOAD, 64, Result::success, dfuIDLE, OK},  // a short frame ends the upload at once
        {dfuIDLE, ABORT, 0, Result::success, dfuIDLE, OK},
        {dfuIDLE, CLRSTATUS, 0, Result::pipeStalled, dfuERROR, errSTALLEDPKT},
        {dfuIDLE, DETACH, 0, Result::pipeStalled, dfuERROR, errSTALLEDPKT},
        {dfuDNLOAD_SYNC, GETSTATE, 1, Result::success, dfuDNLOAD_SYNC, OK},
        {dfuDNLOAD_SYNC, ABORT, 0, Result::pipeStalled, dfuERROR, errSTALLEDPKT},
        {dfuDNLOAD_IDLE, DNLOAD, 16, Result::success, dfuDNLOAD_SYNC, OK},
        {dfuDNLOAD_IDLE, DNLOAD, 0, Result::success, dfuMANIFEST_SYNC, OK},
        {dfuDNLOAD_IDLE, ABORT, 0, Result::success, dfuIDLE, OK},
        {dfuDNLOAD_IDLE, UPLOAD, 8, Result::pipeStalled, dfuERROR, errSTALLEDPKT},
        {dfuMANIFEST_SYNC, DNLOAD, 4, Result::pipeStalled, dfuERROR, errSTALLEDPKT},
        {dfuMANIFEST_WAIT_RESET, GETSTATUS, 6, Result::pipeStalled, dfuMANIFEST_WAIT_RESET, OK},
        {dfuUPLOAD_IDLE, ABORT, 0, Result::success, dfuIDLE, OK},
        {dfuERROR, CLRSTATUS, 0, Result::success, dfuIDLE, OK},
        {dfuERROR, GETSTATUS, 6, Result::success, dfuERROR, errWRITE},
        {dfuERROR, ABORT, 0, Result::pipeStalled, dfuERROR, errSTALLEDPKT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int(c.from) << " request " << int(c.request));
        auto device = plugDfu(dfuConfig(true));
        auto h = open(device);
        // The error state starts with errWRITE so that the rows can tell a status that was kept
        // (GETSTATUS) from one replaced by a new stall (ABORT).
        device->forceState(c.from, c.from == dfuERROR ? errWRITE : OK);
        EXPECT_EQ(send(*h, c.request, 0, c.length), c.result);
        EXPECT_EQ(device->state(), c.to);
        EXPECT_EQ(device->status(), c.status);
        bus->unplug(device);
    }
}

TEST_F(VirtualDfuDeviceTest, RunTimeModeAcceptsDetachAndStallsTheRest) {
    auto device = plugDfu(dfuConfig(false));
    auto h = open(device);
    EXPECT_EQ(send(*h, DNLOAD, 0, 4), Result::pipeStalled);
    // In run-time mode a stalled request does not lead to dfuERROR.
    EXPECT_EQ(device->state(), appIDLE);
    std::vector<std::uint8_t> status;
    EXPECT_EQ(send(*h, GETSTATUS, 0, 6, &status), Result::success);
    // Byte 0 of the reply is the status, bytes 1 to 3 hold the poll timeout and byte 4 is the
    // state.
    EXPECT_EQ(status[4], appIDLE);
    EXPECT_EQ(send(*h, DETACH, 1000), Result::success);
    EXPECT_EQ(device->state(), appDETACH);
    // One millisecond more than the 1000 given with the detach.
    clock.advance(std::chrono::milliseconds(1001));
    EXPECT_EQ(device->state(), appIDLE);  // the detach window passed without a reset
}

TEST_F(VirtualDfuDeviceTest, DetachThenResetComesBackInDfuModeAndADownloadBootsOnlyAfterManifestation) {
    auto c = dfuConfig(false);
    c.attributes = canDownload | canUpload;  // not manifestation tolerant: waits for a reset
    auto device = plugDfu(c);
    auto h = open(device);
    ASSERT_EQ(send(*h, DETACH, 500), Result::success);
    // No virtual time has passed since the detach, so the reset falls within its window of 500 ms
    // and brings the device back in DFU mode.
    ASSERT_EQ(h->reset(), Result::success);
    EXPECT_EQ(h->claimInterface(0), Result::noDevice);  // the old arrival has gone
    auto dfuArrival = bus->attached(device);
    ASSERT_TRUE(dfuArrival);
    EXPECT_EQ(dfuArrival->descriptor().productId, c.dfuProductId);
    // This is the smart pointer's reset, which drops the stale handle; h->reset() above resets the
    // device.
    h.reset();
    ASSERT_EQ(dfuArrival->open(h), Result::success);

    std::vector<std::uint8_t> status;
    ASSERT_EQ(send(*h, DNLOAD, 0, 4), Result::success);
    ASSERT_EQ(send(*h, GETSTATUS, 0, 6, &status), Result::success);
    EXPECT_EQ(status[4], dfuDNBUSY);
    // Only the lowest of the three timeout bytes is compared, so this holds for configured
    // timeouts below 256 ms.
    EXPECT_EQ(status[1], c.downloadPollTimeout);
    EXPECT_EQ(send(*h, GETSTATE, 0, 1), Result::pipeStalled);  // busy: the host must wait bwPollTimeout
    // Asking too early put the device into its error state. Clearing returns it to idle, and the
    // download has to start again with block 0.
    ASSERT_EQ(send(*h, CLRSTATUS), Result::success);
    ASSERT_EQ(send(*h, DNLOAD, 0, 4), Result::success);
    ASSERT_EQ(send(*h, GETSTATUS, 0, 6, &status), Result::success);
    // Waiting exactly the announced time is enough; the next GETSTATUS then finds the block done.
    clock.advance(std::chrono::milliseconds(c.downloadPollTimeout));
    ASSERT_EQ(send(*h, GETSTATUS, 0, 6, &status), Result::success);
    EXPECT_EQ(status[4], dfuDNLOAD_IDLE);
    // The empty block ends the download, and the following GETSTATUS starts manifestation.
    ASSERT_EQ(send(*h, DNLOAD, 1, 0), Result::success);
    ASSERT_EQ(send(*h, GETSTATUS, 0, 6, &status), Result::success);
    EXPECT_EQ(status[4], dfuMANIFEST);
    clock.advance(std::chrono::milliseconds(c.manifestPollTimeout));
    // Reached by the passing of time alone, without another request.
    EXPECT_EQ(device->state(), dfuMANIFEST_WAIT_RESET);
    // The old image keeps running until the reset, even though the new one is complete.
    EXPECT_EQ(device->runningImage(), c.image);
    ASSERT_EQ(h->reset(), Result::success);
    EXPECT_FALSE(device->inDfuMode());
    // Four bytes, not eight: the block sent before the early poll was dropped when the download
    // began again.
    EXPECT_EQ(device->runningImage(), std::vector<std::uint8_t>(4, 0xAB));
    EXPECT_EQ(bus->attached(device)->descriptor().productId, c.runtimeProductId);
}

TEST_F(VirtualDfuDeviceTest, FaultsMisbehaveAsAsked) {
    auto device = plugDfu(dfuConfig(true));
    auto h = open(device);
    // The faults strike in turn: the first request gets a reply of 3 bytes, the second times out
    // and the third finds the device gone.
    VirtualDfuDevice::Faults f;
    f.shortStatusLength = 3;
    f.timeoutAtRequest = 2;
    f.unplugAtRequest = 3;
    device->setFaults(f);
    std::size_t got = 0;
    std::vector<std::uint8_t> buffer(6);
    EXPECT_EQ(h->control({0xA1, GETSTATUS, 0, 0, 6}, buffer, Milliseconds(120000), &got), Result::success);
    EXPECT_EQ(got, 3u);
    const auto before = clock.elapsed();
    EXPECT_EQ(h->control({0xA1, GETSTATUS, 0, 0, 6}, buffer, Milliseconds(120000), &got), Result::timeout);
    // A timeout uses up the whole time the caller allowed, but on the virtual clock, so two
    // minutes pass at once.
    EXPECT_EQ(clock.elapsed() - before, std::chrono::milliseconds(120000));
    EXPECT_EQ(send(*h, GETSTATE, 0, 1), Result::noDevice);
    EXPECT_FALSE(bus->attached(device));
}

TEST_F(VirtualDfuDeviceTest, AFailingBlockReportsItsStatusAndClears) {
    auto device = plugDfu(dfuConfig(true));
    auto h = open(device);
    VirtualDfuDevice::Faults f;
    // The block itself is accepted; its failure appears only in the GETSTATUS that follows. A host
    // that looks at the DNLOAD result alone would miss it.
    f.blockStatus = errWRITE;
    f.stallRequest = ABORT;
    device->setFaults(f);
    std::vector<std::uint8_t> status;
    ASSERT_EQ(send(*h, DNLOAD, 0, 8), Result::success);
    ASSERT_EQ(send(*h, GETSTATUS, 0, 6, &status), Result::success);
    EXPECT_EQ(status[0], errWRITE);
    EXPECT_EQ(status[4], dfuERROR);
    EXPECT_EQ(send(*h, ABORT), Result::pipeStalled);
    // Clearing is the way out of the error here, as ABORT stalls; it resets both the state and the
    // status.
    ASSERT_EQ(send(*h, CLRSTATUS), Result::success);
    EXPECT_EQ(device->state(), dfuIDLE);
    EXPECT_EQ(device->status(), OK);
}

TEST_F(VirtualDfuDeviceTest, ReturnFaultsAfterDetach) {
    struct Case {
        const char* name;
        VirtualDfuDevice::Faults faults;
        bool present;
        bool dfuMode;
        std::uint16_t productId;
    };
    // Each object sets a single fault, so what happens after the reset can be put down to that
    // one.
    VirtualDfuDevice::Faults noReturn, wrongMode, otherId;
    noReturn.noReturn = true;
    wrongMode.returnInRuntimeMode = true;
    otherId.returnProductId = 0x7777;
    // For the device that does not return, the mode and product id are placeholders: they are
    // compared only if it is back on the bus.
    const Case cases[] = {{"no return", noReturn, false, false, 0},
                          {"wrong mode", wrongMode, true, false, 0x0101},
                          {"other id", otherId, true, true, 0x7777}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = plugDfu(dfuConfig(false));
        device->setFaults(c.faults);
        auto h = open(device);
        ASSERT_EQ(send(*h, DETACH, 1000), Result::success);
        // The return faults take effect here, when the detached device leaves the bus and would
        // normally come back in DFU mode.
        ASSERT_EQ(h->reset(), Result::success);
        auto back = bus->attached(device);
        ASSERT_EQ(bool(back), c.present);
        if (back) {
            EXPECT_EQ(device->inDfuMode(), c.dfuMode);
            EXPECT_EQ(back->descriptor().productId, c.productId);
        }
        bus->unplug(device);
    }
}

}  // namespace
