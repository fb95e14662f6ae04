#pragma once
// A virtual DECT base on the simulated USB backend: HID interface 0 with 64-byte interrupt reports,
// the base's side of the fragment protocol, and the firmware-update messages of its processors (the
// base, an optional USB processor, a docked headset), each with a flash model that erases sectors to
// 0xFF and whose programming only clears bits. Faults are switched on by the test.
//
// Threads: the base answers on the host's transmit thread (inside its USB write); tests configure and
// inspect it from their own thread between settled steps. One recursive lock guards it.

#include "dect_updater/firmware_file.h"
#include "platform/time/clock.h"
#include "platform/usb/simulated/simulated_interrupt_backend.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace dect::testing {

struct VirtualArea {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    FwuTime timestamp{2024, 5, 6, 7, 8, 9};
    std::string name = "Area";
    std::string version = "1.0";
};

struct VirtualProcessor {
    std::uint8_t address = 1;
    std::uint32_t deviceId = 0;
    std::uint32_t imageInfoOffset = 0x100;
    std::uint32_t sectorSize = 0x1000;  // reported
    std::uint32_t eraseSize = 0x1000;   // what an erase really clears
    std::uint32_t writeSize = 0x200;
    bool mainMode = false;
    bool versioned = true;  // a 25-byte info confirmation with a version
    std::uint8_t versionMajor = 1, versionMinor = 2;
    std::array<std::optional<VirtualArea>, 4> areas;  // none: the area request is refused
    int crcVariant = 2;                               // 1 or 2, as the CRC-16 variants of the engine
    bool pending = false;  // answers each write "Pending" at once and "Success" programMs later
    int programMs = 20;
    bool silent = false;           // answers nothing, as a processor whose firmware hangs
    std::uint8_t writeStatus = 0;  // a fault status (2, 3, ...) answers every write
    std::uint8_t eraseStatus = 0;
    bool wrongCrc = false;

    // Flash in 4 KB pages; a missing page reads 0xFF.
    std::map<std::uint64_t, std::vector<std::uint8_t>> pages;
    void erase(std::uint64_t address, std::uint64_t length);
    void program(std::uint64_t address, std::span<const std::uint8_t> data);  // clears bits only
    void load(std::uint64_t address, std::span<const std::uint8_t> data);     // sets bytes (test set-up)
    std::vector<std::uint8_t> read(std::uint64_t address, std::size_t length) const;
    std::uint16_t crc(std::uint64_t address, std::size_t length) const;
    std::size_t erases = 0;
    std::size_t writes = 0;
    std::size_t largestWrite = 0;
    int programming = 0;      // writes answered "Pending" and not yet "Success"
    int mostProgramming = 0;  // the most writes the host had in flight at once
    std::vector<std::uint32_t> eraseAddresses;
};

// The USB processor a Taldor 50 carries beside its DECT one: address 2, its one area at 0x8005000.
// A processor at `address` whose flash erases in sectors of `sectorSize` and takes writes of `writeSize`.
inline VirtualProcessor processorAt(std::uint8_t address, std::uint32_t deviceId, std::uint32_t sectorSize,
                                    std::uint32_t writeSize) {
    VirtualProcessor p;
    p.address = address;
    p.deviceId = deviceId;
    p.sectorSize = p.eraseSize = sectorSize;
    p.writeSize = writeSize;
    return p;
}

inline VirtualProcessor taldorUsbProcessor() {
    VirtualProcessor p = processorAt(2, 0x00B50001, 0x800, 0x100);
    p.areas[0] = VirtualArea{0x8005000, 0x8000, {}, "Usb", "U1"};
    return p;
}

struct VirtualBaseConfig {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0x0B21;
    std::uint16_t mainModeProductId = 0x0B20;  // the id the base enumerates with in main mode
    std::uint32_t locationId = 0x01200000;
    // A Sitel boot loader: told to boot normally it restarts and comes back in the loader, ready for the
    // next image.
    bool bootLoader = false;
};

