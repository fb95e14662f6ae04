// QXP packets a device sends on its own (events: child headsets attaching and leaving, battery,
// busy light, Bluetooth search, the name of a connected headset), taken the whole way the library takes
// them: a DECT base with a headset behind it and a Corvane Bluetooth adapter with a headset behind it, on
// the simulated HID bus, each send the input report, and the device manager, reading the shipped
// configuration, dispatches it by each device's own entry. Waits run on a virtual clock.
// Input: the packet as a device sends it (padded or cut to the 63-byte value array), sent by both.

#include "QXSharedDeviceTable.h"
#include "c_QXDeviceManager.h"
#include "platform/files/atomic_file.h"
#include "platform/hid/backend.h"
#include "platform/hid/main_loop.h"
#include "platform/hid/simulated/simulated_backend.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/time/virtual_clock.h"
#include "platform/usb_location/location_id.h"

#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> text(const char* s) {
    return std::vector<std::uint8_t>(s, s + std::char_traits<char>::length(s) + 1);
}

void removeSharedTable() {
    if (int id = ::shmget(QXSharedDeviceTable_MemoryKey(), 0, 0); id >= 0)
        ::shmctl(id, IPC_RMID, nullptr);
    if (int id = ::semget(QXSharedDeviceTable_SemaphoreKey(), 0, 0); id >= 0)
        ::semctl(id, 0, IPC_RMID);
}

void releaseValue(c_QXDevice*, t_buttonEvent, bool, void*, c_object value) {
    value.c_object_deleteObject();
}

// One bus for the whole run, set up on the first input; the shared table is this process's own.
struct Bus {
    Bus() {
        const int unique = static_cast<int>(::getpid() & 0xFFFF);
        ::setenv("ORVIK_SHM_KEY", std::to_string(0x4F460000 | unique).c_str(), 1);
        ::setenv("ORVIK_SEM_KEY", std::to_string(0x4F470000 | unique).c_str(), 1);
        std::string folder = (std::filesystem::temp_directory_path() / "event_packet_fuzz.XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            std::abort();
        ::setenv("ORVIK_LOCK_DIR", folder.c_str(), 1);
        removeSharedTable();
        std::atexit(removeSharedTable);
        orvik::hid::setDefaultBackend(backend);

        configuration =
            orvik::files::readAll(ORVIK_SOURCE_DIR "/hid_device_library/Resources/DeviceParameters.xml").value_or("");
        manager = std::make_unique<c_QXDeviceManager>(static_cast<std::int32_t>(configuration.size()),
                                                      configuration.data(), folder + "/DeviceSettings.xml", nullptr,
                                                      nullptr, nullptr, nullptr, &releaseValue, nullptr);
        // A DECT base on address 4, its headset at address 2.
        base = parent(0x0B20, 3, 4);
        base->setParameter(0x02, 0x10, text("BASE-1"));
        base->setParameter(0x02, 0x14, {0x0B, 0x28}, 2);
        base->setParameter(0x02, 0x11, text("DECT HS"), 2);
        base->setParameter(0x02, 0x12, text("3.1"), 2);
        base->setParameter(0x02, 0x10, text("HS-7"), 2);
        // A Corvane adapter on address 8, a Solenne 60 at address 1: the adapter names the headsets it connects.
        adapter = parent(0x0D40, 4, 8);
        adapter->setParameter(0x02, 0x10, text("CORV-1"));
        adapter->setParameter(0x02, 0x14, {0x0E, 0x60}, 1);
        adapter->setParameter(0x02, 0x11, text("Solenne 60"), 1);
        adapter->setParameter(0x02, 0x12, text("2.2"), 1);
        adapter->setParameter(0x02, 0x10, text("BT-1"), 1);
        backend->plug(base);
        backend->plug(adapter);
        run();
        if (manager->c_QXDeviceManager_GetDeviceList().size() != 2)
            std::abort();  // the harness itself is broken
    }

    static std::shared_ptr<orvik::hid::VirtualHeadset> parent(std::uint16_t productId, std::uint8_t port,
                                                              std::uint8_t address) {
        orvik::hid::VirtualHeadsetConfig config;
        config.properties.productId = productId;
        const std::array<std::uint8_t, 1> ports{port};
        config.properties.locationId = orvik::usb::locationId(1, ports);
        config.address = address;
        config.productTypeId = productId;
        config.firmwareVersion = "2.0";
        return orvik::hid::VirtualHeadset::create(config);
    }

    void run() {
        while (orvik::hid::dispatchMainLoop() != 0) {
        }
    }

    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scopedClock{clock};
    std::shared_ptr<orvik::hid::SimulatedBackend> backend = orvik::hid::SimulatedBackend::create();
    std::string configuration;
    std::unique_ptr<c_QXDeviceManager> manager;
    std::shared_ptr<orvik::hid::VirtualHeadset> base;
    std::shared_ptr<orvik::hid::VirtualHeadset> adapter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Bus* bus = new Bus;  // lives to the end of the run: devices hold the main loop's tasks
    if (size == 0 || size > 63)
        return 0;
    const std::vector<std::uint8_t> packet(data, data + size);
    for (const auto& device : {bus->base, bus->adapter}) {
        device->clearTransfers();  // what the host wrote before is of no interest and would pile up
        device->sendPacket(packet);
    }
    bus->run();
    return 0;
}
