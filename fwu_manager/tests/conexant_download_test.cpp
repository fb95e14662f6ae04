/*
 * Runs firmware downloads against a simulated Conexant chip plugged into the test bus, and checks
 * the chip's memory and the exact callbacks that follow. A test writes an S-record file, plugs a
 * chip, and hands the path and the chip's location to a controller built on the shared device
 * list, delegate and worker pool. The test thread then turns the main loop while the delegate
 * records progress and completions in order. Later tests provoke faults during the download and
 * refusals at its start, where the chip's memory has to stay as it was.
 */
#include "device_list_bus.h"
#include "fwu_manager/QXFwuConextantController/QXFwuConexantController.h"
#include "platform/hid/simulated/virtual_conexant.h"
#include "platform/workers/worker_pool.h"
#include "srecord_lines.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace {

using namespace fwu_testing;
using orvik::hid::VirtualConexant;

// One callback as it arrived. The defaults suit a completion, which passes just three values and
// so gets done and total 0 and completion true; a progress call fills in all six and sets
// completion to false.
struct ConexantCall {
    int phase, operation, result;
    double done = 0, total = 0;
    bool completion = true;
};

// Both kinds of callback go into one list, so their arrival order is kept. The list has no lock
// and outlives a single download, so a test that runs several must clear it between them.
struct RecordingConexantDelegate : QXFwuConexantDelegate {
    std::vector<ConexantCall> calls;
    void QXFwuProgress(int phase, int operation, int result, double done, double total) override {
        calls.push_back({phase, operation, result, done, total, false});
    }
    void QXFwuCompleted(int phase, int operation, int result) override { calls.push_back({phase, operation, result}); }
    // Returns a copy in arrival order, so back() is the latest completion and the result stays
    // valid if calls is cleared afterwards.
    std::vector<ConexantCall> completions() const {
        std::vector<ConexantCall> out;
        for (const auto& c : calls)
            if (c.completion)
                out.push_back(c);
        return out;
    }
};

// An image record: address and data.
using Image = std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>;

class ConexantDownload : public DeviceListBus {
protected:
    // The base class sets up first, because startList and the list it provides belong to it.
    void SetUp() override {
        DeviceListBus::SetUp();
        startList(configuration);
    }
    // The order matters: waitIdle lets the pool's jobs finish, run handles what they left for the
    // main loop while the controller still exists, and the controller goes before the base class
    // takes down the list it was given by reference.
    void TearDown() override {
        pool.waitIdle();
        run();
        conexant.reset();
        DeviceListBus::TearDown();
    }

    // The Serel 30's Conexant chip at a port, not plugged yet: its region at regionStart, shielded when the
    // marker is 3.
    std::shared_ptr<VirtualConexant> chipAt(std::uint8_t port, std::uint16_t regionStart, std::uint8_t regionLength,
                                            std::uint8_t marker = 3) {
        auto config = headsetConfig(0x0A10, port);
        config.productTypeId = 0x0A10;
        return VirtualConexant::create(config, regionStart, regionLength, marker);
    }
    std::shared_ptr<VirtualConexant> plugChip(std::uint16_t regionStart, std::uint8_t regionLength,
                                              std::uint8_t marker = 3) {
        auto chip = chipAt(4, regionStart, regionLength, marker);
        plug(chip->headset());
        return chip;
    }

    // Wraps the records in a header and an end record and returns the file's path. Each call
    // overwrites the same image.s3, so a path from an earlier call then leads to the new content.
    // The temporary stream closes at the end of its statement, so the file is complete before the
    // path is returned.
    std::string writeImage(const Image& image) {
        std::string text = "S00600004844521B\n";
        for (const auto& [address, data] : image)
            text += s3Line(address, data) + "\n";
        text += "S70500000000FA\n";
        const auto path = folder / "image.s3";
        std::ofstream(path) << text;
        return path.string();
    }

