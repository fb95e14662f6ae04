#pragma once
// The DECT update engine as one object: its message loop and timers, the HID channels to the base,
// the fragment link, the firmware-update state machine and the state of the C interface. The C
// interface (dect_interface.h) drives the process's one engine; tests make their own and drop it.
//
// Ownership: the engine owns every channel, the link and the loaded file; destroying it closes the
// channels and stops its threads. Threads: public calls may come from any thread but one at a time;
// link, channel and state-machine work runs on the message thread (calls post it and wait, or run
// inline when already there). The status callback runs on whichever engine thread reports.
// Failure: reported as statuses (see QxFwuStatus) and result numbers.
//
//   dect::Engine engine(orvik::usb::libusbInterruptBackend());
//   engine.setEvents(context, callback);
//   engine.CreateInstance(vendorId, 0x0B21, 0);

#include "dect_updater/csr_spi_loader/include/chiputil/bluecore_updater.h"
#include "dect_updater/fragment_link.h"
#include "dect_updater/fwu_state_machine.h"
#include "dect_updater/hid_io.h"
#include "dect_updater/runtime.h"
#include "platform/usb/interrupt_device.h"

#include <atomic>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace dect {

using StatusCallback = void (*)(void* context, int status, int value);

struct UpdateEntry {
    std::uint8_t target;
    std::string path;
};

inline constexpr int kMaxChannels = 5;

class Engine : public FragmentHost, public FwuHost {
public:
    explicit Engine(orvik::usb::InterruptBackend& backend);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // DectInit's part: context and callback change together; the option defaults come back.
    void setEvents(void* context, StatusCallback callback);
    void Init(bool findHeadset, bool logFlag, const char* logName);

    void CreateInstance(std::uint16_t vendorId, std::uint16_t productId, std::uint32_t locationId);
    void DeleteInstance();
    int FirmwareUpdate(std::uint8_t target, const std::string& path);
    void FwuBootNormal();
    int DectStartUpdate(const std::vector<UpdateEntry>& list, bool finalBoot);
    int DectGetCurrentTarget();

    // Sends one FWU message and waits (1.5 s of the clock) for the confirmation of its primitive.
    // 0 with a reply (or without a reply buffer), 2 when it cannot be sent, 3 without a fitting reply
    // or when called on the message thread. replyLength gets the bytes copied.
    int SendGenericQxpEvent(std::span<const std::uint8_t> request, std::span<std::uint8_t> reply,
                            std::size_t* replyLength = nullptr);

    // The version text of a file for a target, with its timestamp; none when it does not identify.
    std::optional<std::string> FwuFileTimestamp(const std::string& path, std::tm& time, std::uint8_t target);
    std::optional<std::string> FwuDeviceTimestamp(std::tm& time, std::uint8_t target);
    std::string FwuDeviceName(std::uint8_t target);
    // The BlueCore operations (the loader runs on the caller's thread or its own worker).
    bool IsBluetoothPresent(char* name, std::size_t nameSize, char* version, std::size_t versionSize,
                            std::uint8_t target);
    bool FwuModeChange(std::uint8_t target);
    bool FwuModeChangeAsync(std::uint8_t target);
    chiputil::BlueCoreUpdater& blueCore() { return *blueCore_; }
    std::uint32_t GetFwuDeviceId(std::uint8_t target);

    // For tests and tools.
    Runtime& runtime() { return runtime_; }
    FwuState fwuState();
    bool linkUp();
    // Nothing queued, handled, or waiting to be sent on any channel.
    bool idle();
    std::size_t openChannels();
    // A synchronous request waits for a reply that has not come and a deadline that has not passed.
    bool waitingForReply();

private:
    struct Channel {
        std::uint32_t id = 0;
        std::uint32_t key = 0;
        std::uint32_t locationId = 0;
        int slot = kMaxChannels;  // kMaxChannels: holds no slot
        std::unique_ptr<HidIo> hid;
        HidBufferInfo info;
        std::vector<std::uint8_t> inputBuffer;
        bool busy = false;
    };

    void WindowProc(Message& message);
    void DefWindowProc(const Message& message);
    Channel* findChannel(std::uint32_t id);
    Channel* OpenDevice(std::uint16_t vendorId, std::uint16_t productId, std::uint32_t locationId);
    void CloseDevice(Channel* channel);
    bool openChannel(Channel& channel);
    void closeChannel(Channel& channel);
    void disableLink();
    void readInput(std::uint32_t channelId);
    void deviceGone(const Message& message);
    void NextUpdate();
    void reportStatus(int status, int value);
    void closeCurrent();

    // FragmentHost (the link calls these on the message thread)
    void hpSetTimer(int fragmentTimer, std::uint32_t ms) override;
    void hpKillTimer(int fragmentTimer) override;
    bool hpTxFragment(std::vector<std::uint8_t> fragment) override;
    void hpRxDone(std::uint32_t channel) override;
    void hpStatus(int code) override;
    // FwuHost
    void fwuSend(FwuMessage message) override;
    void fwuSetTimer(std::uint32_t ms) override;
    void fwuKillTimer() override;
    void fwuStatus(int status, int value) override;
    void fwuRestartLink() override;
    void fwuClearBaseBlueCoreFlag() override;

    orvik::usb::InterruptBackend& backend_;
    orvik::time::Clock& clock_;

    std::mutex eventsMutex_;
    void* context_ = nullptr;
    StatusCallback callback_ = nullptr;
    std::atomic<bool> eventsEnabled_{true};

    // Options read when the link comes up.
    std::atomic<bool> findHeadset_{true};
    bool usbPresent_ = false;
    bool secondaryProcessorIsMain_ = false;
    bool headsetSecondaryIsMain_ = false;

    // Message-thread state.
    std::mutex channelsMutex_;  // guards the list's shape for idle() and openChannels()
    std::list<Channel> channels_;
    Channel* slots_[kMaxChannels] = {};
    int numChannels_ = 0;
    int lastTxSlot_ = kMaxChannels - 1;
    std::uint32_t nextChannelId_ = 1;
    std::uint16_t inputLength_ = kReportLength;
    Channel* current_ = nullptr;  // the device of the last CreateInstance
    std::unique_ptr<FragmentLink> link_;
    FwuMachine fwu_;
    std::vector<UpdateEntry> updateList_;
    int updateIndex_ = -1;
    bool finalBoot_ = false;

    // The synchronous request.
    std::mutex requestMutex_;  // one request at a time
    std::mutex replyMutex_;
    std::condition_variable replyChanged_;
    std::uint8_t* replyBuffer_ = nullptr;
    std::size_t replySize_ = 0;
    std::size_t replyLength_ = 0;
    std::uint8_t replyPrimitive_ = 0;
    bool replyArrived_ = false;
    bool replyWaiting_ = false;
    bool replyExpired_ = false;
    std::uint64_t replyGeneration_ = 0;

    class BlueCoreLink;
    std::unique_ptr<BlueCoreLink> blueCoreLink_;
    std::unique_ptr<chiputil::BlueCoreUpdater> blueCore_;  // its workers stop before the engine's threads
    Runtime runtime_;                                      // last: its threads stop first
};

}  // namespace dect