struct BaseFaults {
    int dropFromHost = 0;           // ignore the next n reports the host sends
    int doubleFromHost = 0;         // take the next n reports twice
    int dropToHost = 0;             // lose the next n reports to the host
    int doubleToHost = 0;           // send the next n reports twice
    int shortToHost = 0;            // send the next n reports cut to 20 bytes
    bool lateDuplicateAck = false;  // repeat each acknowledge when the next message starts
    bool silent = false;            // answer nothing at all
    int replyDelayMs = 0;           // confirmations leave this much later
    std::size_t cutRepliesTo = 0;   // confirmations are cut to this many bytes (0: whole)
    int answerTwice = 0;            // the next n confirmations of primitive `twicePrimitive` leave twice
    std::uint8_t twicePrimitive = 0;
    int indicationFirst = 0;  // the next n confirmations follow an indication (attribute 0x80) of their primitive
    // A base that synchronises itself: it answers the host's HI_SYNC with its own and takes data only once
    // the host has acknowledged that.
    bool syncsItself = false;
    int ackDelayMs = 0;  // acknowledges of the host's messages leave this much later than the confirmations
};

class VirtualDectBase : public orvik::usb::InterruptPeer {
public:
    VirtualDectBase(orvik::usb::SimulatedInterruptBackend& backend, VirtualBaseConfig config);
    ~VirtualDectBase() override;

    void addProcessor(VirtualProcessor processor);
    VirtualProcessor& processor(std::uint8_t address);
    BaseFaults& faults() { return faults_; }
    std::recursive_mutex& mutex() { return mutex_; }
    // Called with every complete FWU request before it is answered; a test injects faults from here.
    std::function<void(const std::vector<std::uint8_t>&)> onRequest;
    // The BlueCore behind the base: answers the BlueCore-access requests (group 0x0F, primitives 6-21)
    // with a whole reply frame, or none.
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> blueCore;

    void plug();
    void unplug();
    // The base starts over: the link must be synchronised again before it takes data.
    void restart();
    void sendReset();
    // Nothing moves on the base's USB devices: the one on the bus and every earlier one (a restart
    // re-enumerates) whose host still has to learn that it left.
    bool idle() const;
    std::shared_ptr<orvik::usb::SimulatedInterruptDevice> usbDevice() const;
    std::size_t syncsReceived() const { return syncs_; }
    // When each HI_SYNC arrived, on the process clock (also while the base is silent).
    std::vector<orvik::time::TimePoint> syncTimes;
    std::size_t messagesHandled() const { return handled_; }
    std::size_t keepAlives() const { return keepAlives_; }
    std::size_t reportsSeen() const { return reportsSeen_; }
    std::size_t reportsSent() const { return reportsSent_; }

    void received(std::span<const std::uint8_t> report) override;

private:
    void take(std::span<const std::uint8_t> report);
    void sendReport(std::vector<std::uint8_t> report);
    void sendControl(std::uint8_t type, std::uint8_t argument);
    void acknowledge(std::uint8_t sequence);
    void sendMessage(const std::vector<std::uint8_t>& message);
    void handle(const std::vector<std::uint8_t>& message);
    void reply(std::uint8_t source, std::uint8_t group, std::uint8_t primitive, std::vector<std::uint8_t> payload,
               std::uint8_t lengthField = 0);
    void reenumerate(bool mainMode);
    void later(int ms, std::function<void()> work);

    orvik::usb::SimulatedInterruptBackend& backend_;
    VirtualBaseConfig config_;
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<orvik::usb::SimulatedInterruptDevice> usb_;
    std::vector<std::shared_ptr<orvik::usb::SimulatedInterruptDevice>> formerDevices_;
    std::map<std::uint8_t, VirtualProcessor> processors_;
    BaseFaults faults_;
    bool synced_ = false;
    std::uint8_t txCounter_ = 0;
    std::uint8_t txSequence_ = 0;
    std::uint8_t rxSequence_ = 0;
    std::vector<std::uint8_t> partial_;
    std::size_t partialDone_ = 0;
    std::uint8_t partialSequence_ = 0;
    bool reassembling_ = false;
    std::optional<std::uint8_t> lastAck_;
    std::optional<std::uint8_t> lastCounter_;
    std::size_t syncs_ = 0;
    std::size_t handled_ = 0;
    std::size_t keepAlives_ = 0;
    std::size_t reportsSeen_ = 0;
    std::size_t reportsSent_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // delayed restarts check it
};

}  // namespace dect::testing