    // Starts a download and turns the main loop until its last completion arrived (bounded).
    int download(const std::string& path, std::uint64_t location) {
        conexant = std::make_shared<QXFwuConexantController>(*list, &delegate, pool);
        // A nonzero result means the start was refused, so there is no completion to wait for. The
        // product id is the one chipAt gives its chips.
        const int started = conexant->startConexantDownload(path, 0x0A10, location);
        if (started != 0)
            return started;
        // The limit keeps a missing completion from hanging the test. Running out of time still
        // returns 0, so callers have to check the recorded completions to notice it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            run();
            const auto done = delegate.completions();
            // A successful download completes twice, first with phase 4 and then with phase 5, so
            // a phase 4 success alone must not end the loop. A failure in either phase does.
            if (!done.empty() && (done.back().result != 0 || done.back().phase == 5))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Drains the pool and the loop once more, so that a surplus callback is recorded and
        // upsets the callers' exact counts.
        pool.waitIdle();
        run();
        return started;
    }

    // The memory the chip should hold: the image written everywhere outside the protected region.
    static std::vector<std::uint8_t> expectedMemory(const VirtualConexant& chip, const Image& image) {
        // Starts from the chip's original contents, so bytes no record touches must be unchanged.
        // Records apply in order, a later one winning where they overlap.
        auto memory = chip.initialMemory();
        for (const auto& [address, data] : image)
            for (std::size_t i = 0; i < data.size(); ++i) {
                // The sum is wider than the 16-bit address and does not wrap at 0x10000. The index
                // is not checked against the memory's size, so images must fit the chip.
                const std::size_t at = address + i;
                // The region is half open. With 0x1000 to 0x1020 protected, 48 bytes at 0x0FF8
                // keep their first 8, lose the next 32 and place the last 8 from 0x1020.
                if (at < chip.regionStart() || at >= chip.regionEnd())
                    memory[at] = data[i];
            }
        return memory;
    }

    // Declared before the controller, as is the delegate, so both are destroyed after it.
    orvik::WorkerPool pool{1};
    RecordingConexantDelegate delegate;
    std::shared_ptr<QXFwuConexantController> conexant;
};

TEST_F(ConexantDownload, WritesEverythingOutsideTheProtectedRegion) {
    struct Case {
        const char* name;
        std::uint8_t marker;
        Image image;
        std::uint8_t regionLength = 0x20;
    };
    // In the first case the record at 0x0FF0 keeps its first 16 bytes, the one at 0x1000 is
    // dropped whole, and the one at 0x1010 keeps its last 16, from 0x1020. In the last case only
    // the byte at 0x1000, the fifth of eight, is left out.
    const Case cases[] = {
        {"before, into, wholly inside, out of the region",
         3,
         {{0x0FF0, pattern(32, 1)}, {0x1000, pattern(16, 2)}, {0x1010, pattern(32, 3)}, {0x2000, pattern(8, 4)}}},
        {"one record across the whole region", 3, {{0x0FF8, pattern(48, 5)}}},
        {"boundaries: ends at the start, starts at the end", 3, {{0x0FE0, pattern(32, 6)}, {0x1020, pattern(16, 7)}}},
        {"longer than one report", 3, {{0x3000, pattern(200, 8)}}},
        {"marker not 3: no region", 2, {{0x1000, pattern(32, 9)}, {0x0100, pattern(4, 10)}}},
        {"a region of one byte", 3, {{0x0FFC, pattern(8, 11)}}, 1},
    };
    // Each case plugs its chip at a port of its own, counting up from 4.
    std::uint8_t port = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        auto chip = chipAt(port++, 0x1000, c.regionLength, c.marker);
        plug(chip->headset());
        ASSERT_EQ(download(writeImage(c.image), chip->headset()->config().properties.locationId), 0);

        // Asked separately because comparing memory would not reveal a write that put the same
        // bytes back into the region.
        EXPECT_FALSE(chip->regionWritten());
        EXPECT_EQ(chip->memory(), expectedMemory(*chip, c.image));
        std::vector<double> progress;
        for (const auto& call : delegate.calls)
            if (!call.completion) {
                // The total counts records, not bytes, and a record wholly inside the region
                // counts too: the first case reports 1 to 4 of 4 although its second record
                // changes nothing.
                EXPECT_EQ(std::make_tuple(call.phase, call.operation, call.total),
                          std::make_tuple(4, 9, double(c.image.size())));
                progress.push_back(call.done);
            }
        std::vector<double> steps;
        for (std::size_t k = 1; k <= c.image.size(); ++k)
            steps.push_back(double(k));
        EXPECT_EQ(progress, steps);
        const auto done = delegate.completions();
        // Asserted before indexing, and exact, so a repeated completion fails the test as well.
        ASSERT_EQ(done.size(), 2u);
        EXPECT_EQ(std::make_tuple(done[0].phase, done[0].operation, done[0].result), std::make_tuple(4, 6, 0));
        EXPECT_EQ(std::make_tuple(done[1].phase, done[1].operation, done[1].result), std::make_tuple(5, 6, 0));
        unplug(chip->headset());
    }
}

TEST_F(ConexantDownload, FaultsEndTheDownloadWithOneFailure) {
    const Image image = {{0x0100, pattern(16, 1)}, {0x0200, pattern(16, 2)}, {0x0300, pattern(16, 3)}};
    struct Case {
        const char* name;
        VirtualConexant::Faults faults;
        int result;
        std::size_t writesMade;
    };
    // The faults numbered 2 strike at the second of three records, so two writes are counted and
    // the third record is never sent. The silent chip fails earlier, with result 1 and no write.
    const Case cases[] = {
        {"silent descriptor", {.silent = true}, 1, 0},
        {"wrong read-back byte", {.wrongReadBack = 2}, 3, 2},
        {"lost write", {.lostWrite = 2}, 3, 2},
        {"unplug at the second write", {.unplugAt = 2}, 3, 2},
    };
    std::uint8_t port = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.calls.clear();
        auto chip = chipAt(port++, 0x1000, 0x20);
        // Set before plugging, so the fault is in place from the first exchange with the chip.
        chip->setFaults(c.faults);
        plug(chip->headset());
        ASSERT_EQ(download(writeImage(image), chip->headset()->config().properties.locationId), 0);
        const auto done = delegate.completions();
        ASSERT_EQ(done.size(), 1u);
        // A failure is reported with operation 5, where success has 6, and no phase 5 completion
        // follows it.
        EXPECT_EQ(std::make_tuple(done[0].phase, done[0].operation, done[0].result), std::make_tuple(4, 5, c.result));
        EXPECT_EQ(chip->writeCount(), c.writesMade);
        unplug(chip->headset());
    }
}

// A chip that tells where its protected region's descriptor is but then does not answer the descriptor's read:
// without the region nothing can be written safely, so the download fails once and writes nothing.
TEST_F(ConexantDownload, NoAnswerToTheDescriptorReadFailsBeforeAnyWrite) {
    auto config = headsetConfig(0x0A10, 4);
    config.productTypeId = 0x0A10;
    auto chip = VirtualHeadset::create(config);
    // The request carries its address high byte first in bytes 2 and 3, while the answer's bytes
    // are low first, so 0x00, 0x10 leads to a second request for 0x10, 0x00. Any other request
    // gets an empty list of answers.
    chip->setFirmwareDataAnswerer([](const std::vector<std::uint8_t>& block) {
        // The pointer at 0x0038, low byte first: the descriptor is at 0x1000.
        if (block.size() >= 4 && block[0] == 0x20 && block[2] == 0x00 && block[3] == 0x38)
            return std::vector<std::vector<std::uint8_t>>{{0x00, 0x10}};
        return std::vector<std::vector<std::uint8_t>>{};
    });
    plug(chip);
    ASSERT_EQ(download(writeImage({{0x0100, pattern(16, 1)}}), locationOf(chip)), 0);
    const auto done = delegate.completions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(std::make_tuple(done[0].phase, done[0].operation, done[0].result), std::make_tuple(4, 5, 1));
    const auto blocks = chip->firmwareBlocks();
    // Exactly two blocks means that the unanswered read was neither repeated nor followed by a
    // write.
    ASSERT_EQ(blocks.size(), 2u);
    // Two-byte reads: the pointer's two bytes, then the descriptor's.
    EXPECT_EQ(std::vector<std::uint8_t>(blocks[0].begin(), blocks[0].begin() + 4),
              (std::vector<std::uint8_t>{0x20, 2, 0x00, 0x38}));
    EXPECT_EQ(std::vector<std::uint8_t>(blocks[1].begin(), blocks[1].begin() + 4),
              (std::vector<std::uint8_t>{0x20, 2, 0x10, 0x00}));
}

TEST_F(ConexantDownload, StartResults) {
    auto chip = plugChip(0x1000, 0x20);
    const auto at = chip->headset()->config().properties.locationId;
    conexant = std::make_shared<QXFwuConexantController>(*list, &delegate, pool);
    const std::string good = writeImage({{0x0100, {1, 2}}});
    // A missing path, a missing product id and a zero location each give 2; a file that cannot be
    // used gives 22.
    EXPECT_EQ(conexant->startConexantDownload(std::nullopt, 0x0A10, at), 2);
    EXPECT_EQ(conexant->startConexantDownload(good, std::nullopt, at), 2);
    EXPECT_EQ(conexant->startConexantDownload(good, 0x0A10, 0), 2);
    EXPECT_EQ(conexant->startConexantDownload((folder / "missing.s3").string(), 0x0A10, at), 22);

    const auto unreadable = folder / "unreadable.s3";
    std::ofstream(unreadable) << s3Line(0x0100, {1}) << "\n";
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    if (::access(unreadable.c_str(), R_OK) != 0) {  // root reads everything
        EXPECT_EQ(conexant->startConexantDownload(unreadable.string(), 0x0A10, at), 22);
        // The refused start must leave the file's permissions as they were.
        EXPECT_EQ(std::filesystem::status(unreadable).permissions(), std::filesystem::perms::none);
    }
    const auto notRecords = folder / "text.s3";
    std::ofstream(notRecords) << "hello\n";
    EXPECT_EQ(conexant->startConexantDownload(notRecords.string(), 0x0A10, at), 22);
    const auto badLine = folder / "bad.s3";
    std::ofstream(badLine) << s3Line(0x0100, {1}, 1) << "\n";
    EXPECT_EQ(conexant->startConexantDownload(badLine.string(), 0x0A10, at), 22);
    // A good first record does not get written when a later one lies past the chip or the count is off.
    const auto memoryBefore = chip->memory();
    const auto pastChip = folder / "past.s3";
    // 0x10000 is the first address beyond 16 bits. The good record comes first, so writing before
    // the whole file was checked would change the memory compared below.
    std::ofstream(pastChip) << s3Line(0x0000, {9}) << "\n" << s3Line(0x00010000, {7}) << "\n";
    EXPECT_EQ(conexant->startConexantDownload(pastChip.string(), 0x0A10, at), 22);
    const auto lostLine = folder / "lost.s3";
    // The S5 record announces two data records where the file has one; its own checksum is right,
    // so the count alone is at odds.
    std::ofstream(lostLine) << s3Line(0x0000, {9}) << "\nS5030002FA\n";
    EXPECT_EQ(conexant->startConexantDownload(lostLine.string(), 0x0A10, at), 22);
    // Only S1 and S2 records: nothing for the chip, refused before the chip is asked anything.
    const auto noChipData = folder / "s1.s3";
    std::ofstream(noChipData) << "S1050000000000\nS206000000000000F9\n";
    EXPECT_EQ(conexant->startConexantDownload(noChipData.string(), 0x0A10, at), 22);
    // These refusals are told by the return value alone, without a callback.
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(chip->memory(), memoryBefore);

    // The download itself, called without a start, checks its arguments as the start does; with no file read
    // it has nothing to write and fails, saying so once as the end of its download.
    auto unstarted = std::make_shared<QXFwuConexantController>(*list, &delegate, pool);
    EXPECT_EQ(unstarted->downloadDataToDevice(std::nullopt, at), 2);
    EXPECT_EQ(unstarted->downloadDataToDevice(0x0A10, 0), 2);
    EXPECT_EQ(unstarted->downloadDataToDevice(0x0A10, at), 22);
    EXPECT_EQ(chip->memory(), memoryBefore);
    // The return value was 22, but the delegate hears result 3. The count of one also shows that
    // the two calls refused with 2 reported nothing.
    run();
    const auto done = delegate.completions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(std::make_tuple(done[0].phase, done[0].operation, done[0].result), std::make_tuple(4, 5, 3));
}

}  // namespace
